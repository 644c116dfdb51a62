#include "engine/stored_text.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace veltrane::engine {

namespace {

// A 64-bit hash read a word at a time: it tells a changed or cut text from the sealed one,
// next to the length; nothing here needs it to withstand a chosen collision.
std::uint64_t textHash(std::string_view s) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    const auto mix = [&h](std::uint64_t word) {
        h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    };
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        mix(word);
    }
    if (i < s.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, s.data() + i, s.size() - i);
        mix(word);
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

std::size_t countOf(std::string_view s, char c) {
    std::size_t n = 0;
    for (const char* p = s.data(); (p = static_cast<const char*>(
             std::memchr(p, c, std::size_t(s.data() + s.size() - p))));
         ++p)
        ++n;
    return n;
}

} // namespace

std::optional<StoredTextSeal> sealOf(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        return std::nullopt;
    StoredTextSeal seal;
    const std::size_t crs = countOf(text, '\r');
    const std::size_t lfs = countOf(text, '\n');
    if (crs > 0 && lfs > 0) {
        // CR LF throughout, or mixed: every CR must be followed by an LF, and no LF be alone.
        if (crs != lfs)
            return std::nullopt;
        for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(
                 p, '\r', std::size_t(text.data() + text.size() - p))));
             ++p)
            if (p + 1 == text.data() + text.size() || p[1] != '\n')
                return std::nullopt;
        seal.lineBreak = "\r\n";
    } else if (crs > 0) {
        seal.lineBreak = "\r";
    }
    seal.endsWithBreak = !text.empty() && (text.back() == '\n' || text.back() == '\r');
    seal.length = text.size();
    seal.hash = textHash(text);
    return seal;
}

std::optional<std::string> unsealStoredText(std::string_view stored, const StoredTextSeal& seal) {
    std::string text;
    if (seal.lineBreak == "\r\n") {
        text = stored;
    } else {
        // A line at a time: the text between two CR LF pairs is copied whole.
        text.reserve(stored.size());
        const char* const end = stored.data() + stored.size();
        const char* from = stored.data();
        for (const char* cr = from;
             (cr = static_cast<const char*>(std::memchr(cr, '\r', std::size_t(end - cr))));) {
            if (cr + 1 < end && cr[1] == '\n') {
                text.append(from, std::size_t(cr - from));
                text += seal.lineBreak;
                from = cr += 2;
            } else {
                ++cr; // a CR alone is text
            }
        }
        text.append(from, std::size_t(end - from));
    }
    // The stored form ends every line with a break, the last one too.
    if (!seal.endsWithBreak && !text.empty()) {
        if (text.size() < seal.lineBreak.size() ||
            text.compare(text.size() - seal.lineBreak.size(), std::string::npos, seal.lineBreak) != 0)
            return std::nullopt;
        text.resize(text.size() - seal.lineBreak.size());
    }
    if (text.size() != seal.length || textHash(text) != seal.hash)
        return std::nullopt;
    return text;
}

std::string StoredTextSeal::toText() const {
    char hash16[17];
    std::snprintf(hash16, sizeof hash16, "%016llx", static_cast<unsigned long long>(hash));
    const char* name = lineBreak == "\r\n" ? "crlf" : lineBreak == "\r" ? "cr" : "lf";
    return std::to_string(length) + ' ' + hash16 + ' ' + name + ' ' + (endsWithBreak ? '1' : '0');
}

std::optional<StoredTextSeal> StoredTextSeal::fromText(std::string_view text) {
    StoredTextSeal seal;
    const char* p = text.data();
    const char* end = p + text.size();
    auto r = std::from_chars(p, end, seal.length);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ' ')
        return std::nullopt;
    p = r.ptr + 1;
    r = std::from_chars(p, end, seal.hash, 16);
    if (r.ec != std::errc() || r.ptr - p != 16 || r.ptr == end || *r.ptr != ' ')
        return std::nullopt;
    const std::string_view rest(r.ptr + 1, std::size_t(end - r.ptr - 1));
    if (rest == "lf 0" || rest == "lf 1")
        seal.lineBreak = "\n";
    else if (rest == "crlf 0" || rest == "crlf 1")
        seal.lineBreak = "\r\n";
    else if (rest == "cr 0" || rest == "cr 1")
        seal.lineBreak = "\r";
    else
        return std::nullopt;
    seal.endsWithBreak = rest.back() == '1';
    return seal;
}

} // namespace veltrane::engine
