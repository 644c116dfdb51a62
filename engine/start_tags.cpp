// The start-tag reader: reads a page's start tags as libxml2 2.9.14's HTML push parser reads them
// (HTMLparser.c), without keeping text, comments or a tree.
//
// The parser is a state machine over the text (before the first element, content, start tag,
// end tag, after the document's end) that keeps a stack of open elements. Which elements it
// reports depends on that stack: a start tag may close open elements (<p> ends an open <p>), may
// imply others (<html>, <head>, <body> before the first tag that needs them), and text directly
// in <html> or <head> implies a <p>. An end tag closes the elements above its own unless one of
// a higher priority is in between (</div> does not close a table cell). The text of <script> and
// <style> is read as raw text up to "</" and the element's name. This file follows those rules
// and the parser's tables (engine/start_tag_tables.cpp) step by step; the comments name the
// parser's functions where it helps to compare.
//
// The parser is pushed the text in chunks, then told that the text ended (see
// scanStartTagsWithLibxml2). Between chunks it waits at any construct whose end it has not seen
// yet, and after the document's end tag it reads only up to the next blank run per call, so what
// it reads there depends on where its calls end. readWhole() reads a text of one chunk as the
// parser's reading comes out whatever its waits; texts of more than one chunk, and texts with
// something after the document's end, are read by readInCalls(), which plays the parser's calls
// and its look-ahead exactly.
//
// Text is skipped with memchr; only start tags, end tags and the few markup constructs between
// them are read byte by byte. Every step is linear in the text: the open elements are found by
// name and by priority through links in the stack rather than by searching it.

#include "engine/start_tags.h"

#include "engine/html_links.h"
#include "engine/start_tag_tables.h"

#include <libxml/chvalid.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace veltrane::engine {

namespace {

constexpr std::size_t kChunk = 1 << 20; // as scanStartTagsWithLibxml2 pushes the text
constexpr std::size_t kMaxName = 100;   // longer names are cut (HTML_PARSER_BUFFER_SIZE)
constexpr std::size_t kTextBlock = 1000; // text is handed on in blocks (HTML_PARSER_BIG_BUFFER_SIZE)

// ---- Characters as the parser classifies them ------------------------------------------------

constexpr bool isBlank(unsigned c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool isAsciiLetter(unsigned c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
constexpr bool isAsciiDigit(unsigned c) { return c >= '0' && c <= '9'; }
// Names of elements and attributes (htmlParseHTMLName).
constexpr bool isHtmlNameStart(unsigned c) { return isAsciiLetter(c) || c == '_' || c == ':' || c == '.'; }
constexpr bool isHtmlNameChar(unsigned c) {
    return isAsciiLetter(c) || isAsciiDigit(c) || c == ':' || c == '-' || c == '_' || c == '.';
}
constexpr char lower(unsigned c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c); }

// By byte: the character in lower case when it may stand in an element or attribute name, else 0.
constexpr std::array<char, 256> kNameChars = [] {
    std::array<char, 256> table{};
    for (unsigned c = 0; c < 256; ++c)
        table[c] = isHtmlNameChar(c) ? lower(c) : 0;
    return table;
}();
// By byte: whether it ends an unquoted attribute value (a blank or ">").
constexpr std::array<bool, 256> kEndsUnquotedValue = [] {
    std::array<bool, 256> table{};
    for (unsigned c = 0; c < 256; ++c)
        table[c] = isBlank(c) || c == '>';
    return table;
}();
// A character the XML specification allows (IS_CHAR); the parser drops others from text.
bool isXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}
bool isXmlLetter(char32_t c) { return xmlIsBaseChar(c) || xmlIsIdeographic(c); }

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// ---- Elements --------------------------------------------------------------------------------

using Id = std::uint32_t;

// How far an end tag reaches: the parser's end priorities (100 for most elements) as levels.
constexpr int kLevels = 8;
int levelOf(int priority) {
    static constexpr std::array<int, kLevels> priorities{100, 150, 160, 170, 180, 190, 200, 220};
    return int(std::find(priorities.begin(), priorities.end(), priority) - priorities.begin());
}

// Elements of HTML 5 that libxml2 does not know: they behave as any unknown element, and are
// listed only so that reading them needs no name of its own per page.
constexpr const char* kOtherCommonElements[] = {
    "listing", "xmp", // named in the table of start tags that close elements
    "article", "aside", "audio", "canvas", "circle", "clippath", "data", "datalist", "defs",
    "details", "dialog", "ellipse", "figcaption", "figure", "footer", "g", "header", "image",
    "line", "lineargradient", "main", "mark", "mask", "meter", "nav", "output", "path", "pattern",
    "picture", "polygon", "polyline", "progress", "rect", "section", "source", "stop", "summary",
    "svg", "symbol", "template", "text", "time", "track", "tspan", "use", "video", "wbr"};

struct ElementTable {
    static constexpr std::size_t kSlots = 512;
    static constexpr std::size_t kClosing = 128; // ids that take part in start-tag closing

