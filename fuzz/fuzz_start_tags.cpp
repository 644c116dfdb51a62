// The start-tag reader against libxml2's HTML parser, which it replaced: both must hand over the
// same elements with the same attributes, and say alike whether the text held an element.
// Input: one byte of options (bit 0: the link elements alone, bit 1: a limit of 2 attributes per
// tag), then the page. The reader takes valid UTF-8, as the crawler decodes every page to it
// (libxml2 reads the rest of a text as Latin-1 from its first invalid byte); other input is
// first made valid the crawler's way.

#include "fuzz/fuzz_check.h"

#include "engine/charset.h"
#include "engine/html_links.h"
#include "engine/libxml2_start_tags.h"

#include <string>

namespace {

using namespace veltrane::engine;

const bool initialised = [] {
    initialiseHtmlParser();
    return true;
}();

void record(void* user, const char* name, const char* const* attributes) {
    auto& out = *static_cast<std::string*>(user);
    out += '<';
    out += name;
    for (const char* const* a = attributes; a[0]; a += 2) {
        out += '\x01';
        out += a[0];
        out += a[1] ? '\x02' : '\x03';
        if (a[1])
            out += a[1];
    }
    out += '\n';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    StartTagOptions options;
    options.linkElementsOnly = (data[0] & 1) != 0;
    options.maxAttributes = (data[0] & 2) != 0 ? 2 : kMaxAttributesPerTag;
    const std::string_view body = veltrane::fuzz::asText(data + 1, size - 1);
    const std::string utf8 =
        isValidUtf8(body) ? std::string(body) : decodeToUtf8(body, "text/html; charset=utf-8");
    FUZZ_CHECK(isValidUtf8(utf8));

    std::string ours, theirs;
    const bool ourElement = scanStartTags(utf8, &record, &ours, options);
    const bool theirElement = scanStartTagsWithLibxml2(utf8, &record, &theirs, options);
    FUZZ_CHECK(ours == theirs);
    FUZZ_CHECK(ourElement == theirElement);
    return 0;
}
