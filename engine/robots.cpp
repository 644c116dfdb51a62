#include "engine/robots.h"

#include "engine/text.h"

#include "engine/url.h"

#include <cctype>

namespace veltrane::engine {

namespace {


std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The leading token of a user-agent line's value: letters, digits, "_" and "-".
std::string agentToken(std::string_view value) {
    size_t n = 0;
    while (n < value.size() && (std::isalnum(static_cast<unsigned char>(value[n])) ||
                                value[n] == '_' || value[n] == '-'))
        ++n;
    if (n == 0 && !value.empty() && value[0] == '*')
        return "*";
    return asciiLower(value.substr(0, n));
}

// Does the pattern (with "*" and a final "$") match the start of the path?
bool patternMatches(std::string_view pattern, std::string_view path) {
    bool anchored = false;
    if (!pattern.empty() && pattern.back() == '$') {
        anchored = true;
        pattern.remove_suffix(1);
    }
    // Classic wildcard matching with backtracking on the last star.
    size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
    while (true) {
        if (p == pattern.size()) {
            if (!anchored || t == path.size())
                return true;
            // Anchored and text left: a star may still take more.
        } else if (pattern[p] == '*') {
            starP = p++;
            starT = t;
            continue;
        } else if (t < path.size() && pattern[p] == path[t]) {
            ++p;
            ++t;
            continue;
        }
        if (starP == std::string_view::npos || starT >= path.size())
            return false;
        p = starP + 1;
        t = ++starT;
    }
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

RobotsRules RobotsRules::parse(std::string_view text, std::string_view product) {
    text = text.substr(0, std::min(text.size(), kMaxParsedBytes));
    const std::string me = asciiLower(product);

    struct Group {
        std::vector<std::string> agents;
        std::vector<Rule> rules;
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
        if (const auto hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string key = asciiLower(trim(line.substr(0, colon)));
        const std::string_view value = trim(line.substr(colon + 1));
        if (key == "user-agent") {
            if (!lastWasAgent)
                groups.emplace_back();
            groups.back().agents.push_back(agentToken(value));
            lastWasAgent = true;
        } else if (key == "allow" || key == "disallow") {
            lastWasAgent = false;
            if (groups.empty() || value.empty())
                continue; // a rule before any group, or an empty disallow, restricts nothing
            groups.back().rules.push_back({normalisePercentEncoding(value), key == "allow"});
        } else {
            // Other lines (sitemap, crawl-delay) do not end a run of user-agent lines.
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
        if (applies)
            result.rules_.insert(result.rules_.end(), g.rules.begin(), g.rules.end());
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
        if (!patternMatches(rule.pattern, path))
            continue;
        const size_t length = rule.pattern.size();
        if (!matched || length > bestLength || (length == bestLength && rule.allow)) {
            bestLength = length;
            bestAllow = rule.allow;
            matched = true;
        }
    }
    return !matched || bestAllow;
}

} // namespace veltrane::engine
