// The answer headers the crawler reads: X-Robots-Tag, Link and Last-Modified.
// Input: header lines ("Name: value"), one per line.

#include "fuzz/fuzz_check.h"

#include "engine/http_headers.h"
#include "engine/text.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrane::engine;
    std::vector<std::string> lines;
    std::string_view rest = veltrane::fuzz::asText(data, size);
    while (!rest.empty()) {
        const auto [line, after] = veltrane::fuzz::splitFirstLine(rest);
        lines.emplace_back(line);
        if (after.data() == nullptr || line.size() == rest.size())
            break;
        rest = after;
    }

    const auto robots = headerValues(lines, "X-Robots-Tag");
    const RobotsHeaderVerdict verdict = readRobotsHeaders(robots);
    // Only a directive holding "noindex" keeps a page out.
    bool mentionsNoindex = false;
    for (const std::string& v : robots)
        mentionsNoindex |= asciiLower(v).find("noindex") != std::string::npos;
    if (!mentionsNoindex)
        FUZZ_CHECK(!verdict.noindex && !verdict.googlebotNoindex);

    // Every canonical target is text of its header, between "<" and ">".
    const auto links = headerValues(lines, "link");
    std::size_t opened = 0;
    std::string all;
    for (const std::string& v : links) {
        all += v;
        all += '\n';
        for (const char c : v)
            opened += c == '<';
    }
    const auto targets = canonicalLinkTargets(links);
    FUZZ_CHECK(targets.size() <= opened);
    for (const std::string& t : targets) {
        FUZZ_CHECK(t.find('>') == std::string::npos);
        FUZZ_CHECK(all.find("<" + t + ">") != std::string::npos);
    }

    // A date is either none or a well-formed W3C date-time in UTC.
    for (const std::string& v : headerValues(lines, "last-modified")) {
        const std::string date = w3cDateOfHttpDate(v);
        if (date.empty())
            continue;
        FUZZ_CHECK(date.size() == 25);
        FUZZ_CHECK(date[4] == '-' && date[7] == '-' && date[10] == 'T' && date[13] == ':' &&
                   date[16] == ':' && date.compare(19, 6, "+00:00") == 0);
        const int month = std::stoi(date.substr(5, 2)), day = std::stoi(date.substr(8, 2));
        const int hour = std::stoi(date.substr(11, 2)), minute = std::stoi(date.substr(14, 2));
        const int second = std::stoi(date.substr(17, 2));
        FUZZ_CHECK(month >= 1 && month <= 12 && day >= 1 && day <= 31);
        FUZZ_CHECK(hour < 24 && minute < 60 && second < 60);
    }
    return 0;
}
