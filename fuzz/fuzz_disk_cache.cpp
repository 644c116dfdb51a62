// A disk-cache entry, as a damaged disk or an imported archive may hand it over.
// Input: the entry file's bytes (for the URL below).

#include "fuzz/fuzz_check.h"

#include "engine/disk_cache.h"

#include <QTemporaryDir>

#include <filesystem>

namespace {

bool sameAnswer(const veltrane::engine::CachedAnswer& a, const veltrane::engine::CachedAnswer& b) {
    return a.status == b.status && a.contentType == b.contentType && a.body == b.body &&
           a.redirectTarget == b.redirectTarget && a.headerLines == b.headerLines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using veltrane::engine::DiskCache;
    static QTemporaryDir folder;
    FUZZ_CHECK(folder.isValid());
    const DiskCache cache(folder.path().toStdString());
    const std::string url = "http://example.test/page.html";
    const std::string path = cache.entryPath(url);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    veltrane::fuzz::writeFile(path, veltrane::fuzz::asText(data, size));
    const auto answer = cache.load(url);
    // An entry of another URL is a miss.
    FUZZ_CHECK(!cache.load("http://example.test/other.html"));
    if (!answer)
        return 0;
    // A body is never larger than the file that held it.
    FUZZ_CHECK(answer->body.size() <= size);
    // What was read is written and read back unchanged.
    FUZZ_CHECK(cache.store(url, *answer));
    const auto again = cache.load(url);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(sameAnswer(*again, *answer));
    return 0;
}
