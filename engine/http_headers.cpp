#include "engine/http_headers.h"

#include "engine/text.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace veltrane::engine {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '-' || c == '_' || c == '.';
}

// Directives of the form "name: value"; their name is no agent.
bool isDirectiveWithValue(const std::string& name) {
    return name == "unavailable_after" || name == "max-snippet" || name == "max-image-preview" ||
           name == "max-video-preview";
}

// Skips blanks, then reads a token or a quoted string (escapes resolved) at `i`.
std::string readTokenOrQuoted(std::string_view s, std::size_t& i) {
    while (i < s.size() && isBlank(s[i]))
        ++i;
    std::string out;
    if (i < s.size() && s[i] == '"') {
        for (++i; i < s.size() && s[i] != '"'; ++i) {
            if (s[i] == '\\' && i + 1 < s.size())
                ++i;
            out += s[i];
        }
        if (i < s.size())
            ++i; // the closing quote
        return out;
    }
    while (i < s.size() && s[i] != ';' && s[i] != ',' && !isBlank(s[i]))
        out += s[i++];
    return out;
}

bool relHoldsCanonical(const std::string& rel) {
    const std::string lower = asciiLower(rel);
    std::size_t i = 0;
    while (i < lower.size()) {
        while (i < lower.size() && (isBlank(lower[i]) || lower[i] == '\n'))
            ++i;
        std::size_t end = i;
        while (end < lower.size() && !isBlank(lower[end]))
            ++end;
        if (lower.compare(i, end - i, "canonical") == 0 && end - i == 9)
            return true;
        i = end;
    }
    return false;
}

int number(std::string_view s) {
    if (s.empty() || s.size() > 4)
        return -1;
    int n = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

int monthNumber(std::string_view name) {
    static constexpr std::array<std::string_view, 12> months = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    const std::string lower = asciiLower(name);
    for (std::size_t m = 0; m < months.size(); ++m)
        if (lower == months[m])
            return static_cast<int>(m) + 1;
    return 0;
}

// "hh:mm:ss" into its three numbers.
bool readTime(std::string_view s, int& h, int& m, int& sec) {
    if (s.size() != 8 || s[2] != ':' || s[5] != ':')
        return false;
    h = number(s.substr(0, 2));
    m = number(s.substr(3, 2));
    sec = number(s.substr(6, 2));
    return h >= 0 && h < 24 && m >= 0 && m < 60 && sec >= 0 && sec <= 60;
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isBlank(s[i]))
            ++i;
        std::size_t end = i;
        while (end < s.size() && !isBlank(s[end]))
            ++end;
        if (end > i)
            out.push_back(s.substr(i, end - i));
        i = end;
    }
    return out;
}

int daysIn(int month, int year) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

const std::vector<std::string>& keptHeaderNames() {
    static const std::vector<std::string> names = {"Last-Modified", "X-Robots-Tag", "Link", "ETag"};
    return names;
}

std::vector<std::string> headerValues(const std::vector<std::string>& headerLines,
                                      std::string_view name) {
    const std::string wanted = asciiLower(name);
    std::vector<std::string> values;
    for (const std::string& line : headerLines) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || asciiLower(trimmed(std::string_view(line).substr(0, colon))) != wanted)
            continue;
        values.emplace_back(trimmed(std::string_view(line).substr(colon + 1)));
    }
    return values;
}

