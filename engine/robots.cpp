#include "engine/robots.h"

#include "engine/text.h"
#include "engine/url.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace veltrane::engine {

namespace {

constexpr const char* kBlanks = " \t\v\f";

// Blanks around keys and values: space, tab, vertical tab and form feed (and a CR left by a
// line break).
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The product token of a user-agent line's value: its leading run of letters, "_" and "-",
// lower case; "*" for the global group, named by a "*" alone or followed by a blank ("* all
// robots"); empty names nobody ("*bot").
std::string agentToken(std::string_view value) {
    if (!value.empty() && value[0] == '*')
        return value.size() == 1 || isBlank(value[1]) ? "*" : "";
    size_t n = 0;
    while (n < value.size() && (std::isalpha(static_cast<unsigned char>(value[n])) ||
                                value[n] == '_' || value[n] == '-'))
        ++n;
    return asciiLower(value.substr(0, n));
}

enum class Key { UserAgent, Allow, Disallow, CrawlDelay, Other };

// A key is known by its beginning ("Disallowed", "User-agents"). The disallow spellings are
// tried first, so that nothing of theirs is taken for an allow.
Key keyOf(std::string_view raw) {
    const std::string key = asciiLower(raw);
    const auto startsWith = [&key](std::string_view prefix) { return key.rfind(prefix, 0) == 0; };
    for (std::string_view k : {"user-agent", "useragent", "user agent"})
        if (startsWith(k))
            return Key::UserAgent;
    for (std::string_view k : {"disallow", "dissallow", "dissalow", "disalow", "diasllow", "disallaw"})
        if (startsWith(k))
            return Key::Disallow;
    if (startsWith("allow"))
        return Key::Allow;
    if (key == "crawl-delay" || key == "crawldelay")
        return Key::CrawlDelay;
    return Key::Other;
}

// Linear search for `piece` in `text` from `from`, with the piece's failure table (KMP).
size_t findPiece(std::string_view text, size_t from, const std::string& piece,
                 const std::vector<int>& failure) {
    if (piece.empty())
        return from;
    size_t matched = 0;
    for (size_t i = from; i < text.size(); ++i) {
        while (matched > 0 && text[i] != piece[matched])
            matched = static_cast<size_t>(failure[matched - 1]);
        if (text[i] == piece[matched])
            ++matched;
        if (matched == piece.size())
            return i + 1 - piece.size();
    }
    return std::string_view::npos;
}

std::vector<int> failureTable(const std::string& piece) {
    std::vector<int> f(piece.size(), 0);
    int k = 0;
    for (size_t i = 1; i < piece.size(); ++i) {
        while (k > 0 && piece[i] != piece[static_cast<size_t>(k)])
            k = f[static_cast<size_t>(k - 1)];
        if (piece[i] == piece[static_cast<size_t>(k)])
            ++k;
        f[i] = k;
    }
    return f;
}

} // namespace

RobotsRules RobotsRules::allowAll() { return {}; }

RobotsRules RobotsRules::disallowAll() {
    RobotsRules r;
    r.disallowAll_ = true;
    return r;
}

std::string RobotsRules::productToken(std::string_view userAgent) {
    std::string_view token = userAgent;
    const auto compatible = userAgent.find("compatible; ");
    if (compatible != std::string_view::npos) {
        token = userAgent.substr(compatible + 12);
        const auto end = token.find_first_of(";)/ ");
        token = token.substr(0, end);
    } else {
        token = token.substr(0, token.find('/'));
        token = token.substr(0, token.find(' '));
    }
    return std::string(trim(token));
}

RobotsRules::Rule RobotsRules::compile(const std::string& pattern, bool allow, std::size_t length) {
    Rule rule;
    rule.allow = allow;
    rule.length = length;
    std::string_view p = pattern;
    if (!p.empty() && p.back() == '$') {
        rule.anchored = true;
        p.remove_suffix(1);
    }
    size_t start = 0;
    for (;;) {
        const size_t star = p.find('*', start);
        rule.pieces.emplace_back(p.substr(start, star == std::string_view::npos ? p.size() - start
                                                                                : star - start));
        if (star == std::string_view::npos)
            break;
        start = star + 1;
    }
    for (const std::string& piece : rule.pieces)
        rule.failure.push_back(failureTable(piece));
    return rule;
}

bool RobotsRules::matches(const Rule& rule, std::string_view path) {
    const size_t last = rule.pieces.size() - 1;
    // The first piece is a prefix of the path; the others follow in order, each at its
    // leftmost place; an anchored last piece must end the path.
    if (path.substr(0, rule.pieces[0].size()) != rule.pieces[0])
        return false;
    size_t pos = rule.pieces[0].size();
    if (last == 0)
        return !rule.anchored || pos == path.size();
    for (size_t i = 1; i < last; ++i) {
        const size_t at = findPiece(path, pos, rule.pieces[i], rule.failure[i]);
        if (at == std::string_view::npos)
            return false;
        pos = at + rule.pieces[i].size();
    }
    const std::string& tail = rule.pieces[last];
    if (rule.anchored)
        return path.size() >= pos + tail.size() &&
               path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
    return findPiece(path, pos, tail, rule.failure[last]) != std::string_view::npos;
}