    std::vector<const char*> names; // by id
    std::vector<bool> empty;
    std::vector<std::uint8_t> level;
    std::vector<std::bitset<kClosing>> closes; // by id of a start tag: the open ids it ends
    std::array<std::int16_t, kSlots> slots{};
    Id html = 0, head = 0, body = 0, p = 0, script = 0, style = 0, meta = 0, link = 0, title = 0,
       base = 0, noframes = 0, frame = 0, frameset = 0, a = 0, area = 0, iframe = 0;

    static std::uint32_t hash(std::string_view name) {
        std::uint32_t h = 2166136261u;
        for (const char c : name)
            h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        return h;
    }

    // The id of a known element name (lower case); -1 for others.
    long find(std::string_view name) const {
        for (std::size_t slot = hash(name) % kSlots;; slot = (slot + 1) % kSlots) {
            const int id = slots[slot] - 1;
            if (id < 0)
                return -1;
            if (name == names[std::size_t(id)])
                return id;
        }
    }

    Id add(const char* name, bool isEmpty, int priority) {
        const Id id = Id(names.size());
        names.push_back(name);
        empty.push_back(isEmpty);
        level.push_back(std::uint8_t(levelOf(priority)));
        std::size_t slot = hash(name) % kSlots;
        while (slots[slot] != 0)
            slot = (slot + 1) % kSlots;
        slots[slot] = std::int16_t(id + 1);
        return id;
    }

    ElementTable() {
        for (std::size_t i = 0; i < html4::kElementCount; ++i)
            add(html4::kElements[i].name, html4::kElements[i].empty, html4::kElements[i].endPriority);
        for (const char* name : kOtherCommonElements)
            add(name, false, 100);
        closes.resize(names.size());
        for (std::size_t i = 0; i < html4::kStartCloseCount; ++i) {
            const long open = find(html4::kStartClose[i].open);
            const long start = find(html4::kStartClose[i].start);
            if (open >= 0 && start >= 0 && std::size_t(open) < kClosing)
                closes[std::size_t(start)].set(std::size_t(open));
        }
        const auto id = [this](const char* name) { return Id(find(name)); };
        html = id("html"), head = id("head"), body = id("body"), p = id("p");
        script = id("script"), style = id("style"), meta = id("meta"), link = id("link");
        title = id("title"), base = id("base"), noframes = id("noframes"), frame = id("frame");
        frameset = id("frameset"), a = id("a"), area = id("area"), iframe = id("iframe");
    }
};

const ElementTable& elementTable() {
    static const ElementTable table;
    return table;
}

// The character of a named reference (html40EntitiesTable, names compared as written); 0 for
// a name it does not know.
char32_t entityValue(std::string_view name) {
    const auto* begin = html4::kEntities;
    const auto* end = html4::kEntities + html4::kEntityCount;
    const auto* it = std::lower_bound(begin, end, name, [](const html4::Entity& e, std::string_view n) {
        return std::string_view(e.name) < n;
    });
    return it != end && name == it->name ? it->codePoint : 0;
}

// ---- The reader ------------------------------------------------------------------------------

class Reader {
public:
    Reader(std::string_view text, StartTagCallback callback, void* user, const StartTagOptions& options)
        : s_(text.data()), n_(text.size()), callback_(callback), user_(user), options_(options),
          table_(elementTable()), lastOfId_(table_.names.size(), -1) {
        lastOfLevel_.fill(-1);
    }

    // Reads the text in one go, as the parser's reading of a text of one chunk comes out. False
    // when the text needs readInCalls(): when something follows the document's end tag.
    bool readWhole() {
        exact_ = false;
        terminate_ = true;
        end_ = n_;
        return tryOrFinish();
    }

    // Plays the parser's calls: one per chunk, each reading as far as the chunks so far allow,
    // then the last, told that the text ended.
    void readInCalls() {
        exact_ = true;
        terminate_ = false;
        for (std::size_t at = 0; at < n_ && state_ != State::Eof; at += kChunk) {
            end_ = std::min(n_, at + kChunk);
            tryOrFinish();
        }
        terminate_ = true;
        end_ = n_;
        tryOrFinish();
    }

    // The first `count` elements are read but not handed over (a reader that replays a text).
    void mute(std::size_t count) { mute_ = count; }
    std::size_t elementsSeen() const { return events_; }
    bool sawElement() const { return events_ > 0; }

private:
    enum class State { Start, Misc, Prolog, Epilog, StartTag, Content, EndTag, Eof };

    struct Open {
        Id id;
        long previousOfId;    // the next lower open element of the same name, or -1
        long previousOfLevel; // the next lower open element of the same end priority, or -1
    };

    // ---- Input, as the parser sees it in a call: the bytes pushed so far, then 0.

    unsigned at(std::size_t i) const { return i < end_ ? static_cast<unsigned char>(s_[i]) : 0; }

    // The character at `i` (UTF-8) and its length; 0 at the end.
    char32_t charAt(std::size_t i, std::size_t& length) const {
        length = 1;
        const unsigned c = at(i);
        if (c < 0x80)
            return c;
        const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        char32_t cp = c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k)
            cp = (cp << 6) | (at(i + k) & 0x3F);
        length = n;
        return cp;
    }

