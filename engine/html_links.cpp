#include "engine/html_links.h"

#include "engine/text.h"

#include "engine/c_handles.h"
#include "engine/url.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

namespace veltrane::engine {

namespace {


// Does a space-separated token list hold the token (without regard to letter case)?
bool hasToken(const std::string& list, const std::string& token) {
    const std::string l = asciiLower(list);
    size_t pos = 0;
    while (pos < l.size()) {
        while (pos < l.size() && (std::isspace(static_cast<unsigned char>(l[pos])) || l[pos] == ','))
            ++pos;
        size_t end = pos;
        while (end < l.size() && !std::isspace(static_cast<unsigned char>(l[end])) && l[end] != ',')
            ++end;
        if (l.compare(pos, end - pos, token) == 0 && end > pos)
            return true;
        pos = end;
    }
    return false;
}

// The links of a page, gathered from its start tags.
struct LinkCollector {
    std::string base;
    bool baseSeen = false;
    PageLinks result;
    std::vector<std::string> raw; // references in document order, before resolution

    void startTag(const char* name, const char* const* atts) {
        if (std::strcmp(name, "a") == 0 || std::strcmp(name, "area") == 0) {
            const char* href = attributeValue(atts, "href");
            const char* rel = attributeValue(atts, "rel");
            if (href && !(rel && hasToken(rel, "nofollow")))
                raw.emplace_back(href);
        } else if (std::strcmp(name, "frame") == 0 || std::strcmp(name, "iframe") == 0) {
            if (const char* src = attributeValue(atts, "src"))
                raw.emplace_back(src);
        } else if (std::strcmp(name, "base") == 0) {
            const char* href = attributeValue(atts, "href");
            if (!baseSeen && href) {
                baseSeen = true;
                base = href;
            }
        } else if (std::strcmp(name, "meta") == 0) {
            const char* metaName = attributeValue(atts, "name");
            const char* content = attributeValue(atts, "content");
            if (metaName && content && asciiLower(metaName) == "robots" &&
                hasToken(content, "nofollow"))
                result.nofollow = true;
        }
    }

    static void onStartTag(void* user, const char* name, const char* const* atts) {
        static_cast<LinkCollector*>(user)->startTag(name, atts);
    }
};

struct ScanState {
    StartTagCallback callback;
    void* user;
    bool sawElement = false;
};

void onStartElement(void* user, const xmlChar* name, const xmlChar** atts) {
    auto* state = static_cast<ScanState*>(user);
    if (!name)
        return;
    state->sawElement = true;
    // The parser gives attribute values as null for attributes without one.
    const char* const* pairs = reinterpret_cast<const char* const*>(atts);
    static const char* const kNone[] = {nullptr};
    state->callback(state->user, reinterpret_cast<const char*>(name), pairs ? pairs : kNone);
}

// The next "</html" end tag at or after `from` (any letter case, followed by a blank or ">").
std::size_t findHtmlEndTag(std::string_view text, std::size_t from) {
    for (std::size_t at = text.find("</", from); at != std::string_view::npos;
         at = text.find("</", at + 2)) {
        if (at + 7 > text.size())
            return std::string_view::npos;
        const std::string_view name = text.substr(at + 2, 4);
        const char after = text[at + 6];
        if ((name[0] | 0x20) == 'h' && (name[1] | 0x20) == 't' && (name[2] | 0x20) == 'm' &&
            (name[3] | 0x20) == 'l' &&
            (after == '>' || after == ' ' || after == '\t' || after == '\n' || after == '\r' ||
             after == '\f'))
            return at;
    }
    return std::string_view::npos;
}

} // namespace

void initialiseHtmlParser() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

const char* attributeValue(const char* const* attributes, const char* name) {
    for (const char* const* a = attributes; a && a[0]; a += 2)
        if (std::strcmp(a[0], name) == 0)
            return a[1] ? a[1] : "";
    return nullptr;
}

bool scanStartTags(std::string_view utf8Html, StartTagCallback onStartTag, void* user) {
    initialiseHtmlParser();
    ScanState state{onStartTag, user};
    if (utf8Html.empty())
        return false;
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
    const auto feed = [&](std::string_view text) {
        for (std::size_t at = 0; at < text.size() && !stopped; at += kChunk) {
            const std::size_t n = std::min(kChunk, text.size() - at);
            stopped = htmlParseChunk(ctxt.get(), text.data() + at, static_cast<int>(n), 0) != 0 &&
                      ctxt->disableSAX;
        }
    };
    // libxml2 reads nothing but comments after </html>, where browsers read on as if inside the
    // body; pages with links after it (footers and scripts pasted at the end) are common. So
    // the parser never sees that end tag.
    std::size_t from = 0;
    for (std::size_t at = 0; (at = findHtmlEndTag(utf8Html, at)) != std::string_view::npos;) {
        feed(utf8Html.substr(from, at - from));
        const std::size_t close = utf8Html.find('>', at);
        from = at = close == std::string_view::npos ? utf8Html.size() : close + 1;
    }
    feed(utf8Html.substr(from));
    htmlParseChunk(ctxt.get(), nullptr, 0, 1);
    return state.sawElement;
}

PageLinks extractLinks(std::string_view utf8Html, const std::string& pageUrl) {
    LinkCollector collector;
    scanStartTags(utf8Html, &LinkCollector::onStartTag, &collector);
    if (collector.result.nofollow)
        return collector.result;

    std::string base = pageUrl;
    if (collector.baseSeen) {
        if (auto resolved = resolveUrl(pageUrl, collector.base))
            base = *resolved;
    }
    const UrlResolver resolver(base);
    collector.result.links.reserve(collector.raw.size());
    for (const std::string& ref : collector.raw) {
        if (auto url = resolver.resolve(ref))
            collector.result.links.push_back(std::move(*url));
    }
    return collector.result;
}

} // namespace veltrane::engine