RobotsHeaderVerdict readRobotsHeaders(const std::vector<std::string>& values) {
    RobotsHeaderVerdict verdict;
    for (const std::string& value : values) {
        std::string agent; // empty: every crawler
        std::string_view rest = value;
        while (true) {
            const auto comma = rest.find(',');
            std::string_view item = trimmed(rest.substr(0, comma));
            const auto colon = item.find(':');
            if (colon != std::string_view::npos) {
                const std::string_view name = trimmed(item.substr(0, colon));
                bool token = !name.empty();
                for (const char c : name)
                    token &= isTokenChar(c);
                const std::string lowerName = asciiLower(name);
                if (token && !isDirectiveWithValue(lowerName)) {
                    agent = lowerName;
                    item = trimmed(item.substr(colon + 1));
                }
            }
            if (asciiLower(item).find("noindex") != std::string::npos) {
                if (agent.empty())
                    verdict.noindex = true;
                else if (agent == "googlebot")
                    verdict.googlebotNoindex = true;
            }
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return verdict;
}

std::vector<std::string> canonicalLinkTargets(const std::vector<std::string>& values) {
    std::vector<std::string> targets;
    for (const std::string& value : values) {
        const std::string_view s = value;
        std::size_t i = 0;
        while (i < s.size()) {
            while (i < s.size() && (isBlank(s[i]) || s[i] == ','))
                ++i;
            if (i >= s.size() || s[i] != '<')
                break; // not a link value: the rest cannot be read reliably
            const auto close = s.find('>', i + 1);
            if (close == std::string_view::npos)
                break;
            const std::string target(s.substr(i + 1, close - i - 1));
            i = close + 1;
            bool canonical = false, relSeen = false;
            // Parameters up to the next link value.
            while (i < s.size()) {
                while (i < s.size() && isBlank(s[i]))
                    ++i;
                if (i >= s.size() || s[i] == ',')
                    break;
                if (s[i] != ';') {
                    ++i; // a stray character: skip it
                    continue;
                }
                ++i;
                while (i < s.size() && isBlank(s[i]))
                    ++i;
                std::string name;
                while (i < s.size() && isTokenChar(s[i]))
                    name += s[i++];
                while (i < s.size() && isBlank(s[i]))
                    ++i;
                std::string paramValue;
                if (i < s.size() && s[i] == '=') {
                    ++i;
                    paramValue = readTokenOrQuoted(s, i);
                }
                if (asciiLower(name) == "rel" && !relSeen) {
                    relSeen = true;
                    canonical = relHoldsCanonical(paramValue);
                }
            }
            if (canonical)
                targets.push_back(target);
        }
    }
    return targets;
}

std::string w3cDateOfHttpDate(std::string_view value) {
    const std::vector<std::string_view> w = words(trimmed(value));
    int day = -1, month = 0, year = -1, h = 0, m = 0, s = 0;
    if (w.size() == 6 && w[0].size() == 4 && w[0][3] == ',' && asciiLower(w[5]) == "gmt") {
        // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
        day = w[1].size() == 2 ? number(w[1]) : -1;
        month = monthNumber(w[2]);
        year = w[3].size() == 4 ? number(w[3]) : -1;
        if (!readTime(w[4], h, m, s))
            return {};
    } else if (w.size() == 4 && !w[0].empty() && w[0].back() == ',' && asciiLower(w[3]) == "gmt" &&
               w[1].size() == 9 && w[1][2] == '-' && w[1][6] == '-') {
        // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year is read in 1970 to 2069.
        day = number(w[1].substr(0, 2));
        month = monthNumber(w[1].substr(3, 3));
        const int yy = number(w[1].substr(7, 2));
        year = yy < 0 ? -1 : (yy < 70 ? 2000 + yy : 1900 + yy);
        if (!readTime(w[2], h, m, s))
            return {};
    } else if (w.size() == 5 && w[0].size() == 3) {
        // asctime: "Sun Nov  6 08:49:37 1994"
        month = monthNumber(w[1]);
        day = w[2].size() <= 2 ? number(w[2]) : -1;
        year = w[4].size() == 4 ? number(w[4]) : -1;
        if (!readTime(w[3], h, m, s))
            return {};
    } else {
        return {};
    }
    if (month == 0 || year < 1 || day < 1 || day > daysIn(month, year))
        return {};
    if (s == 60)
        s = 59; // a leap second has no place in the W3C form's range checks of most readers
    char out[64]; // room for any int, though each is range-checked above
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", year, month, day, h, m, s);
    return out;
}

} // namespace veltrane::engine

namespace veltrane::engine {

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

} // namespace

std::optional<long long> retryAfterSeconds(std::string_view value, long long nowUnixSeconds) {
    const std::string_view text = trimmed(value);
    if (text.empty())
        return std::nullopt;
    if (text.find_first_not_of("0123456789") == std::string_view::npos) {
        if (text.size() > 12)
            return 999999999999LL; // a wait beyond any cap
        return std::stoll(std::string(text));
    }
    const std::string w3c = w3cDateOfHttpDate(text); // "1994-11-06T08:49:37+00:00"
    if (w3c.size() < 19)
        return std::nullopt;
    const auto field = [&](std::size_t at, std::size_t n) { return std::stoll(w3c.substr(at, n)); };
    const long long when = daysFromCivil(field(0, 4), unsigned(field(5, 2)), unsigned(field(8, 2))) * 86400 +
                           field(11, 2) * 3600 + field(14, 2) * 60 + field(17, 2);
    return std::max(0LL, when - nowUnixSeconds);
}

} // namespace veltrane::engine
