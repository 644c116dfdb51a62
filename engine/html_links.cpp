#include "engine/html_links.h"

#include "engine/text.h"

#include "engine/url.h"

#include <libxml/chvalid.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>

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

bool containsNoindex(const char* value) {
    return asciiLower(value).find("noindex") != std::string::npos;
}

bool hasLineBreak(const char* value) { return std::strpbrk(value, "\r\n") != nullptr; }

// The links and facts of a page, gathered from its start tags.
struct LinkCollector {
    bool wantLinks = true;
    std::string base;
    bool baseSeen = false;
    PageLinks result;
    std::vector<std::string> raw;        // references in document order, before resolution
    std::vector<std::string> canonicals; // canonical hrefs, before resolution

    void startTag(const char* name, const char* const* atts) {
        if (std::strcmp(name, "a") == 0 || std::strcmp(name, "area") == 0) {
            if (!wantLinks)
                return;
            const char* href = attributeValue(atts, "href");
            const char* rel = attributeValue(atts, "rel");
            if (href && !(rel && hasToken(rel, "nofollow")))
                raw.emplace_back(href);
        } else if (std::strcmp(name, "frame") == 0 || std::strcmp(name, "iframe") == 0) {
            if (!wantLinks)
                return;
            if (const char* src = attributeValue(atts, "src"))
                raw.emplace_back(src);
        } else if (std::strcmp(name, "base") == 0) {
            const char* href = attributeValue(atts, "href");
            if (!baseSeen && href) {
                baseSeen = true;
                base = href;
                if (hasLineBreak(href))
                    result.factsMatchStoredText = false;
            }
        } else if (std::strcmp(name, "meta") == 0) {
            const char* metaName = attributeValue(atts, "name");
            const char* content = attributeValue(atts, "content");
            if (!metaName || !content)
                return;
            if (hasLineBreak(metaName) || hasLineBreak(content))
                result.factsMatchStoredText = false;
            const std::string n = asciiLower(metaName);
            if (n == "robots") {
                if (hasToken(content, "nofollow"))
                    result.nofollow = true;
                if (containsNoindex(content))
                    result.facts.robotsNoindex = true;
            } else if (n == "googlebot" && containsNoindex(content)) {
                result.facts.googlebotNoindex = true;
            }
        } else if (std::strcmp(name, "link") == 0) {
            const char* rel = attributeValue(atts, "rel");
            const char* href = attributeValue(atts, "href");
            if (!rel || !href)
                return;
            if (hasLineBreak(rel) || hasLineBreak(href))
                result.factsMatchStoredText = false;
            if (asciiLower(rel) == "canonical")
                canonicals.emplace_back(href);
        }
    }

    static void onStartTag(void* user, const char* name, const char* const* atts) {
        static_cast<LinkCollector*>(user)->startTag(name, atts);
    }

    // Reads the page, and its canonical links resolved.
    void read(std::string_view utf8Html, const std::string& pageUrl) {
        StartTagOptions options;
        options.linkElementsOnly = true;
        result.facts.html = scanStartTags(utf8Html, &LinkCollector::onStartTag, this, options);
        resolveBase = pageUrl;
        if (baseSeen) {
            if (auto resolved = resolveUrl(pageUrl, base))
                resolveBase = *resolved;
        }
        for (const std::string& href : canonicals) {
            if (href.find_first_not_of(" \t\r\n\f") == std::string::npos)
                result.facts.canonicals.push_back(canonicalUrl(pageUrl));
            else if (auto target = resolver().resolve(href))
                result.facts.canonicals.push_back(std::move(*target));
        }
    }

    // What relative references of the page resolve against (its <base href> or its URL),
    // parsed once.
    const UrlResolver& resolver() {
        if (!resolverOfPage)
            resolverOfPage.emplace(resolveBase);
        return *resolverOfPage;
    }
    std::string resolveBase;
    std::optional<UrlResolver> resolverOfPage;
};

