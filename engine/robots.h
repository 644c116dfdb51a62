#pragma once

#include <chrono>
#include <optional>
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
//
// Where site owners' files stray from RFC 9309's grammar, the file is read the way the most
// widely used crawler reads it: a byte-order mark (even cut) is skipped; space, tab, vertical
// tab and form feed are blanks around keys and values; a key is known by its beginning
// ("Disallowed", "User-agents"), and common misspellings of user-agent and disallow count; a
// line without a colon is read only when it holds two words, key and value ("Disallow /x");
// a user-agent's product token is its leading run of letters, "_" and "-", and "*" names the
// global group when alone or followed by a blank ("* all robots"); lines are cut at 16,663
// bytes; an Allow rule ending in "/index.html" or "/index.htm" (with or without "$") also
// allows its folder ("/dir/$"), that folder rule weighing its own length. A file over 500 KiB
// is read up to the last whole line within.
//
// A check costs time linear in the path for each rule: the pieces of a pattern between its
// stars are found in order, each at its leftmost place, which for "*" wildcards is always
// right.
class RobotsRules {
public:
    // Everything allowed (no robots.txt, or a 4xx answer).
    static RobotsRules allowAll();
    // Nothing allowed (a 5xx answer or none at all).
    static RobotsRules disallowAll();
    // These rules stand for a robots.txt that could not be read (disallowAll()).
    bool unreadable() const { return disallowAll_; }
    // At most the first 500 KiB of text are parsed.
    static RobotsRules parse(std::string_view text, std::string_view productToken);

    // `pathAndQuery` is the URL's path with its query ("/a/b?c=d").
    bool allowed(std::string_view pathAndQuery) const;
    // The Crawl-delay of the groups that apply (the first one given), capped at
    // kMaxCrawlDelaySeconds; nothing when they set none.
    std::optional<std::chrono::milliseconds> crawlDelay() const { return crawlDelay_; }
    // A delay longer than this (a typo, a hostile file) would stall the crawl for good.
    static constexpr int kMaxCrawlDelaySeconds = 60;

    // The product token of a user agent text: the word after "compatible; " when present,
    // else the text before the first "/" (at most up to the first blank).
    static std::string productToken(std::string_view userAgent);

    static constexpr std::size_t kMaxParsedBytes = 500 * 1024;
    static constexpr std::size_t kMaxLineBytes = 16663;

private:
    struct Rule {
        std::vector<std::string> pieces; // the normalised pattern split at its stars
        std::vector<std::vector<int>> failure; // per piece, for a linear search
        bool anchored = false;           // the pattern ended in "$"
        std::size_t length = 0;          // of the normalised pattern: longer is more specific
        bool allow = false;
    };
    static Rule compile(const std::string& pattern, bool allow, std::size_t length);
    static bool matches(const Rule& rule, std::string_view path);
    std::vector<Rule> rules_;
    bool disallowAll_ = false;
    std::optional<std::chrono::milliseconds> crawlDelay_;
};

} // namespace veltrane::engine
