#pragma once

// libxml2's own reading of start tags, which scanStartTags() replaced: kept as the reference the
// start-tag reader is tested against (tests/engine/tst_start_tags.cpp, fuzz/fuzz_start_tags.cpp).

#include "engine/start_tags.h"

#include <string_view>

namespace veltrane::engine {

// As scanStartTags(), with libxml2 2.9.14's HTML push parser: the text without its </html> end
// tags (withoutHtmlEndTags()) and as limitForParser() gives it is pushed to the parser in chunks
// of 1 MiB, then the parser is told that the text ended. With `options.linkElementsOnly` only
// the elements readStartTags() hands over in that mode reach `onStartTag`.
bool scanStartTagsWithLibxml2(std::string_view utf8Html, StartTagCallback onStartTag, void* user,
                              const StartTagOptions& options = {});

} // namespace veltrane::engine