    // The first `c` at or after `from` and before `to` (the end of the text pushed so far), else
    // `to`.
    std::size_t find(unsigned char c, std::size_t from, std::size_t to) const {
        if (from >= to)
            return to;
        const void* hit = std::memchr(s_ + from, c, to - from);
        return hit ? std::size_t(static_cast<const char*>(hit) - s_) : to;
    }
    std::size_t find(unsigned char c, std::size_t from) const { return find(c, from, end_); }

    void skipBlanks() {
        while (isBlank(at(pos_)))
            ++pos_;
    }

    bool atDoctype(std::size_t i) const {
        static constexpr char kWord[] = "DOCTYPE";
        if (at(i) != '<' || at(i + 1) != '!')
            return false;
        for (std::size_t k = 0; k < 7; ++k)
            if (static_cast<char>(at(i + 2 + k) & ~0x20u) != kWord[k] || !isAsciiLetter(at(i + 2 + k)))
                return false;
        return true;
    }
    bool atComment(std::size_t i) const {
        return at(i) == '<' && at(i + 1) == '!' && at(i + 2) == '-' && at(i + 3) == '-';
    }

    // ---- The parser's look-ahead (htmlParseLookupSequence): whether the bytes pushed so far
    // hold the end of the construct at the cursor. Only the calls of readInCalls() look ahead;
    // a failed look-up ends the call, and the next call resumes the search where it stopped.

    long lookup(unsigned char first, unsigned char second, bool skipQuoted) {
        std::size_t base = pos_;
        bool inValue = false;
        unsigned char delimiter = 0; // not kept between calls, as in the parser
        if (checkIndex_ > base) {
            base = checkIndex_;
            inValue = checkInValue_;
        }
        const std::size_t len = second ? (end_ > 0 ? end_ - 1 : 0) : end_;
        for (; base < len; ++base) {
            const unsigned char c = static_cast<unsigned char>(s_[base]);
            if (skipQuoted) {
                if (c == '"' || c == '\'') {
                    if (inValue) {
                        if (c == delimiter) {
                            inValue = false;
                            continue;
                        }
                    } else {
                        delimiter = c;
                        inValue = true;
                        continue;
                    }
                } else if (inValue) {
                    continue;
                }
            }
            if (c == first && (!second || at(base + 1) == second)) {
                checkIndex_ = 0;
                return long(base - pos_);
            }
        }
        checkIndex_ = base;
        checkInValue_ = inValue;
        return -1;
    }

    // A comment's end, "-->" or "--!>" (htmlParseLookupCommentEnd).
    long lookupCommentEnd() {
        const std::size_t cur = pos_;
        long mark = 0;
        while (mark >= 0) {
            mark = lookup('-', '-', false);
            if (mark < 0 || at(pos_ + std::size_t(mark) + 2) == '>' ||
                (at(pos_ + std::size_t(mark) + 2) == '!' && at(pos_ + std::size_t(mark) + 3) == '>'))
                return mark;
            checkIndex_ = cur + std::size_t(mark) + 1;
        }
        return mark;
    }

    // Whether the call must wait for more text before reading what is at the cursor.
    bool waitFor(unsigned char first, unsigned char second = 0, bool skipQuoted = false) {
        return !terminate_ && lookup(first, second, skipQuoted) < 0;
    }
    bool waitForCommentEnd() { return !terminate_ && lookupCommentEnd() < 0; }

    // ---- The stack of open elements.

    Id top() const { return stack_.back().id; }

    void push(Id id) {
        if (id == table_.head && htmlSeen_ < 3)
            htmlSeen_ = 3;
        if (id == table_.body && htmlSeen_ < 10)
            htmlSeen_ = 10;
        const long index = long(stack_.size());
        const int level = levelOf(id);
        stack_.push_back({id, lastOfId_[id], level > 0 ? lastOfLevel_[std::size_t(level)] : -1});
        lastOfId_[id] = index;
        if (level > 0)
            lastOfLevel_[std::size_t(level)] = index;
    }

    void pop() {
        const Open& open = stack_.back();
        lastOfId_[open.id] = open.previousOfId;
        if (const int level = levelOf(open.id); level > 0)
            lastOfLevel_[std::size_t(level)] = open.previousOfLevel;
        stack_.pop_back();
    }

    int levelOf(Id id) const { return id < table_.level.size() ? table_.level[id] : 0; }
    bool isOpen(Id id) const { return lastOfId_[id] >= 0; }

    // A start tag ends the open elements it closes (htmlAutoClose).
    void autoClose(Id id) {
        if (id >= table_.closes.size())
            return;
        const auto& closes = table_.closes[id];
        while (!stack_.empty() && top() < ElementTable::kClosing && closes.test(top()))
            pop();
    }

