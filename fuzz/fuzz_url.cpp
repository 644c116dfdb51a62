// URL parsing, the canonical form and resolution of a reference against a base.
// Input: the base URL, a line break, the reference.

#include "fuzz/fuzz_check.h"

#include "engine/url.h"

namespace {

using namespace veltrane::engine;

bool isHttpScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// Upper-case letters outside percent-escapes (whose hex digits are upper case).
bool hasUpperCase(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%')
            i += 2;
        else if (text[i] >= 'A' && text[i] <= 'Z')
            return true;
    }
    return false;
}

// What holds of every URL the crawler keeps: it parses, is its own canonical form, carries no
// fragment and no byte that may not stand in a URL as written.
void checkCanonical(const std::string& url) {
    const auto parts = parseHttpUrl(url);
    FUZZ_CHECK(parts.has_value());
    FUZZ_CHECK(isHttpScheme(parts->scheme));
    FUZZ_CHECK(!parts->host.empty() && !hasUpperCase(parts->host));
    FUZZ_CHECK(!parts->path.empty() && parts->path[0] == '/');
    FUZZ_CHECK(canonicalUrl(url) == url);
    FUZZ_CHECK(url.find('#') == std::string::npos);
    for (const unsigned char c : url)
        FUZZ_CHECK(c > 0x20 && c < 0x7f);
    FUZZ_CHECK(hostKeyOfCanonical(url) == hostKey(url));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [base, reference] = veltrane::fuzz::splitFirstLine(veltrane::fuzz::asText(data, size));

    // The canonical form is a fixed point, whatever went in.
    const std::string once = canonicalUrl(base);
    FUZZ_CHECK(canonicalUrl(once) == once);
    if (const auto parts = parseHttpUrl(base)) {
        FUZZ_CHECK(isHttpScheme(parts->scheme));
        FUZZ_CHECK(!parts->path.empty());
    }

    const auto resolved = resolveUrl(base, reference);
    if (resolved)
        checkCanonical(*resolved);
    // Resolving many references against one parsed base gives what resolving each does.
    const UrlResolver resolver(base);
    FUZZ_CHECK(resolver.resolve(reference) == resolved);
    // Plain references are resolved without libcurl, to what libcurl gives.
    FUZZ_CHECK(resolver.resolveThroughLibcurl(reference) == resolved);

    // Escaping is idempotent on what it produces, and the result is plain printable ASCII.
    const std::string escaped = escapeUnsafeBytes(reference);
    for (const unsigned char c : escaped)
        FUZZ_CHECK(c > 0x20 && c < 0x7f);
    FUZZ_CHECK(escapeUnsafeBytes(escaped) == escaped);
    const std::string path = normalisePercentEncoding(reference);
    FUZZ_CHECK(normalisePercentEncoding(path) == path);
    return 0;
}
