#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrane::engine {

struct PageLinks {
    // Absolute http and https URLs in canonical form, in document order, fragments dropped.
    std::vector<std::string> links;
    // The page's robots meta tag says nofollow: none of its links are to be followed.
    bool nofollow = false;
};

// The links of an HTML page: a[href] and area[href] (unless their rel holds "nofollow"),
// frame[src] and iframe[src], resolved against <base href> or the page URL.
PageLinks extractLinks(std::string_view utf8Html, const std::string& pageUrl);

// Reads an HTML text (UTF-8, whatever it declares) with libxml2's tolerant HTML parser and calls
// `onStartTag` for every start tag in document order, implied ones included, with the element
// name and the attributes as name/value pairs ending in a null name (names in lower case,
// values with character references resolved; a value is "" for an attribute without one). No
// document tree is built, so neither memory nor depth limit what is read. Returns false when
// the text held no element at all.
using StartTagCallback = void (*)(void* user, const char* name, const char* const* attributes);
bool scanStartTags(std::string_view utf8Html, StartTagCallback onStartTag, void* user);

// The value of an attribute in the list scanStartTags() hands over; null when absent.
const char* attributeValue(const char* const* attributes, const char* name);

// libxml2's global state is set up once, before threads use it.
void initialiseHtmlParser();

} // namespace veltrane::engine
