/*
 * Pairs each libcurl and libxml2 handle type with a deleter that calls that library's own release
 * function, and names a std::unique_ptr type for each. Ownership therefore moves with the pointer,
 * the release runs once when the owner goes away, and a null handle releases nothing.
 */
#pragma once

// Owning wrappers for the C handles of libcurl and libxml2: every handle is released on every
// path, early returns included.

#include <curl/curl.h>
#include <libxml/HTMLparser.h>

#include <memory>

namespace veltrane::engine {

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
// Strings handed out by libcurl are released with curl_free, not with free or delete.
struct CurlStringDeleter {
    void operator()(char* s) const { curl_free(s); }
};
struct XmlDocDeleter {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct HtmlParserCtxtDeleter {
    void operator()(htmlParserCtxt* c) const { htmlFreeParserCtxt(c); }
};
// Strings handed out by libxml2 are released with xmlFree.
struct XmlCharDeleter {
    void operator()(xmlChar* s) const { xmlFree(s); }
};

using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlUrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocDeleter>;
using XmlString = std::unique_ptr<xmlChar, XmlCharDeleter>;
using HtmlParserContext = std::unique_ptr<htmlParserCtxt, HtmlParserCtxtDeleter>;

} // namespace veltrane::engine
