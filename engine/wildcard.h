#pragma once

#include <string_view>

namespace veltrane::engine {

// Matches `text` against a pattern in which `*` stands for any run of characters (also none)
// and every other character stands for itself, compared without regard to ASCII letter case.
// The pattern must match the whole text.
bool wildcardMatch(std::string_view pattern, std::string_view text);

} // namespace veltrane::engine
