#pragma once

#include <cstddef>
#include <string_view>

namespace veltrane::engine {

// Called for each start tag with the element name and its attributes as name/value pairs ending
// in a null name (names in lower case, values with character references resolved; a null value
// for an attribute written without one).
using StartTagCallback = void (*)(void* user, const char* name, const char* const* attributes);

// At most this many attributes of one start tag are read; the rest of the tag up to its ">" is
// skipped. Real pages stay far below this.
inline constexpr std::size_t kMaxAttributesPerTag = 256;

struct StartTagOptions {
    // Hand over only a, area, frame, iframe, base, meta and link, the elements whose attributes
    // the crawler reads; the rest is read only as far as the page's structure needs it, which
    // saves decoding their attributes.
    bool linkElementsOnly = false;
    std::size_t maxAttributes = kMaxAttributesPerTag;
};

// Reads the start tags of an HTML text as libxml2 2.9.14's tolerant HTML parser reads them when
// the text is pushed to it in chunks of 1 MiB (UTF-8, encoding declarations ignored, errors
// recovered from): the elements it reports, implied ones included (<html>, <head>, <body> and
// <p> where text or a tag needs them), in document order, with the same attribute names and
// values. Before the parser sees it, every NUL byte of the text becomes U+FFFD and each start
// tag keeps at most `maxAttributes` attributes, as limitForParser() does.
//
// Unlike that parser it keeps no text, comments or tree, and its time is linear in the length of
// the text. The text must be valid UTF-8 (the parser would decode the rest of a text as Latin-1
// from its first invalid byte on). Returns whether the text held an element at all, implied
// elements included.
bool readStartTags(std::string_view utf8Html, StartTagCallback onStartTag, void* user,
                   const StartTagOptions& options = {});

} // namespace veltrane::engine