// The next "</h" or "</H" at or after `from`, sixteen bytes at a time: end tags beginning with
// an h are few in a page, where "<" starts a tag every few bytes.
std::size_t findEndTagStartingWithH(std::string_view text, std::size_t from) {
    using Bytes = unsigned char __attribute__((vector_size(16)));
    const auto* const p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = from;
    for (; i + 18 <= n; i += 16) {
        Bytes a, b, c;
        std::memcpy(&a, p + i, 16);
        std::memcpy(&b, p + i + 1, 16);
        std::memcpy(&c, p + i + 2, 16);
        const auto hit = (a == '<') & (b == '/') & ((c | 0x20) == 'h');
        std::uint64_t half[2];
        std::memcpy(half, &hit, 16);
        if ((half[0] | half[1]) == 0)
            continue;
        for (int k = 0; k < 16; ++k)
            if (hit[k])
                return i + std::size_t(k);
    }
    for (; i + 3 <= n; ++i)
        if (p[i] == '<' && p[i + 1] == '/' && (p[i + 2] | 0x20) == 'h')
            return i;
    return std::string_view::npos;
}

// The next "</html" end tag at or after `from` (any letter case, followed by a blank or ">").
std::size_t findHtmlEndTag(std::string_view text, std::size_t from) {
    for (std::size_t at = from; (at = findEndTagStartingWithH(text, at)) != std::string_view::npos;
         ++at) {
        if (text.size() - at < 7)
            break;
        const char* const lt = text.data() + at;
        const char after = lt[6];
        if ((lt[3] | 0x20) == 't' && (lt[4] | 0x20) == 'm' && (lt[5] | 0x20) == 'l' &&
            (after == '>' || after == ' ' || after == '\t' || after == '\n' || after == '\r' ||
             after == '\f'))
            return at;
    }
    return std::string_view::npos;
}

// How libxml2's HTML parser reads markup, as far as limitForParser() needs it: a start tag is
// "<" and an ASCII letter; names are cut at 100 characters, the rest starting another name;
// blanks are space, tab, CR and LF.
bool isAsciiLetter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool isNameStart(char c) { return isAsciiLetter(c) || c == '_' || c == ':' || c == '.'; }
bool isNameChar(char c) {
    return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == ':' || c == '-' || c == '_' || c == '.';
}
bool isParserBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr std::size_t kMaxNameLength = 100;

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view lowerPrefix) {
    if (text.size() - at < lowerPrefix.size())
        return false;
    for (std::size_t k = 0; k < lowerPrefix.size(); ++k)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(text[at + k]))) != lowerPrefix[k])
            return false;
    return true;
}

// The name at `at`, at most kMaxNameLength characters; returns where it ends.
std::size_t skipName(std::string_view t, std::size_t at) {
    const std::size_t limit = std::min(t.size(), at + kMaxNameLength);
    while (at < limit && isNameChar(t[at]))
        ++at;
    return at;
}

std::size_t skipBlanks(std::string_view t, std::size_t at) {
    while (at < t.size() && isParserBlank(t[at]))
        ++at;
    return at;
}

bool atTagClose(std::string_view t, std::size_t at) {
    return t[at] == '>' || (t[at] == '/' && at + 1 < t.size() && t[at + 1] == '>');
}

// A start tag from its "<": where its attributes end (at its ">" or "/>", or the end of the
// text), how many there are and where the last one of the first `keep` ends.
struct StartTag {
    std::size_t end = 0;
    std::size_t count = 0;
    std::size_t keptEnd = 0;
    std::string_view name;
};

StartTag readStartTag(std::string_view t, std::size_t lt, std::size_t keep) {
    StartTag tag;
    std::size_t p = skipName(t, lt + 1);
    tag.name = t.substr(lt + 1, p - lt - 1);
    tag.keptEnd = p;
    p = skipBlanks(t, p);
    while (p < t.size() && !atTagClose(t, p)) {
        if (isNameStart(t[p])) {
            p = skipName(t, p);
            // An attribute without a value ends at its name, even when blanks follow.
            std::size_t q = skipBlanks(t, p);
            if (q < t.size() && t[q] == '=') {
                q = skipBlanks(t, q + 1);
                if (q < t.size() && (t[q] == '"' || t[q] == '\'')) {
                    const std::size_t close = t.find(t[q], q + 1);
                    p = close == std::string_view::npos ? t.size() : close + 1;
                } else {
                    while (q < t.size() && !isParserBlank(t[q]) && t[q] != '>')
                        ++q;
                    p = q;
                }
            }
            if (++tag.count <= keep)
                tag.keptEnd = p;
        } else {
            // Not an attribute: the parser skips it up to a blank or the end of the tag.
            while (p < t.size() && !isParserBlank(t[p]) && !atTagClose(t, p))
                ++p;
        }
        p = skipBlanks(t, p);
    }
    tag.end = p;
    return tag;
}

