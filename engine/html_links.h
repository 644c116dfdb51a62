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

// libxml2's global state is set up once, before threads use it.
void initialiseHtmlParser();

} // namespace veltrane::engine
