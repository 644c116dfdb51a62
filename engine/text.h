#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace veltrane::engine {

// ASCII letters in lower case; other bytes (UTF-8 included) as they are.
inline std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace veltrane::engine
