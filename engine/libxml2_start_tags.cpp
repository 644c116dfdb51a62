#include "engine/libxml2_start_tags.h"

#include "engine/c_handles.h"
#include "engine/html_links.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace veltrane::engine {

namespace {

struct ScanState {
    StartTagCallback callback;
    void* user;
    bool linkElementsOnly;
    bool sawElement = false;
};

bool isLinkElement(const char* name) {
    for (const char* wanted : {"a", "area", "frame", "iframe", "base", "meta", "link"})
        if (std::strcmp(name, wanted) == 0)
            return true;
    return false;
}

void onStartElement(void* user, const xmlChar* name, const xmlChar** atts) {
    auto* state = static_cast<ScanState*>(user);
    if (!name)
        return;
    state->sawElement = true;
    const char* element = reinterpret_cast<const char*>(name);
    if (state->linkElementsOnly && !isLinkElement(element))
        return;
    // The parser gives attribute values as null for attributes without one.
    const char* const* pairs = reinterpret_cast<const char* const*>(atts);
    static const char* const kNone[] = {nullptr};
    state->callback(state->user, element, pairs ? pairs : kNone);
}

} // namespace

bool scanStartTagsWithLibxml2(std::string_view text, StartTagCallback onStartTag, void* user,
                              const StartTagOptions& options) {
    initialiseHtmlParser();
    ScanState state{onStartTag, user, options.linkElementsOnly};
    if (text.empty())
        return false;
    std::string joined, storage;
    const std::string_view utf8Html =
        limitForParser(withoutHtmlEndTags(text, joined), storage, options.maxAttributes);
    htmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.startElement = &onStartElement;
    HtmlParserContext ctxt(
        htmlCreatePushParserCtxt(&sax, &state, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8));
    if (!ctxt)
        return false;
    // The text is UTF-8 already: a <meta charset> inside must not make the parser re-decode it.
    htmlCtxtUseOptions(ctxt.get(), HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                       HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC);
    // The push parser takes int-sized chunks.
    constexpr std::size_t kChunk = 1 << 20;
    bool stopped = false;
    for (std::size_t at = 0; at < utf8Html.size() && !stopped; at += kChunk) {
        const std::size_t n = std::min(kChunk, utf8Html.size() - at);
        stopped = htmlParseChunk(ctxt.get(), utf8Html.data() + at, static_cast<int>(n), 0) != 0 &&
                  ctxt->disableSAX;
    }
    htmlParseChunk(ctxt.get(), nullptr, 0, 1);
    return state.sawElement;
}

} // namespace veltrane::engine
