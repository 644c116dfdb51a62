#include "engine/url.h"

#include "engine/text.h"

#include "engine/c_handles.h"

#include <array>
#include <cctype>

namespace veltrane::engine {

namespace {


bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char* kHex = "0123456789ABCDEF";

std::string part(CURLU* u, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(u, which, &raw, 0) != CURLUE_OK || !raw)
        return {};
    CurlString owned(raw);
    return std::string(owned.get());
}

std::string assemble(const UrlParts& p) {
    std::string url = p.scheme + "://" + p.host;
    if (!p.port.empty())
        url += ":" + p.port;
    url += p.path;
    if (p.hasQuery)
        url += "?" + p.query;
    return url;
}

std::optional<UrlParts> partsOf(CURLU* u) {
    UrlParts p;
    p.scheme = asciiLower(part(u, CURLUPART_SCHEME));
    if (p.scheme != "http" && p.scheme != "https")
        return std::nullopt;
    // libcurl decodes escapes in a host name. The bytes of an international name are escaped
    // again (libcurl converts such a name when it connects), so a URL is ASCII throughout; a host
    // holding a blank, a control character or a delimiter makes no URL.
    const std::string host = asciiLower(part(u, CURLUPART_HOST));
    if (host.empty())
        return std::nullopt;
    for (const unsigned char c : host) {
        if (c <= 0x20 || c == 0x7F || c == '%' || c == '/' || c == '?' || c == '#' || c == '@')
            return std::nullopt;
        if (c >= 0x80) {
            p.host += '%';
            p.host += kHex[c >> 4];
            p.host += kHex[c & 15];
        } else {
            p.host += static_cast<char>(c);
        }
    }
    p.port = part(u, CURLUPART_PORT); // empty when the URL gave none
    if ((p.scheme == "http" && p.port == "80") || (p.scheme == "https" && p.port == "443"))
        p.port.clear();
    p.path = normalisePercentEncoding(part(u, CURLUPART_PATH));
    if (p.path.empty())
        p.path = "/";
    char* query = nullptr;
    if (curl_url_get(u, CURLUPART_QUERY, &query, 0) == CURLUE_OK && query) {
        CurlString owned(query);
        p.query = owned.get();
        p.hasQuery = true;
    }
    return p;
}

// The path of a URL or reference with its escapes normalised before anything else reads it:
// "%2E%2E" must be a dot segment when dot segments are removed, not after.
std::string withNormalisedPath(std::string_view text) {
    std::string escaped = escapeUnsafeBytes(text);
    size_t start = 0;
    const auto scheme = escaped.find("://");
    const auto firstDelimiter = escaped.find_first_of("/?#");
    if (scheme != std::string::npos && scheme < firstDelimiter) {
        start = escaped.find_first_of("/?#", scheme + 3);
    } else if (escaped.compare(0, 2, "//") == 0) {
        start = escaped.find_first_of("/?#", 2);
    }
    if (start == std::string::npos)
        return escaped;
    auto end = escaped.find_first_of("?#", start);
    if (end == std::string::npos)
        end = escaped.size();
    if (escaped.find('%', start) >= end)
        return escaped;
    return escaped.substr(0, start) + normalisePercentEncoding(escaped.substr(start, end - start)) +
           escaped.substr(end);
}

} // namespace

std::string escapeUnsafeBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' ||
            c == '^' || c == '`' || c == '{' || c == '|' || c == '}') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string normalisePercentEncoding(std::string_view path) {
    const std::string escaped = escapeUnsafeBytes(path);
    std::string out;
    out.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        if (c == '%' && i + 2 < escaped.size()) {
            const int hi = hexValue(escaped[i + 1]);
            const int lo = hexValue(escaped[i + 2]);
            if (hi >= 0 && lo >= 0) {
                const auto byte = static_cast<unsigned char>(hi * 16 + lo);
                if (isUnreserved(byte)) {
                    out += static_cast<char>(byte);
                } else {
                    out += '%';
                    out += kHex[hi];
                    out += kHex[lo];
                }
                i += 2;
                continue;
            }
        }
        // A "%" that starts no escape is a literal percent sign. Written as "%25" it cannot
        // join the characters after it into an escape once something before it is decoded
        // ("%%32E" would read "%2E", then "."), so the form stays a fixed point.
        if (c == '%') {
            out += "%25";
            continue;
        }
        out += c;
    }
    return out;
}

