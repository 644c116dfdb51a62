#include "engine/charset.h"

#include "engine/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <optional>
#include <utility>

namespace veltrane::engine {

namespace {


// The value after "charset=" in text, without quotes; empty when absent.
std::string charsetAfter(std::string_view text) {
    const std::string l = asciiLower(text);
    const auto at = l.find("charset");
    if (at == std::string::npos)
        return {};
    size_t i = at + 7;
    while (i < l.size() && (l[i] == ' ' || l[i] == '\t'))
        ++i;
    if (i >= l.size() || l[i] != '=')
        return {};
    ++i;
    while (i < l.size() && (l[i] == ' ' || l[i] == '\t' || l[i] == '"' || l[i] == '\''))
        ++i;
    size_t end = i;
    while (end < l.size() && (std::isalnum(static_cast<unsigned char>(l[end])) || l[end] == '-' ||
                              l[end] == '_' || l[end] == ':' || l[end] == '.'))
        ++end;
    return l.substr(i, end - i);
}

// Windows-1252 bytes 0x80 to 0x9F; the rest of the code page equals Latin-1.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string fromWindows1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (unsigned char c : bytes) {
        if (c >= 0x80 && c < 0xA0)
            appendUtf8(out, kCp1252High[c - 0x80]);
        else
            appendUtf8(out, c);
    }
    return out;
}

// Converts with iconv; bytes the charset does not define become U+FFFD. Nothing when iconv
// does not know the charset.
bool convertWithIconv(std::string_view bytes, const std::string& charset, std::string& out) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    out.clear();
    out.reserve(bytes.size() * 2);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buffer[8192];
    while (inLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        const size_t r = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // An invalid or cut-off sequence: mark it and go on with the next byte.
            out += "\xEF\xBF\xBD";
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return true;
}

} // namespace

std::string charsetOfContentType(std::string_view contentType) { return charsetAfter(contentType); }

std::string charsetOfMetaTag(std::string_view document) {
    const std::string head = asciiLower(document.substr(0, std::min<size_t>(document.size(), 4096)));
    size_t pos = 0;
    while ((pos = head.find("<meta", pos)) != std::string::npos) {
        const auto end = head.find('>', pos);
        const std::string_view tag(head.data() + pos,
                                   (end == std::string::npos ? head.size() : end) - pos);
        const std::string charset = charsetAfter(tag);
        if (!charset.empty())
            return charset;
        pos += 5;
    }
    return {};
}

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes there are none.
size_t utf8SequenceLength(std::string_view bytes, size_t i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    size_t len;
    char32_t cp;
    if (c < 0x80) {
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > bytes.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(bytes[i + k]);
        if ((cc & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// UTF-8 text with every byte that starts no well-formed sequence replaced by U+FFFD, as
// browsers read a page that declares UTF-8 (or starts with its byte-order mark) but is not.
std::string replaceInvalidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        if (const size_t len = utf8SequenceLength(bytes, i)) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

} // namespace

bool isValidUtf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        // Runs of ASCII, the bulk of most pages, eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080u)
                break;
            i += 8;
        }
        if (i == bytes.size())
            break;
        const size_t len = utf8SequenceLength(bytes, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

namespace {

// The charset a body is read in, before any check of its bytes: empty or "utf-8" for UTF-8.
std::string charsetOfBody(std::string_view body, std::string_view contentType) {
    std::string charset = charsetOfContentType(contentType);
    if (charset.empty())
        charset = charsetOfMetaTag(body);
    if (charset == "utf8")
        charset = "utf-8";
    return charset;
}

// The body as UTF-8 text where it must be decoded; nothing where its bytes are that text already.
std::optional<std::string> decodedUnlessUtf8(std::string_view body, std::string_view contentType) {
    // A byte-order mark decides the encoding, whatever is declared.
    if (body.substr(0, 3) == "\xEF\xBB\xBF")
        return replaceInvalidUtf8(body.substr(3));
    const std::string charset = charsetOfBody(body, contentType);
    if (charset.empty() || charset == "utf-8") {
        if (isValidUtf8(body))
            return std::nullopt;
        return fromWindows1252(body);
    }
    // Browsers read Latin-1 labels as Windows-1252; so do we.
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" ||
        charset == "windows-1252" || charset == "cp1252" || charset == "ascii")
        return fromWindows1252(body);
    std::string out;
    if (convertWithIconv(body, charset, out))
        return out;
    if (isValidUtf8(body))
        return std::nullopt;
    return fromWindows1252(body);
}

} // namespace

std::string decodeToUtf8(std::string_view body, std::string_view contentType) {
    std::optional<std::string> decoded = decodedUnlessUtf8(body, contentType);
    return decoded ? std::move(*decoded) : std::string(body);
}

std::string decodeToUtf8(std::string&& body, std::string_view contentType) {
    // Most pages are UTF-8 already: their bytes are the text, and are not copied.
    std::optional<std::string> decoded = decodedUnlessUtf8(body, contentType);
    return decoded ? std::move(*decoded) : std::exchange(body, std::string());
}

} // namespace veltrane::engine
