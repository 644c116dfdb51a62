#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane::engine {

// The page store keeps a page's text with every line ended by CR LF. The seal of a text says
// how to get the very text back from that form (its line break and whether it ends with one)
// and lets a reader check that it did: its length and a hash. A text whose line breaks are
// mixed or that starts with a byte-order mark (which decoding would drop on the way back) has
// none. The text is UTF-8 (the page store drops the seal of one that is not).
struct StoredTextSeal {
    std::string_view lineBreak = "\n"; // "\n", "\r\n" or "\r", a literal
    bool endsWithBreak = false;
    std::size_t length = 0;
    std::uint64_t hash = 0;

    // "LENGTH HASH lf|crlf|cr 0|1", as a line of the page's record in the page store keeps it.
    std::string toText() const;
    static std::optional<StoredTextSeal> fromText(std::string_view text);
};

std::optional<StoredTextSeal> sealOf(std::string_view text);

// The text a seal was made of, from its stored form; nothing when the stored form is not
// that of the sealed text (changed or cut short since).
std::optional<std::string> unsealStoredText(std::string_view stored, const StoredTextSeal& seal);

} // namespace veltrane::engine