std::optional<UrlParts> parseHttpUrl(std::string_view url) {
    CurlUrlHandle u(curl_url());
    const std::string text = withNormalisedPath(url);
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    return partsOf(u.get());
}

UrlResolver::UrlResolver(std::string_view base) {
    CurlUrlHandle u(curl_url());
    const std::string text = withNormalisedPath(base);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return;
    base_ = u.release();
    auto parts = partsOf(static_cast<CURLU*>(base_));
    if (!parts)
        return;
    baseResolved_ = assemble(*parts);
    // libcurl resolves a relative reference by joining it to the base as it reads the base back
    // (then parses the result). When that is the canonical form, the joining can be done here.
    char* asRead = nullptr;
    if (curl_url_get(static_cast<CURLU*>(base_), CURLUPART_URL, &asRead, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        !asRead)
        return;
    const CurlString owned(asRead);
    if (*baseResolved_ != owned.get())
        return;
    canonicalBase_ = *baseResolved_;
    originEnd_ = parts->scheme.size() + 3 + parts->host.size() + (parts->port.empty() ? 0 : parts->port.size() + 1);
    pathEnd_ = originEnd_ + parts->path.size();
}

UrlResolver::~UrlResolver() { curl_url_cleanup(static_cast<CURLU*>(base_)); }

namespace {

// Bytes of a path that neither escaping nor libcurl changes and that have no meaning of their
// own in a reference ("%", ":", "@" and the delimiters are not among them).
constexpr std::array<bool, 256> kPlainPathByte = [] {
    std::array<bool, 256> table{};
    for (unsigned c = 0; c < 256; ++c)
        table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   std::string_view("-._~!$&'()*+,;=/").find(char(c)) != std::string_view::npos;
    return table;
}();
// Bytes of a query that neither escaping nor libcurl changes.
constexpr std::array<bool, 256> kPlainQueryByte = [] {
    std::array<bool, 256> table = kPlainPathByte;
    for (const char c : std::string_view(":@?%"))
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

bool allPlain(std::string_view text, const std::array<bool, 256>& plain) {
    for (const char c : text)
        if (!plain[static_cast<unsigned char>(c)])
            return false;
    return true;
}

// Whether a path has a segment "." or ".." (which libcurl removes, as RFC 3986 asks).
bool hasDotSegment(std::string_view path) {
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..")
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

// libcurl (7.88, concat_url) joins a relative reference to the base URL as it reads it back:
// a reference starting with "/" replaces the base's path and query; one starting with "?" its
// query; any other drops the base's query and last path segment, skips one leading "./" and
// drops one more base segment for each leading "../" (none past the root), then follows the
// base's path after a "/". The result is parsed, dot segments are removed and the fragment is
// set aside. For references whose path holds only plain bytes and no dot segments after that
// lead, parsing changes nothing, which this does by hand. `handled` says whether it could.
std::optional<std::string> UrlResolver::resolvePlain(std::string_view ref, bool& handled) const {
    handled = false;
    if (canonicalBase_.empty() || ref.size() > 65536)
        return std::nullopt;
    const std::size_t fragment = ref.find('#');
    const std::string_view beforeFragment = ref.substr(0, fragment);
    const std::size_t question = beforeFragment.find('?');
    std::string_view path = beforeFragment.substr(0, question);
    const bool hasQuery = question != std::string_view::npos;
    const std::string_view query = hasQuery ? beforeFragment.substr(question + 1) : std::string_view();
    if (!allPlain(path, kPlainPathByte) || !allPlain(query, kPlainQueryByte) ||
        path.substr(0, 2) == "//")
        return std::nullopt;

    const std::string_view origin = std::string_view(canonicalBase_).substr(0, originEnd_);
    const std::string_view basePath = std::string_view(canonicalBase_).substr(originEnd_, pathEnd_ - originEnd_);
    std::string out;
    out.reserve(canonicalBase_.size() + ref.size());
    out.append(origin);
    if (path.empty() && hasQuery) {
        out.append(basePath);
    } else if (!path.empty() && path[0] == '/') {
        if (hasDotSegment(path))
            return std::nullopt;
        out.append(path);
    } else {
        if (path.substr(0, 2) == "./")
            path.remove_prefix(2);
        int up = 0;
        while (path.substr(0, 3) == "../") {
            path.remove_prefix(3);
            ++up;
        }
        // (libcurl adds no "/" before a reference that is left starting with "/" or "?")
        if (hasDotSegment(path) || (!path.empty() && path[0] == '/') || (path.empty() && hasQuery))
            return std::nullopt;
        // The base's directory: its path up to the last "/", without that "/" and the first.
        std::string_view directory = basePath.substr(1, basePath.rfind('/') == 0 ? 0 : basePath.rfind('/') - 1);
        for (; up > 0; --up) {
            const std::size_t slash = directory.rfind('/');
            if (slash == std::string_view::npos) {
                directory = {};
                break;
            }
            directory = directory.substr(0, slash);
        }
        out += '/';
        if (!directory.empty()) {
            out.append(directory);
            out += '/';
        }
        out.append(path);
    }
    if (hasQuery) {
        out += '?';
        out.append(query);
    }
    handled = true;
    return out;
}

std::optional<std::string> UrlResolver::resolve(std::string_view reference) const {
    if (!base_)
        return std::nullopt;
    // Blanks around an href are not part of it.
    size_t b = 0, e = reference.size();
    while (b < e && static_cast<unsigned char>(reference[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(reference[e - 1]) <= 0x20)
        --e;
    const std::string_view trimmed = reference.substr(b, e - b);
    if (trimmed.empty())
        return std::nullopt;
    if (trimmed[0] == '#')
        return baseResolved_;
    bool handled;
    if (auto plain = resolvePlain(trimmed, handled); handled)
        return plain;
    return resolveThroughLibcurl(reference);
}

std::optional<std::string> UrlResolver::resolveThroughLibcurl(std::string_view reference) const {
    if (!base_)
        return std::nullopt;
    // Blanks around an href are not part of it.
    size_t b = 0, e = reference.size();
    while (b < e && static_cast<unsigned char>(reference[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(reference[e - 1]) <= 0x20)
        --e;
    const std::string ref = withNormalisedPath(reference.substr(b, e - b));
    if (ref.empty())
        return std::nullopt;
    CurlUrlHandle u(curl_url_dup(static_cast<CURLU*>(base_)));
    if (!u)
        return std::nullopt;
    if (ref[0] != '#' &&
        curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    // A fragment alone names the base document itself (some libcurl versions drop its path).
    auto parts = partsOf(u.get());
    if (!parts)
        return std::nullopt;
    return assemble(*parts);
}

std::optional<std::string> resolveUrl(std::string_view base, std::string_view reference) {
    return UrlResolver(base).resolve(reference);
}

std::string_view hostKeyOfCanonical(std::string_view canonical) {
    const auto scheme = canonical.find("://");
    if (scheme == std::string_view::npos)
        return {};
    const auto start = scheme + 3;
    const auto end = canonical.find_first_of("/?#", start);
    return canonical.substr(start, (end == std::string_view::npos ? canonical.size() : end) - start);
}

std::string_view originOfCanonical(std::string_view canonical) {
    const auto scheme = canonical.find("://");
    if (scheme == std::string_view::npos || scheme == 0)
        return {};
    const auto end = canonical.find_first_of("/?#", scheme + 3);
    return canonical.substr(0, end == std::string_view::npos ? canonical.size() : end);
}

std::string canonicalUrl(std::string_view url) {
    auto parts = parseHttpUrl(url);
    return parts ? assemble(*parts) : std::string(url);
}

std::string hostKey(std::string_view url) {
    auto parts = parseHttpUrl(url);
    if (!parts)
        return {};
    return parts->port.empty() ? parts->host : parts->host + ":" + parts->port;
}

} // namespace veltrane::engine