    // The elements a start tag implies (htmlCheckImplied).
    void checkImplied(Id id) {
        if (id == table_.html || (htmlSeen_ >= 10 && !stack_.empty()))
            return; // (once a <body> was opened, only an empty stack needs anything)
        if (stack_.empty()) {
            push(table_.html);
            report(table_.html, kNoAttributes);
        }
        if (id == table_.body || id == table_.head)
            return;
        const bool headElement = id == table_.script || id == table_.style || id == table_.meta ||
                                 id == table_.link || id == table_.title || id == table_.base;
        if (stack_.size() <= 1 && headElement) {
            if (htmlSeen_ >= 3)
                return;
            push(table_.head);
            report(table_.head, kNoAttributes);
        } else if (id != table_.noframes && id != table_.frame && id != table_.frameset) {
            if (htmlSeen_ >= 10 || isOpen(table_.body) || isOpen(table_.head))
                return;
            push(table_.body);
            report(table_.body, kNoAttributes);
        }
    }

    // Text directly in <html> or <head>, or before any element, implies a <p>
    // (htmlCheckParagraph).
    bool paragraphCanStart() const {
        return stack_.empty() || top() == table_.html || top() == table_.head;
    }
    void checkParagraph() {
        if (!paragraphCanStart())
            return;
        autoClose(table_.p);
        checkImplied(table_.p);
        push(table_.p);
        report(table_.p, kNoAttributes);
    }

    // ---- Names.

    // An element or attribute name at the cursor (htmlParseHTMLName): at most 100 characters,
    // in lower case; empty when none starts there.
    std::string_view readHtmlName() {
        if (!isHtmlNameStart(at(pos_)))
            return {};
        const std::size_t limit = std::min(end_, pos_ + kMaxName);
        std::size_t k = 0;
        for (char c; pos_ < limit && (c = kNameChars[static_cast<unsigned char>(s_[pos_])]) != 0; ++pos_)
            name_[k++] = c;
        return {name_, k};
    }

    // An XML name at the cursor (htmlParseName), as in entity references, processing
    // instructions and doctypes. False, with the cursor unmoved, when none starts there, or when
    // a name of ASCII characters runs to the end of the text pushed so far.
    bool skipXmlName() {
        unsigned c = at(pos_);
        if (isAsciiLetter(c) || c == '_' || c == ':') {
            std::size_t i = pos_ + 1;
            while (isAsciiLetter(c = at(i)) || isAsciiDigit(c) || c == '_' || c == '-' || c == ':' ||
                   c == '.')
                ++i;
            if (i >= end_)
                return false;
            if (c < 0x80) {
                pos_ = i;
                return true;
            }
        }
        std::size_t length;
        char32_t cp = charAt(pos_, length);
        if (cp == ' ' || cp == '>' || cp == '/' || (!isXmlLetter(cp) && cp != '_' && cp != ':'))
            return false;
        while (cp != ' ' && cp != '>' && cp != '/' &&
               (isXmlLetter(cp) || xmlIsDigit(cp) || cp == '.' || cp == '-' || cp == '_' ||
                cp == ':' || xmlIsCombining(cp) || xmlIsExtender(cp))) {
            pos_ += length;
            cp = charAt(pos_, length);
        }
        return true;
    }

    Id idOf(std::string_view name) {
        if (const long known = table_.find(name); known >= 0)
            return Id(known);
        if (const auto it = otherIds_.find(name); it != otherIds_.end())
            return it->second;
        const Id id = Id(lastOfId_.size());
        otherIds_.emplace(std::string(name), id);
        otherNames_.emplace_back(name);
        lastOfId_.push_back(-1);
        return id;
    }
    // The id of a name that may be open; false when no element of that name was ever opened.
    bool findId(std::string_view name, Id& id) const {
        if (const long known = table_.find(name); known >= 0) {
            id = Id(known);
            return true;
        }
        const auto it = otherIds_.find(name);
        if (it == otherIds_.end())
            return false;
        id = it->second;
        return true;
    }
    const char* nameOf(Id id) const {
        return id < table_.names.size() ? table_.names[id]
                                          : otherNames_[id - table_.names.size()].c_str();
    }

    // ---- Reporting.

    static constexpr const char* kNoAttributes[] = {nullptr};

    bool handsOver(Id id) const {
        return !options_.linkElementsOnly || id == table_.a || id == table_.area ||
               id == table_.frame || id == table_.iframe || id == table_.base ||
               id == table_.meta || id == table_.link;
    }

    void report(Id id, const char* const* attributes) {
        if (events_++ < mute_ || !handsOver(id))
            return;
        callback_(user_, nameOf(id), attributes);
    }

    // ---- Character references in attribute values.

    // A numeric reference at "&#" (htmlParseCharRef): its character, or 0 for one that names no
    // character allowed in XML (which ends the value where it stands).
    char32_t readCharRef() {
        std::uint32_t value = 0;
        if (at(pos_ + 2) == 'x' || at(pos_ + 2) == 'X') {
            pos_ += 3;
            for (unsigned c; (c = at(pos_)) != ';'; ++pos_) {
                const int digit = isAsciiDigit(c) ? int(c - '0')
                                  : (c >= 'a' && c <= 'f') ? int(c - 'a' + 10)
                                  : (c >= 'A' && c <= 'F') ? int(c - 'A' + 10)
                                                           : -1;
                if (digit < 0)
                    break;
                if (value < 0x110000)
                    value = value * 16 + std::uint32_t(digit);
            }
        } else {
            pos_ += 2;
            for (unsigned c; (c = at(pos_)) != ';'; ++pos_) {
                if (!isAsciiDigit(c))
                    break;
                if (value < 0x110000)
                    value = value * 10 + (c - '0');
            }
        }
        if (at(pos_) == ';')
            ++pos_;
        return isXmlChar(value) ? value : 0;
    }

