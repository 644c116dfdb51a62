#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/start_tags.h"

namespace veltrane::engine {

// What post-processing needs to know of a page, read from its start tags: meta tags named
// robots or googlebot whose content holds "noindex", and the href of link tags whose rel is
// canonical (names and rel compared without regard to the letter case of A to Z), resolved as
// a browser would (against the page URL or its first <base href>) and put in canonical form.
// An empty href names the page itself; one that is no http or https URL is left out.
struct PageFacts {
    bool html = false; // the text held an element at all
    bool robotsNoindex = false;
    bool googlebotNoindex = false;
    std::vector<std::string> canonicals; // in document order
};

struct PageLinks {
    // Absolute http and https URLs in canonical form, in document order, fragments dropped.
    std::vector<std::string> links;
    // The page's robots meta tag says nofollow: none of its links are to be followed.
    bool nofollow = false;
    // Read in the same pass as the links.
    PageFacts facts;
    // Whether `facts` are what a reading of the stored page (lines ended with CR LF, see
    // PageStore) gives: false when a value they come from holds a line break, which the
    // stored page has in another form.
    bool factsMatchStoredText = true;
};

// The links of an HTML page: a[href] and area[href] (unless their rel holds "nofollow"),
// frame[src] and iframe[src], resolved against <base href> or the page URL; and its facts.
PageLinks extractLinks(std::string_view utf8Html, const std::string& pageUrl);

// The facts of a page alone (a stored page whose facts were not kept).
PageFacts readPageFacts(std::string_view utf8Html, const std::string& pageUrl);

// Reads the start tags of an HTML text (UTF-8, whatever it declares) as libxml2's tolerant HTML
// parser reads them, with readStartTags() (engine/start_tags.h), and calls `onStartTag` for each
// in document order, implied ones included. libxml2 reads nothing but comments after </html>,
// where browsers read on as if inside the body, and pages with links after it (footers and
// scripts pasted at the end) are common: so every </html> end tag is taken out of the text
// first (withoutHtmlEndTags()). Returns false when the text held no element at all.
bool scanStartTags(std::string_view utf8Html, StartTagCallback onStartTag, void* user,
                   const StartTagOptions& options = {});

// The text without its "</html" end tags (any letter case, followed by a blank or ">"), each
// taken out up to its ">". Returns `text` itself when it has none, else a view of `storage`.
std::string_view withoutHtmlEndTags(std::string_view text, std::string& storage);

// The text as scanStartTagsWithLibxml2() hands it to libxml2's parser: every NUL byte as U+FFFD
// (browsers read it so; libxml2 would take it for the end of a value), and of each start tag the
// first `maxAttributes` attributes, the rest of the tag up to its ">" dropped (libxml2 checks
// each attribute name against all earlier ones of its tag, so a tag with very many attributes
// would cost time quadratic in their number). Start tags are found
// as libxml2's HTML parser finds them (not inside comments, a doctype, end tags, processing
// instructions, other tags or script and style text), so a tag within the limit is passed on
// unchanged. Linear in the length of the text. Returns `html` itself when nothing changes,
// else a view of `storage`.
std::string_view limitForParser(std::string_view html, std::string& storage,
                                std::size_t maxAttributes = kMaxAttributesPerTag);

// Whether a page's text (UTF-8, as the crawler decoded and stored it) is a binary file rather
// than HTML: it starts with "%PDF-" or "%!PS", or it does not open with markup and its first
// KiB holds a control character that no text uses (U+0000 to U+0008, U+000B, U+000E to
// U+001A, U+001C to U+001F; these survive any decoding the crawler applies). A NUL inside an
// HTML page does not make it binary: browsers read the page, with U+FFFD for the NUL.
bool looksBinary(std::string_view utf8Text);

// The value of an attribute in the list scanStartTags() hands over; null when absent.
const char* attributeValue(const char* const* attributes, const char* name);

// libxml2's global state is set up once, before threads use it.
void initialiseHtmlParser();

} // namespace veltrane::engine
