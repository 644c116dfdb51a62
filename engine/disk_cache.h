#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veltrane::engine {

// What the crawler keeps of one answer: a page (status 2xx with its content type and raw body)
// or a redirect (the URL the chain ended at).
struct CachedAnswer {
    long status = 200;
    std::string contentType;
    std::string body;
    std::string redirectTarget; // non-empty for a redirect
    // The header lines the crawler keeps of the answer (Last-Modified, X-Robots-Tag, Link),
    // as "Name: value".
    std::vector<std::string> headerLines;
};

// A disk cache with one file per URL, named by a hash of the URL and holding the URL itself, so
// a hash collision reads as a miss. Entries are written to a temporary name and renamed into
// place, so threads and engines sharing the folder never read a half-written entry; a damaged
// entry reads as a miss.
class DiskCache {
public:
    explicit DiskCache(std::string folder) : folder_(std::move(folder)) {}

    std::optional<CachedAnswer> load(const std::string& url) const;
    bool store(const std::string& url, const CachedAnswer& answer) const;

    std::string entryPath(const std::string& url) const;

private:
    std::string folder_;
};

} // namespace veltrane::engine