    // An attribute value at the cursor (htmlParseAttValue, htmlParseHTMLAttribute): quoted, up to
    // its closing quote, or unquoted, up to a blank or ">". References are resolved when `out` is
    // given: numeric ones, and named ones of the HTML 4 table written with their ";"; a reference
    // to no allowed character ends the value there (the parser writes a NUL into it).
    void readValue(std::string* out) {
        const unsigned quote = at(pos_) == '"' || at(pos_) == '\'' ? at(pos_) : 0;
        if (quote)
            ++pos_;
        if (!out) {
            // No reference reaches past a quote, a blank or ">".
            if (quote) {
                pos_ = find(static_cast<unsigned char>(quote), pos_);
                if (pos_ < end_)
                    ++pos_;
            } else {
                while (pos_ < end_ && !kEndsUnquotedValue[static_cast<unsigned char>(s_[pos_])])
                    ++pos_;
            }
            return;
        }
        bool cut = false;
        // No reference reaches past the closing quote.
        const std::size_t close = quote ? find(static_cast<unsigned char>(quote), pos_) : end_;
        while (true) {
            const std::size_t from = pos_;
            if (quote) {
                pos_ = find('&', pos_, close);
            } else {
                while (pos_ < end_ && !kEndsUnquotedValue[static_cast<unsigned char>(s_[pos_])] &&
                       s_[pos_] != '&')
                    ++pos_;
            }
            const unsigned c = at(pos_);
            if (out && !cut)
                out->append(s_ + from, pos_ - from);
            if (c != '&')
                break;
            if (at(pos_ + 1) == '#') {
                const char32_t value = readCharRef();
                if (value == 0)
                    cut = true;
                else if (out && !cut)
                    appendUtf8(*out, value);
                continue;
            }
            ++pos_;
            const std::size_t nameStart = pos_;
            if (!skipXmlName()) {
                if (out && !cut)
                    *out += '&';
                continue;
            }
            const std::string_view name(s_ + nameStart, pos_ - nameStart);
            if (at(pos_) == ';') {
                if (const char32_t value = entityValue(name); value != 0) {
                    ++pos_;
                    if (out && !cut)
                        appendUtf8(*out, value);
                    continue;
                }
            }
            if (out && !cut) {
                *out += '&';
                out->append(name);
            }
        }
        if (quote && at(pos_) == quote)
            ++pos_;
    }

    // ---- Markup.

    // A start tag at "<" and an ASCII letter (htmlParseStartTag). Returns whether it was
    // dropped: a second <html>, a <head> anywhere but directly in <html>, a second <body>.
    bool readStartTag() {
        ++pos_;
        const Id id = idOf(readHtmlName());
        autoClose(id);
        checkImplied(id);
        bool dropped = false;
        if (!stack_.empty() && id == table_.html)
            dropped = true, ++misplaced_;
        if (stack_.size() != 1 && id == table_.head)
            dropped = true, ++misplaced_;
        if (id == table_.body && isOpen(table_.body))
            dropped = true, ++misplaced_;

        const bool keep = !dropped && events_ >= mute_ && handsOver(id);
        attributeText_.clear();
        attributeEnds_.clear();
        hasValue_.clear();
        std::size_t count = 0;
        skipBlanks();
        for (unsigned c; (c = at(pos_)) != 0 && c != '>' && !(c == '/' && at(pos_ + 1) == '>');
             skipBlanks()) {
            if (!isHtmlNameStart(c)) {
                // Not an attribute: skipped up to a blank or the end of the tag.
                while ((c = at(pos_)) != 0 && !isBlank(c) && c != '>' &&
                       !(c == '/' && at(pos_ + 1) == '>'))
                    ++pos_;
                continue;
            }
            const bool take = keep && ++count <= options_.maxAttributes;
            const std::string_view name = readHtmlName();
            const std::size_t start = attributeText_.size();
            if (take) {
                attributeText_.append(name);
                attributeText_ += '\0';
            }
            skipBlanks();
            bool valued = false;
            if (at(pos_) == '=') {
                ++pos_;
                skipBlanks();
                readValue(take ? &attributeText_ : nullptr);
                valued = true;
            }
            if (!take)
                continue;
            if (isDuplicate(start)) {
                attributeText_.resize(start);
                continue;
            }
            attributeText_ += '\0';
            attributeEnds_.push_back(start);
            hasValue_.push_back(valued);
        }
        if (!dropped) {
            push(id);
            report(id, keep ? attributeList() : kNoAttributes);
        }
        return dropped;
    }

