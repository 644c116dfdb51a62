#pragma once

// The tables of libxml2 2.9.14's HTML parser that decide how it reads a page's structure, for the
// start-tag reader (engine/start_tags.cpp), which reads pages as that parser does.

#include <cstddef>

namespace veltrane::engine::html4 {

struct ElementInfo {
    const char* name;
    bool empty;       // no content and no end tag: closed as soon as its start tag ends
    int endPriority;  // an end tag closes no open element of a higher priority than its own
};

// A start tag of `start` ends an open `open` element (<p> ends an open <p>, <td> an open <td>).
struct StartClosePair {
    const char* open;
    const char* start;
};

struct Entity {
    const char* name;
    unsigned codePoint;
};

extern const ElementInfo kElements[];
extern const std::size_t kElementCount;
extern const StartClosePair kStartClose[];
extern const std::size_t kStartCloseCount;
extern const Entity kEntities[]; // sorted by name
extern const std::size_t kEntityCount;

} // namespace veltrane::engine::html4
