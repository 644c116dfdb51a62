#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrane::engine {

// The robots.txt rules that apply to one crawler, after RFC 9309.
//
// Groups are matched by the crawler's product token without regard to letter case; all groups
// naming it are merged, and the "*" groups apply only when none names it. Within the rules,
// the longest matching path pattern wins and allow wins a tie; "*" matches any run of
// characters and a final "$" anchors the pattern at the end of the path. Patterns and paths
// are compared after the same percent-encoding normalisation. "/robots.txt" is always allowed.
class RobotsRules {
public:
    // Everything allowed (no robots.txt, or a 4xx answer).
    static RobotsRules allowAll();
    // Nothing allowed (a 5xx answer or none at all).
    static RobotsRules disallowAll();
    // At most the first 500 KiB of text are parsed.
    static RobotsRules parse(std::string_view text, std::string_view productToken);

    // `pathAndQuery` is the URL's path with its query ("/a/b?c=d").
    bool allowed(std::string_view pathAndQuery) const;

    // The product token of a user agent text: the word after "compatible; " when present,
    // else the text before the first "/" (at most up to the first blank).
    static std::string productToken(std::string_view userAgent);

    static constexpr std::size_t kMaxParsedBytes = 500 * 1024;

private:
    struct Rule {
        std::string pattern; // normalised
        bool allow;
    };
    std::vector<Rule> rules_;
    bool disallowAll_ = false;
};

} // namespace veltrane::engine
