#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrane::engine {

// The parts of an absolute http or https URL that the crawler needs.
struct UrlParts {
    std::string scheme; // lower case: "http" or "https"
    std::string host;   // lower case
    std::string port;   // empty for the scheme's default port
    std::string path;   // never empty
    std::string query;  // without "?"; empty when absent
    bool hasQuery = false;
};

// Parses an absolute http or https URL; nothing for anything else.
std::optional<UrlParts> parseHttpUrl(std::string_view url);

// Resolves a reference (as found in an href) against an absolute base URL and gives the
// canonical form of the result; nothing when it is not an http or https URL.
std::optional<std::string> resolveUrl(std::string_view base, std::string_view reference);

// Resolves many references against one base URL, parsing the base once.
class UrlResolver {
public:
    explicit UrlResolver(std::string_view base);
    ~UrlResolver();
    UrlResolver(const UrlResolver&) = delete;
    UrlResolver& operator=(const UrlResolver&) = delete;

    bool valid() const { return base_ != nullptr; }
    // As resolveUrl(). References that only name a fragment, a query, or a path of plain
    // characters without dot segments (as most links of a site do) are resolved by string
    // operations that give what libcurl gives; others through libcurl.
    std::optional<std::string> resolve(std::string_view reference) const;
    // The same through libcurl alone: the reference resolve() is tested against.
    std::optional<std::string> resolveThroughLibcurl(std::string_view reference) const;

private:
    std::optional<std::string> resolvePlain(std::string_view reference, bool& handled) const;

    void* base_ = nullptr; // CURLU*, kept out of this header
    // The base in canonical form, when libcurl reads it back as written: "scheme://host[:port]"
    // ends at originEnd_, the path at pathEnd_, a query may follow.
    std::string canonicalBase_;
    std::size_t originEnd_ = 0;
    std::size_t pathEnd_ = 0;
    std::optional<std::string> baseResolved_; // what a reference to a fragment alone gives
};

// The "host[:port]" of a URL already in canonical form, without parsing it again.
std::string_view hostKeyOfCanonical(std::string_view canonical);

// The origin ("scheme://host[:port]") of a URL already in canonical form, without parsing it
// again; empty when it has none. robots.txt belongs to an origin.
std::string_view originOfCanonical(std::string_view canonical);

// Canonical form: lower-case scheme and host, default port removed, empty path "/", dot
// segments resolved, percent-escapes in the path upper-cased and unreserved characters
// decoded, fragment removed, query kept as written. A URL that cannot be parsed comes back
// unchanged.
std::string canonicalUrl(std::string_view url);

// "host" or "host:port" (default ports omitted) of a URL, lower case; empty when unparsable.
std::string hostKey(std::string_view url);

// Encodes bytes that may not stand in a URL as written (blanks, controls, non-ASCII) as
// percent-escapes, the way browsers do with hrefs.
std::string escapeUnsafeBytes(std::string_view text);

// Percent-escape normalisation of a path: escapes of unreserved characters decoded, other
// escapes upper-cased, unsafe bytes escaped, a "%" that starts no escape written "%25".
std::string normalisePercentEncoding(std::string_view path);

} // namespace veltrane::engine
