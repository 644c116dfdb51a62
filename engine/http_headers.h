#pragma once

// What the crawler reads from an answer's headers besides the body: the X-Robots-Tag directives,
// canonical links sent in Link headers, and the Last-Modified date.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::engine {

// The header names an answer's kept header lines may have (compared without regard to case).
const std::vector<std::string>& keptHeaderNames();

// The values of the header lines ("Name: value") of one name, in order.
std::vector<std::string> headerValues(const std::vector<std::string>& headerLines,
                                      std::string_view name);

// What X-Robots-Tag headers say about indexing. Each header value is a comma list of
// directives; one that starts with "agent:" (a product token other than a directive that takes
// a value, such as "unavailable_after:") applies with the directives after it, up to the next
// such prefix, to that agent only. Directives and agents are compared without regard to case,
// and a directive holding "noindex" counts, as the robots meta tags are read.
struct RobotsHeaderVerdict {
    bool noindex = false;          // for every crawler
    bool googlebotNoindex = false; // in a "googlebot:" group
};
RobotsHeaderVerdict readRobotsHeaders(const std::vector<std::string>& values);

// The targets (as written, not resolved) of the links in Link header values whose rel holds
// "canonical" (RFC 8288: `<URI>; rel="canonical"`, several links per value, rel a list of
// relation types compared without regard to case, only a link's first rel counting).
std::vector<std::string> canonicalLinkTargets(const std::vector<std::string>& values);

// An HTTP date (the IMF-fixdate form, or the obsolete RFC 850 and asctime forms) in the W3C
// date-time form of sitemaps: "1994-11-06T08:49:37+00:00". Empty when the text is no valid date.
std::string w3cDateOfHttpDate(std::string_view value);

// How long a Retry-After header asks to wait, in seconds from `nowUnixSeconds`: its delay in
// seconds, or the time to its HTTP date (0 for a date past). Nothing for any other text.
std::optional<long long> retryAfterSeconds(std::string_view value, long long nowUnixSeconds);

} // namespace veltrane::engine