    // Whether the attribute whose name starts at `start` of attributeText_ repeats an earlier one
    // (the parser keeps the first).
    bool isDuplicate(std::size_t start) {
        const char* name = attributeText_.c_str() + start;
        if (attributeEnds_.size() < 16) {
            for (const std::size_t other : attributeEnds_)
                if (std::strcmp(attributeText_.c_str() + other, name) == 0)
                    return true;
            return false;
        }
        if (attributeEnds_.size() == 16) {
            seenNames_.clear();
            for (const std::size_t other : attributeEnds_)
                seenNames_.insert(attributeText_.c_str() + other);
        }
        return !seenNames_.insert(name).second;
    }

    const char* const* attributeList() {
        attributes_.clear();
        for (std::size_t k = 0; k < attributeEnds_.size(); ++k) {
            const char* name = attributeText_.c_str() + attributeEnds_[k];
            attributes_.push_back(name);
            attributes_.push_back(hasValue_[k] ? name + std::strlen(name) + 1 : nullptr);
        }
        attributes_.push_back(nullptr);
        attributes_.push_back(nullptr);
        return attributes_.data();
    }

    // An end tag at "</" (htmlParseEndTag, htmlAutoCloseOnClose).
    void readEndTag() {
        pos_ += 2;
        const std::string_view name = readHtmlName();
        if (name.empty())
            return;
        skipBlanks();
        if (at(pos_) != '>')
            pos_ = find('>', pos_);
        if (at(pos_) == '>')
            ++pos_;
        Id id;
        if (!findId(name, id))
            return;
        if (misplaced_ > 0 && (id == table_.html || id == table_.body || id == table_.head)) {
            --misplaced_;
            return;
        }
        const long open = lastOfId_[id];
        if (open < 0)
            return;
        for (int level = levelOf(id) + 1; level < kLevels; ++level)
            if (lastOfLevel_[std::size_t(level)] > open)
                return; // an element of a higher priority is in between
        while (top() != id)
            pop();
        pop();
    }

    // A comment at "<!--" (htmlParseComment): up to "-->" or "--!>" after its opening, or to
    // the end of the text pushed so far.
    void readComment() {
        for (std::size_t dash = find('-', pos_ + 4); dash < end_; dash = find('-', dash + 1)) {
            if (at(dash + 1) != '-')
                continue;
            if (at(dash + 2) == '>') {
                pos_ = dash + 3;
                return;
            }
            if (at(dash + 2) == '!' && at(dash + 3) == '>') {
                pos_ = dash + 4;
                return;
            }
        }
        pos_ = end_;
    }

    // A processing instruction at "<?" (htmlParsePI): without a target name only the "<?" is
    // read, the rest is text.
    void readProcessingInstruction() {
        pos_ += 2;
        if (!skipXmlName())
            return;
        pos_ = find('>', pos_);
        if (pos_ < end_)
            ++pos_;
    }

    // A quoted literal of a doctype (htmlParseSystemLiteral, htmlParsePubidLiteral).
    void skipLiteral() {
        const unsigned quote = at(pos_);
        if (quote != '"' && quote != '\'')
            return;
        pos_ = find(static_cast<unsigned char>(quote), pos_ + 1);
        if (pos_ < end_)
            ++pos_;
    }

    bool atWord(const char* upper) const {
        for (std::size_t k = 0; upper[k]; ++k)
            if (static_cast<char>(at(pos_ + k) & ~0x20u) != upper[k] || !isAsciiLetter(at(pos_ + k)))
                return false;
        return true;
    }

    // A doctype at "<!DOCTYPE" (htmlParseDocTypeDecl): its name, a public and a system
    // identifier or a system identifier, then up to ">".
    void readDoctype() {
        pos_ += 9;
        skipBlanks();
        skipXmlName();
        skipBlanks();
        if (atWord("SYSTEM")) {
            pos_ += 6;
            skipBlanks();
            skipLiteral();
        } else if (atWord("PUBLIC")) {
            pos_ += 6;
            skipBlanks();
            skipLiteral();
            skipBlanks();
            skipLiteral();
        }
        skipBlanks();
        if (at(pos_) != '>')
            pos_ = find('>', pos_);
        if (at(pos_) == '>')
            ++pos_;
    }

    // The text of <script> or <style> (htmlParseScript): up to "</" and the element's name in
    // any letter case.
    void readRawText() {
        const char* name = nameOf(top());
        const std::size_t length = std::strlen(name);
        for (pos_ = find('<', pos_); pos_ < end_; pos_ = find('<', pos_ + 1)) {
            if (at(pos_ + 1) != '/')
                continue;
            std::size_t k = 0;
            while (k < length && lower(at(pos_ + 2 + k)) == name[k])
                ++k;
            if (k == length)
                return;
        }
    }