// Where the text of a script or style element ends: at its end tag, "</script" or "</style"
// followed by no further name character. An end tag whose name only begins so ("</scripts")
// is skipped through its ">" and the text goes on after it, as the parser reads it.
std::size_t rawTextEnd(std::string_view t, std::size_t from, std::string_view lowerName) {
    std::size_t at = t.find("</", from);
    while (at != std::string_view::npos) {
        if (!startsWithNoCase(t, at + 2, lowerName)) {
            at = t.find("</", at + 2);
            continue;
        }
        const std::size_t nameEnd = skipName(t, at + 2);
        if (nameEnd - (at + 2) == lowerName.size())
            return at;
        const std::size_t gt = t.find('>', nameEnd);
        if (gt == std::string_view::npos)
            break;
        at = t.find("</", gt + 1);
    }
    return t.size();
}

std::size_t pastGt(std::string_view t, std::size_t from);

// The character at `at` of UTF-8 text and its length in bytes (a byte that starts no
// well-formed sequence counts as one character that is no letter).
char32_t codePointAt(std::string_view t, std::size_t at, std::size_t& length) {
    const auto c = static_cast<unsigned char>(t[at]);
    length = 1;
    if (c < 0x80)
        return c;
    const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || at + n > t.size())
        return 0xFFFD;
    char32_t cp = c & (0x3F >> (n - 1));
    for (std::size_t k = 1; k < n; ++k) {
        const auto cc = static_cast<unsigned char>(t[at + k]);
        if ((cc & 0xC0) != 0x80)
            return 0xFFFD;
        cp = (cp << 6) | (cc & 0x3F);
    }
    length = n;
    return cp;
}

// Names in a doctype or processing instruction are XML names, whose letters beyond ASCII the
// parser takes from its own tables.
bool isXmlLetter(char32_t c) {
    return c < 0x80 ? isAsciiLetter(static_cast<char>(c)) : xmlIsBaseChar(c) || xmlIsIdeographic(c);
}
bool isXmlNameStartAt(std::string_view t, std::size_t at) {
    std::size_t length;
    const char32_t c = codePointAt(t, at, length);
    return isXmlLetter(c) || c == '_' || c == ':';
}
std::size_t skipXmlName(std::string_view t, std::size_t at) {
    if (at >= t.size() || !isXmlNameStartAt(t, at))
        return at;
    while (at < t.size()) {
        std::size_t length;
        const char32_t c = codePointAt(t, at, length);
        if (!(isXmlLetter(c) || c == '_' || c == ':' || c == '.' || c == '-' ||
              (c >= '0' && c <= '9') ||
              (c >= 0x80 && (xmlIsDigit(c) || xmlIsCombining(c) || xmlIsExtender(c)))))
            break;
        at += length;
    }
    return at;
}

// Past a doctype whose "<!doctype" is at `lt`: its name, then a public and a system identifier
// or a system identifier, whose quotes may hold a ">", then up to the next ">".
std::size_t pastDoctype(std::string_view t, std::size_t lt) {
    const auto literal = [&t](std::size_t p) {
        if (p >= t.size() || (t[p] != '"' && t[p] != '\''))
            return p;
        const std::size_t close = t.find(t[p], p + 1);
        return close == std::string_view::npos ? t.size() : close + 1;
    };
    std::size_t p = skipBlanks(t, lt + 9);
    if (const std::size_t nameEnd = skipXmlName(t, p); nameEnd > p) {
        p = skipBlanks(t, nameEnd);
        if (startsWithNoCase(t, p, "public")) {
            p = skipBlanks(t, literal(skipBlanks(t, p + 6)));
            p = literal(p);
        } else if (startsWithNoCase(t, p, "system")) {
            p = literal(skipBlanks(t, p + 6));
        }
    }
    return pastGt(t, p);
}

std::size_t pastGt(std::string_view t, std::size_t from) {
    const std::size_t gt = t.find('>', from);
    return gt == std::string_view::npos ? t.size() : gt + 1;
}

// Past the end of a comment whose "<!--" is at `lt`: "-->" or "--!>".
std::size_t pastComment(std::string_view t, std::size_t lt) {
    for (std::size_t p = t.find("--", lt + 4); p != std::string_view::npos; p = t.find("--", p + 1)) {
        if (p + 2 < t.size() && t[p + 2] == '>')
            return p + 3;
        if (p + 3 < t.size() && t[p + 2] == '!' && t[p + 3] == '>')
            return p + 4;
    }
    return t.size();
}

} // namespace

