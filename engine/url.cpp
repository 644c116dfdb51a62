#include "engine/url.h"

#include "engine/text.h"

#include "engine/c_handles.h"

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
    if (u && curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK)
        base_ = u.release();
}

UrlResolver::~UrlResolver() { curl_url_cleanup(static_cast<CURLU*>(base_)); }

std::optional<std::string> UrlResolver::resolve(std::string_view reference) const {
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