    // A run of text up to "<", "&" or the end of the text pushed so far (htmlParseCharData):
    // it implies a <p> where one can start when it holds a character other than a blank, when its
    // blanks fill a block of the parser's, or when "&" follows. Characters that XML does not
    // allow are dropped from text, so they imply nothing.
    void readText() {
        std::size_t copied = 0; // bytes in the parser's current block
        bool onlyBlanks = true;
        for (unsigned c; (c = at(pos_)) != '<' && c != '&' && c != 0;) {
            std::size_t length;
            const char32_t cp = charAt(pos_, length);
            if (isXmlChar(cp)) {
                copied += length;
                onlyBlanks = onlyBlanks && isBlank(c);
            }
            if (copied >= kTextBlock) {
                checkParagraph(); // a full block of blanks is not taken for ignorable
                copied = 0;
                onlyBlanks = true;
            }
            pos_ += length;
        }
        if (copied != 0) {
            const unsigned next = at(pos_);
            if (!onlyBlanks || (next != 0 && next != '<'))
                checkParagraph();
        } else if (at(pos_) == 0) {
            state_ = State::Eof;
        }
    }

    // A reference in text, at "&" (htmlParseReference): implies a <p> where one can start,
    // unless it is a numeric one to no allowed character.
    void readReference() {
        if (at(pos_ + 1) == '#') {
            if (readCharRef() == 0)
                return;
        } else {
            ++pos_;
            const std::size_t nameStart = pos_;
            if (skipXmlName() && at(pos_) == ';' &&
                entityValue(std::string_view(s_ + nameStart, pos_ - nameStart)) != 0)
                ++pos_;
        }
        checkParagraph();
    }

    // ---- The states (htmlParseTryOrFinish). Returns false when readWhole() cannot go on.

    bool tryOrFinish() {
        while (true) {
            const std::size_t avail = end_ - pos_;
            if (avail == 0)
                return true;
            switch (state_) {
            case State::Eof:
                return true;
            case State::Start:
                skipBlanks();
                if (atDoctype(pos_)) {
                    if (waitFor('>', 0, true))
                        return true;
                    readDoctype();
                    state_ = State::Prolog;
                } else {
                    state_ = State::Misc;
                }
                break;
            case State::Misc:
            case State::Prolog: {
                skipBlanks();
                const std::size_t left = end_ - pos_;
                const bool prolog = state_ == State::Prolog;
                if (left < 1 || (prolog && left < 2))
                    return true;
                if (left < 2 && !terminate_)
                    return true;
                const unsigned next = left < 2 ? ' ' : at(pos_ + 1);
                const unsigned cur = at(pos_);
                if (atComment(pos_)) {
                    if (waitForCommentEnd())
                        return true;
                    readComment();
                } else if (cur == '<' && next == '?') {
                    if (waitFor('>'))
                        return true;
                    readProcessingInstruction();
                } else if (!prolog && atDoctype(pos_)) {
                    if (waitFor('>', 0, true))
                        return true;
                    readDoctype();
                    state_ = State::Prolog;
                } else if (cur == '<' && next == '!' && left < (prolog ? 4u : 9u)) {
                    return true;
                } else {
                    state_ = State::Content;
                }
                break;
            }
            case State::Epilog: {
                const unsigned cur = at(pos_);
                if (isBlank(cur)) {
                    // The parser reads this text and ends its call.
                    if (!exact_)
                        return false;
                    readText();
                    return true;
                }
                if (avail < 2)
                    return true;
                if (atComment(pos_)) {
                    if (waitForCommentEnd())
                        return true;
                    readComment();
                } else if (cur == '<' && at(pos_ + 1) == '?') {
                    if (waitFor('>'))
                        return true;
                    readProcessingInstruction();
                } else if (cur == '<' && at(pos_ + 1) == '!' && avail < 4) {
                    return true;
                } else {
                    state_ = State::Eof; // nothing but comments is read after the end
                    return true;
                }
                break;
            }
            case State::StartTag: {
                if (avail < 2 && !terminate_)
                    return true;
                const unsigned next = avail < 2 ? ' ' : at(pos_ + 1);
                if (at(pos_) != '<') {
                    state_ = State::Content;
                    break;
                }
                if (next == '/') {
                    state_ = State::EndTag;
                    checkIndex_ = 0;
                    break;
                }
                if (waitFor('>', 0, true))
                    return true;
                readStartTag();
                if (stack_.empty()) {
                    if (at(pos_) == '>')
                        ++pos_;
                    break;
                }
                state_ = State::Content;
                if (at(pos_) == '/' && at(pos_ + 1) == '>') {
                    pos_ += 2; // <x/>: the element (or, for a dropped tag, the open one) ends
                    pop();
                    break;
                }
                if (at(pos_) != '>') {
                    pop(); // the text ended inside the tag
                    break;
                }
                ++pos_;
                if (table_.empty.size() > top() && table_.empty[top()])
                    pop();
                break;
            }
            case State::Content:
                if (!readContent(avail))
                    return true;
                break;
            case State::EndTag:
                if (avail < 2 || waitFor('>'))
                    return true;
                readEndTag();
                state_ = stack_.empty() ? State::Epilog : State::Content;
                checkIndex_ = 0;
                break;
            }
        }
    }