std::string_view limitForParser(std::string_view html, std::string& storage,
                                std::size_t maxAttributes) {
    std::string withoutNul;
    std::string_view t = html;
    if (std::memchr(html.data(), 0, html.size())) {
        withoutNul.reserve(html.size() + 16);
        for (const char c : html) {
            if (c == '\0')
                withoutNul += "\xEF\xBF\xBD";
            else
                withoutNul += c;
        }
        t = withoutNul;
    }
    std::string out;
    std::size_t copied = 0; // t[0, copied) is in `out` when anything was dropped
    bool dropped = false;
    std::size_t i = 0;
    while ((i = t.find('<', i)) != std::string_view::npos) {
        const char next = i + 1 < t.size() ? t[i + 1] : '\0';
        if (isAsciiLetter(next)) {
            const StartTag tag = readStartTag(t, i, maxAttributes);
            if (tag.count > maxAttributes) {
                if (!dropped)
                    out.reserve(t.size());
                dropped = true;
                out.append(t.substr(copied, tag.keptEnd - copied));
                out += ' '; // so that an unquoted value does not run into a "/>"
                copied = tag.end;
            }
            i = tag.end;
            // A script or style element holds text up to its end tag, unless the tag closed
            // itself ("<script/>").
            const bool closedItself = tag.end < t.size() && t[tag.end] == '/';
            if (!closedItself && tag.name.size() <= 6) {
                const std::string name = asciiLower(tag.name);
                if (name == "script" || name == "style")
                    i = rawTextEnd(t, i, name);
            }
        } else if (t.substr(i, 4) == "<!--") {
            i = pastComment(t, i);
        } else if (startsWithNoCase(t, i, "<!doctype")) {
            i = pastDoctype(t, i);
        } else if ((next == '?' && i + 2 < t.size() && isXmlNameStartAt(t, i + 2)) ||
                   (next == '/' && i + 2 < t.size() && isNameStart(t[i + 2]))) {
            i = pastGt(t, i + 2); // a processing instruction or an end tag
        } else {
            ++i; // a "<" that the parser reads as text
        }
    }
    if (dropped) {
        out.append(t.substr(copied));
        storage = std::move(out);
        return storage;
    }
    if (t.data() == html.data())
        return html;
    storage = std::move(withoutNul);
    return storage;
}

bool looksBinary(std::string_view utf8Text) {
    if (utf8Text.substr(0, 5) == "%PDF-" || utf8Text.substr(0, 4) == "%!PS")
        return true;
    std::string_view head = utf8Text.substr(0, 1024);
    std::size_t start = 0;
    if (head.substr(0, 3) == "\xEF\xBB\xBF")
        start = 3;
    while (start < head.size() && (isParserBlank(head[start]) || head[start] == '\f'))
        ++start;
    if (start < head.size() && head[start] == '<')
        return false;
    for (const char ch : head) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
            return true;
    }
    return false;
}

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

std::string_view withoutHtmlEndTags(std::string_view text, std::string& storage) {
    std::size_t from = 0;
    for (std::size_t at = 0; (at = findHtmlEndTag(text, at)) != std::string_view::npos;) {
        if (from == 0)
            storage.reserve(text.size());
        storage.append(text.substr(from, at - from));
        const std::size_t close = text.find('>', at);
        from = at = close == std::string_view::npos ? text.size() : close + 1;
    }
    if (from == 0)
        return text;
    storage.append(text.substr(from));
    return storage;
}

bool scanStartTags(std::string_view text, StartTagCallback onStartTag, void* user,
                   const StartTagOptions& options) {
    std::string storage;
    return readStartTags(withoutHtmlEndTags(text, storage), onStartTag, user, options);
}

PageLinks extractLinks(std::string_view utf8Html, const std::string& pageUrl) {
    LinkCollector collector;
    collector.read(utf8Html, pageUrl);
    if (collector.result.nofollow || collector.raw.empty())
        return std::move(collector.result);
    const UrlResolver& resolver = collector.resolver();
    collector.result.links.reserve(collector.raw.size());
    for (const std::string& ref : collector.raw) {
        if (auto url = resolver.resolve(ref))
            collector.result.links.push_back(std::move(*url));
    }
    return std::move(collector.result);
}

PageFacts readPageFacts(std::string_view utf8Html, const std::string& pageUrl) {
    LinkCollector collector;
    collector.wantLinks = false;
    collector.read(utf8Html, pageUrl);
    return std::move(collector.result.facts);
}

} // namespace veltrane::engine
