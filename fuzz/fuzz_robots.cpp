// robots.txt: the parser and the matcher.
// Input: a path to check, a line break, the robots.txt text.

#include "fuzz/fuzz_check.h"

#include "engine/robots.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using veltrane::engine::RobotsRules;
    const auto [path, text] = veltrane::fuzz::splitFirstLine(veltrane::fuzz::asText(data, size));

    const RobotsRules rules = RobotsRules::parse(text, "veltrane");
    const bool allowed = rules.allowed(path);
    // The file that holds the rules can always be read.
    FUZZ_CHECK(rules.allowed("/robots.txt"));
    // Parsing is deterministic and a check has no side effect.
    FUZZ_CHECK(RobotsRules::parse(text, "veltrane").allowed(path) == allowed);
    FUZZ_CHECK(rules.allowed(path) == allowed);
    // A group's product token holds no digit, so no group names these two: both read the "*"
    // rules, alike.
    FUZZ_CHECK(RobotsRules::parse(text, "bot1").allowed(path) ==
               RobotsRules::parse(text, "bot2").allowed(path));
    FUZZ_CHECK(RobotsRules::allowAll().allowed(path));

    // The product token of any user agent text is a token a group can name.
    const std::string token = RobotsRules::productToken(path);
    for (const char c : token)
        FUZZ_CHECK(c != ' ' && c != '/');
    return 0;
}