    // One step in content; false when the call ends.
    bool readContent(std::size_t avail) {
        if (avail == 1 && terminate_) {
            const unsigned cur = at(pos_);
            if (cur != '<' && cur != '&') {
                if (!isBlank(cur))
                    checkParagraph();
                ++pos_;
                return true;
            }
        }
        if (avail < 2)
            return false;
        const unsigned cur = at(pos_);
        const unsigned next = at(pos_ + 1);
        if (!stack_.empty() && (top() == table_.script || top() == table_.style)) {
            if (!terminate_) {
                const long to = lookup('<', '/', false);
                if (to < 0 || at(pos_ + std::size_t(to) + 2) == 0)
                    return false;
            }
            readRawText();
            if (cur == '<' && next == '/') {
                state_ = State::EndTag;
                checkIndex_ = 0;
            }
            return true;
        }
        if (atDoctype(pos_)) {
            if (waitFor('>', 0, true))
                return false;
            readDoctype();
        } else if (atComment(pos_)) {
            if (waitForCommentEnd())
                return false;
            readComment();
        } else if (cur == '<' && next == '?') {
            if (waitFor('>'))
                return false;
            readProcessingInstruction();
        } else if (cur == '<' && next == '!' && avail < 4) {
            return false;
        } else if (cur == '<' && next == '/') {
            state_ = State::EndTag;
            checkIndex_ = 0;
        } else if (cur == '<' && isAsciiLetter(next)) {
            state_ = State::StartTag;
            checkIndex_ = 0;
        } else if (cur == '<') {
            ++pos_; // a "<" that starts no markup is text, and implies nothing
        } else {
            if (waitFor('<'))
                return false;
            checkIndex_ = 0;
            while (state_ != State::Eof && at(pos_) != '<' && pos_ < end_) {
                if (!paragraphCanStart()) {
                    pos_ = find('<', pos_); // text that cannot imply anything
                    break;
                }
                if (at(pos_) == '&')
                    readReference();
                else
                    readText();
            }
        }
        return true;
    }

    const char* s_;
    std::size_t n_;
    StartTagCallback callback_;
    void* user_;
    StartTagOptions options_;
    const ElementTable& table_;

    std::size_t pos_ = 0;
    std::size_t end_ = 0;     // the end of the text pushed so far
    bool terminate_ = false;  // the parser's last call, told that the text ended
    bool exact_ = false;      // playing the calls (readInCalls)
    State state_ = State::Start;
    std::size_t checkIndex_ = 0; // where a failed look-ahead stopped
    bool checkInValue_ = false;

    std::vector<Open> stack_;
    std::vector<long> lastOfId_; // by id: the topmost open element of that name, or -1
    std::array<long, kLevels> lastOfLevel_{};
    int htmlSeen_ = 1; // 3 once a <head> was opened, 10 once a <body> was
    int misplaced_ = 0; // dropped <html>, <head> and <body> tags whose end tags are ignored

    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
    };
    std::unordered_map<std::string, Id, NameHash, std::equal_to<>> otherIds_; // names the table does not know
    std::deque<std::string> otherNames_;
    char name_[kMaxName];

    std::size_t events_ = 0;
    std::size_t mute_ = 0;

    std::string attributeText_; // name NUL value NUL, per attribute
    std::vector<std::size_t> attributeEnds_;
    std::vector<bool> hasValue_;
    std::vector<const char*> attributes_;
    std::unordered_set<std::string> seenNames_;
};

// Every NUL byte as U+FFFD.
std::string withoutNul(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 32);
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t nul = text.find('\0', from);
        out.append(text.substr(from, nul - from));
        if (nul == std::string_view::npos)
            break;
        out += "\xEF\xBF\xBD";
        from = nul + 1;
    }
    return out;
}

} // namespace

bool readStartTags(std::string_view utf8Html, StartTagCallback onStartTag, void* user,
                   const StartTagOptions& options) {
    std::string clean;
    std::string_view text = utf8Html;
    if (std::memchr(text.data(), 0, text.size())) {
        clean = withoutNul(text);
        text = clean;
    }
    // A text of more than one chunk is read as limitForParser() hands it to the parser: where
    // the parser's calls end decides what it reads, and those ends fall in that text. (It is
    // not limited again: around the ends of chunks the parser may read tags where
    // limitForParser() saw none.)
    StartTagOptions readOptions = options;
    std::string limited;
    if (text.size() > kChunk) {
        text = limitForParser(text, limited, options.maxAttributes);
        readOptions.maxAttributes = std::numeric_limits<std::size_t>::max();
    }
    if (text.size() <= kChunk) {
        Reader reader(text, onStartTag, user, readOptions);
        if (reader.readWhole())
            return reader.sawElement();
        // Something follows the document's end: read again, playing the calls, and hand over
        // only what the first reading did not.
        Reader again(text, onStartTag, user, readOptions);
        again.mute(reader.elementsSeen());
        again.readInCalls();
        return again.sawElement();
    }
    Reader reader(text, onStartTag, user, readOptions);
    reader.readInCalls();
    return reader.sawElement();
}

} // namespace veltrane::engine