RobotsRules RobotsRules::parse(std::string_view text, std::string_view product) {
    if (text.size() > kMaxParsedBytes) {
        // Read up to the last whole line: a cut "Disallow: /private-area" is no "Disallow: /".
        text = text.substr(0, kMaxParsedBytes);
        const auto lastBreak = text.find_last_of("\r\n");
        text = lastBreak == std::string_view::npos ? std::string_view() : text.substr(0, lastBreak);
    }
    // A byte-order mark, whole or cut short.
    for (std::string_view bom : {"\xEF\xBB\xBF", "\xEF\xBB", "\xEF"})
        if (text.substr(0, bom.size()) == bom) {
            text.remove_prefix(bom.size());
            break;
        }
    const std::string me = asciiLower(product);

    struct Group {
        std::vector<std::string> agents;
        std::vector<Rule> rules;
        std::optional<double> crawlDelay;
    };
    std::vector<Group> groups;
    bool lastWasAgent = false;

    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() > kMaxLineBytes)
            line = line.substr(0, kMaxLineBytes);
        if (const auto hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = trim(line);
        if (line.empty())
            continue;
        std::string_view rawKey, value;
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            rawKey = trim(line.substr(0, colon));
            value = trim(line.substr(colon + 1));
        } else {
            // "Disallow /x": key and value separated by blanks, read only when the line holds
            // exactly these two words.
            const auto blank = line.find_first_of(kBlanks);
            if (blank == std::string_view::npos)
                continue;
            rawKey = line.substr(0, blank);
            value = trim(line.substr(blank));
            if (value.find_first_of(kBlanks) != std::string_view::npos)
                continue;
        }
        const Key key = keyOf(rawKey);
        if (key == Key::UserAgent) {
            if (!lastWasAgent)
                groups.emplace_back();
            groups.back().agents.push_back(agentToken(value));
            lastWasAgent = true;
        } else if (key == Key::Allow || key == Key::Disallow) {
            lastWasAgent = false;
            if (groups.empty() || value.empty())
                continue; // a rule before any group, or an empty disallow, restricts nothing
            const bool allow = key == Key::Allow;
            const std::string pattern = normalisePercentEncoding(value);
            groups.back().rules.push_back(compile(pattern, allow, pattern.size()));
            // An allowed "/dir/index.html" also allows "/dir/", as servers answer both alike; the
            // folder rule weighs its own length.
            if (allow) {
                std::string_view stem = pattern;
                if (!stem.empty() && stem.back() == '$')
                    stem.remove_suffix(1);
                for (std::string_view index : {"/index.html", "/index.htm"})
                    if (stem.size() >= index.size() &&
                        stem.substr(stem.size() - index.size()) == index) {
                        const std::string folder =
                            std::string(stem.substr(0, stem.size() - index.size() + 1)) + "$";
                        groups.back().rules.push_back(compile(folder, true, folder.size()));
                        break;
                    }
            }
        } else if (key == Key::CrawlDelay) {
            // Seconds, a fraction allowed; a value that is no number says nothing. Like the
            // other lines of a group, it does not end a run of user-agent lines.
            if (groups.empty() || value.empty() ||
                value.find_first_not_of("0123456789.") != std::string_view::npos)
                continue;
            char* endOfNumber = nullptr;
            const std::string number(value);
            const double seconds = std::strtod(number.c_str(), &endOfNumber);
            if (endOfNumber && *endOfNumber == '\0' && seconds >= 0 && !groups.back().crawlDelay)
                groups.back().crawlDelay = seconds;
        } else {
            // Other lines (sitemap) do not end a run of user-agent lines.
        }
    }

    RobotsRules result;
    bool named = false;
    for (const Group& g : groups)
        for (const std::string& a : g.agents)
            if (!me.empty() && a == me)
                named = true;
    for (const Group& g : groups) {
        bool applies = false;
        for (const std::string& a : g.agents)
            applies |= named ? (a == me) : (a == "*");
        if (!applies)
            continue;
        result.rules_.insert(result.rules_.end(), g.rules.begin(), g.rules.end());
        if (g.crawlDelay && !result.crawlDelay_)
            result.crawlDelay_ = std::chrono::milliseconds(static_cast<long long>(
                std::min(*g.crawlDelay, double(kMaxCrawlDelaySeconds)) * 1000.0));
    }
    return result;
}

bool RobotsRules::allowed(std::string_view pathAndQuery) const {
    const std::string path = normalisePercentEncoding(pathAndQuery.empty() ? "/" : pathAndQuery);
    if (path == "/robots.txt")
        return true;
    if (disallowAll_)
        return false;
    size_t bestLength = 0;
    bool bestAllow = true;
    bool matched = false;
    for (const Rule& rule : rules_) {
        if (!matches(rule, path))
            continue;
        const size_t length = rule.length;
        if (!matched || length > bestLength || (length == bestLength && rule.allow)) {
            bestLength = length;
            bestAllow = rule.allow;
            matched = true;
        }
    }
    return !matched || bestAllow;
}

} // namespace veltrane::engine
