// Link extraction from a fetched page, with the charset decoding before it.
// Input: the Content-Type header value, a line break, the page URL, a line break, the body.

#include "fuzz/fuzz_check.h"

#include "engine/charset.h"
#include "engine/html_links.h"
#include "engine/url.h"

#include <string>

namespace {

using namespace veltrane::engine;

const bool initialised = [] {
    initialiseHtmlParser();
    return true;
}();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using veltrane::fuzz::splitFirstLine;
    const auto [contentType, rest] = splitFirstLine(veltrane::fuzz::asText(data, size));
    const auto [urlLine, body] = splitFirstLine(rest);

    const std::string utf8 = decodeToUtf8(body, contentType);
    FUZZ_CHECK(isValidUtf8(utf8));

    // The engine only ever reads pages of URLs it holds in canonical form.
    std::string pageUrl = canonicalUrl(urlLine);
    if (!parseHttpUrl(pageUrl) || canonicalUrl(pageUrl) != pageUrl)
        pageUrl = "http://example.test/dir/page.html";

    // What the parser reads is stable: limiting it again changes nothing, whatever the limit.
    for (const std::size_t limit : {std::size_t(0), std::size_t(2), kMaxAttributesPerTag}) {
        std::string once, twice;
        const std::string_view limited = limitForParser(utf8, once, limit);
        FUZZ_CHECK(limited.find('\0') == std::string_view::npos);
        FUZZ_CHECK(limitForParser(limited, twice, limit) == limited);
    }

    const PageLinks page = extractLinks(utf8, pageUrl);
    if (page.nofollow)
        FUZZ_CHECK(page.links.empty());
    // Every link is an absolute http(s) URL in canonical form without a fragment: what the
    // frontier keys its URLs by. (The length limit is the engine's, applied when it queues.)
    for (const std::string& link : page.links) {
        const auto parts = parseHttpUrl(link);
        FUZZ_CHECK(parts.has_value());
        FUZZ_CHECK(parts->scheme == "http" || parts->scheme == "https");
        FUZZ_CHECK(canonicalUrl(link) == link);
        FUZZ_CHECK(link.find('#') == std::string::npos);
        for (const unsigned char c : link)
            FUZZ_CHECK(c > 0x20 && c < 0x7f);
    }
    return 0;
}
