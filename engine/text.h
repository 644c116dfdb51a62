#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace veltrane::engine {

// ASCII letters in lower case; other bytes (UTF-8 included) as they are.
// (Not std::tolower, which follows the process's locale and costs a call per byte.)
inline std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    return out;
}

} // namespace veltrane::engine
