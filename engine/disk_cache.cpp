#include "engine/disk_cache.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace veltrane::engine {

namespace {

// Version 1 entries (written before answers kept their header lines) read as entries without
// header lines; every entry is written as version 2.
constexpr const char* kMagicV1 = "VELTRANE-CACHE 1";
constexpr const char* kMagic = "VELTRANE-CACHE 2";
// Kept header lines of one answer: a few in practice; a damaged count cannot ask for more.
constexpr unsigned long kMaxHeaderLines = 1000;

std::uint64_t fnv1a(const std::string& s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string hex(std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

bool readLine(std::istream& in, std::string& line) {
    if (!std::getline(in, line))
        return false;
    return true;
}

} // namespace

std::string DiskCache::entryPath(const std::string& url) const {
    const std::string name = hex(fnv1a(url));
    return (std::filesystem::path(folder_) / name.substr(0, 2) / name).string();
}

std::optional<CachedAnswer> DiskCache::load(const std::string& url) const {
    std::ifstream in(entryPath(url), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string magic, storedUrl, status, contentType, target, length;
    if (!readLine(in, magic) || (magic != kMagic && magic != kMagicV1) ||
        !readLine(in, storedUrl) || storedUrl != url || !readLine(in, status) ||
        !readLine(in, contentType) || !readLine(in, target))
        return std::nullopt;
    CachedAnswer answer;
    try {
        if (magic == kMagic) {
            std::string count;
            if (!readLine(in, count))
                return std::nullopt;
            const unsigned long lines = std::stoul(count);
            if (lines > kMaxHeaderLines)
                return std::nullopt;
            answer.headerLines.resize(lines);
            for (std::string& line : answer.headerLines)
                if (!readLine(in, line))
                    return std::nullopt;
        }
        if (!readLine(in, length))
            return std::nullopt;
        answer.status = std::stol(status);
        const auto size = std::stoull(length);
        // The length line must match what the file holds: a damaged or hostile entry (archives
        // carry the cache) must not choose how much memory is taken.
        const auto bodyStart = in.tellg();
        in.seekg(0, std::ios::end);
        const auto fileEnd = in.tellg();
        if (bodyStart < 0 || fileEnd < bodyStart ||
            static_cast<unsigned long long>(fileEnd - bodyStart) != size)
            return std::nullopt;
        in.seekg(bodyStart);
        answer.body.resize(size);
        if (size > 0 && !in.read(answer.body.data(), static_cast<std::streamsize>(size)))
            return std::nullopt;
        // Anything after the body means the entry is not what was written.
        if (in.peek() != std::char_traits<char>::eof())
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    answer.contentType = contentType;
    answer.redirectTarget = target;
    return answer;
}

bool DiskCache::store(const std::string& url, const CachedAnswer& answer) const {
    static std::atomic<unsigned> counter{0};
    namespace fs = std::filesystem;
    const fs::path target = entryPath(url);
    std::error_code ec;
    std::ostringstream unique;
    unique << target.string() << ".tmp." << std::this_thread::get_id() << '.' << counter++;
    const fs::path temporary = unique.str();
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            // The folder is made only the first time it is missing, not on every store.
            fs::create_directories(target.parent_path(), ec);
            out.clear();
            out.open(temporary, std::ios::binary | std::ios::trunc);
            if (!out)
                return false;
        }
        out << kMagic << '\n'
            << url << '\n'
            << answer.status << '\n'
            << answer.contentType << '\n'
            << answer.redirectTarget << '\n'
            << answer.headerLines.size() << '\n';
        for (const std::string& line : answer.headerLines) {
            // One line each: a line break inside (never sent as such) would shift the entry.
            for (const char c : line)
                out << (c == '\n' ? ' ' : c);
            out << '\n';
        }
        out << answer.body.size() << '\n';
        out.write(answer.body.data(), static_cast<std::streamsize>(answer.body.size()));
        out.flush();
        if (!out) {
            out.close();
            fs::remove(temporary, ec);
            return false;
        }
    }
    fs::rename(temporary, target, ec); // atomic replace on POSIX
    if (ec) {
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

} // namespace veltrane::engine
