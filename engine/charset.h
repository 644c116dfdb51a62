#pragma once

#include <string>
#include <string_view>

namespace veltrane::engine {

// The charset named in a Content-Type value ("text/html; charset=ISO-8859-1"), lower case;
// empty when none is named.
std::string charsetOfContentType(std::string_view contentType);

// The charset a document declares in its first bytes (<meta charset> or the http-equiv form);
// empty when none.
std::string charsetOfMetaTag(std::string_view document);

// True when the bytes are valid UTF-8.
bool isValidUtf8(std::string_view bytes);

// Decodes an HTML body to UTF-8: the charset of the Content-Type header, else of the meta tag,
// else UTF-8 when the bytes are valid UTF-8, else Windows-1252. A byte-order mark is dropped.
std::string decodeToUtf8(std::string_view body, std::string_view contentType);
// The same, taking the body's bytes themselves where they are the text (UTF-8 already): the
// body is then left empty, else as it was.
std::string decodeToUtf8(std::string&& body, std::string_view contentType);

} // namespace veltrane::engine
