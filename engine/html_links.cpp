#include "engine/html_links.h"

#include "engine/text.h"

#include "engine/c_handles.h"
#include "engine/url.h"

#include <cctype>
#include <cstring>
#include <mutex>

namespace veltrane::engine {

namespace {


std::string attribute(xmlNode* node, const char* name) {
    XmlString value(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
    return value ? std::string(reinterpret_cast<const char*>(value.get())) : std::string();
}

bool hasAttribute(xmlNode* node, const char* name) {
    return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

bool nameIs(xmlNode* node, const char* name) {
    return node->name && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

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

struct Walker {
    std::string base;
    bool baseSeen = false;
    PageLinks result;
    std::vector<std::string> raw; // references in document order, before resolution

    // Walks the whole tree without recursion: a page nested thousands of levels deep must not
    // exhaust a crawl thread's stack.
    void walk(xmlDoc* doc) {
        xmlNode* top = reinterpret_cast<xmlNode*>(doc);
        xmlNode* n = doc->children;
        while (n) {
            visitElement(n);
            if (n->children) {
                n = n->children;
                continue;
            }
            while (n != top && !n->next)
                n = n->parent;
            n = (n == top) ? nullptr : n->next;
        }
    }

    void visitElement(xmlNode* n) {
        {
            if (n->type == XML_ELEMENT_NODE) {
                if (nameIs(n, "a") || nameIs(n, "area")) {
                    if (hasAttribute(n, "href") && !hasToken(attribute(n, "rel"), "nofollow"))
                        raw.push_back(attribute(n, "href"));
                } else if (nameIs(n, "frame") || nameIs(n, "iframe")) {
                    if (hasAttribute(n, "src"))
                        raw.push_back(attribute(n, "src"));
                } else if (nameIs(n, "base")) {
                    if (!baseSeen && hasAttribute(n, "href")) {
                        baseSeen = true;
                        base = attribute(n, "href");
                    }
                } else if (nameIs(n, "meta")) {
                    const std::string name = asciiLower(attribute(n, "name"));
                    if ((name == "robots") && hasToken(attribute(n, "content"), "nofollow"))
                        result.nofollow = true;
                }
            }
        }
    }
};

} // namespace

void initialiseHtmlParser() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

PageLinks extractLinks(std::string_view utf8Html, const std::string& pageUrl) {
    initialiseHtmlParser();
    Walker walker;
    if (utf8Html.empty())
        return walker.result;
    XmlDoc doc(htmlReadMemory(utf8Html.data(), static_cast<int>(utf8Html.size()), pageUrl.c_str(),
                              "UTF-8",
                              HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                  HTML_PARSE_NONET | HTML_PARSE_COMPACT));
    if (!doc)
        return walker.result;
    walker.walk(doc.get());
    if (walker.result.nofollow)
        return walker.result;

    std::string base = pageUrl;
    if (walker.baseSeen) {
        if (auto resolved = resolveUrl(pageUrl, walker.base))
            base = *resolved;
    }
    const UrlResolver resolver(base);
    walker.result.links.reserve(walker.raw.size());
    for (const std::string& ref : walker.raw) {
        if (auto url = resolver.resolve(ref))
            walker.result.links.push_back(std::move(*url));
    }
    return walker.result;
}

} // namespace veltrane::engine
