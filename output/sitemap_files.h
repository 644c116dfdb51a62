#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrane {

// What one sitemap file may hold under the Sitemaps protocol: 50,000 URLs and 52,428,800 bytes
// before any compression. Smaller figures serve the tests.
struct SitemapFileLimits {
    qsizetype maxUrls = 50000;
    qint64 maxBytes = 52428800;
};

struct XmlSitemapOptions {
    // Where the parts of a split sitemap will be served, ending in "/"; empty: the site root of
    // the first URL ("https://example.com/").
    QString baseUrl;
    // Parts are written gzip-compressed, named "...-N.xml.gz". A sitemap that fits one file is
    // written as the chosen file, uncompressed.
    bool gzipParts = false;
    // When valid, each <sitemap> of an index gets this <lastmod> (the time the parts were made).
    QDateTime indexLastModified;
    SitemapFileLimits limits;
};

// How many URLs each file of the XML sitemap of `urls` gets, in order: one entry when the whole
// sitemap fits one file, else one per part (never an empty part). `lastModified` runs parallel
// to the URLs as for xmlSitemapLines.
QList<qsizetype> sitemapPartCounts(const QStringList& urls, const QStringList& lastModified,
                                   const SitemapFileLimits& limits = {});

// The file of part `number` (from 1) beside the chosen file: "sitemap.xml" gives
// "sitemap-1.xml" (or "sitemap-1.xml.gz"); a name without ".xml" gets "-1.xml" appended.
QString sitemapPartPath(const QString& chosenPath, int number, bool gzip);

// "scheme://host[:port]/" of an http or https URL; empty for anything else.
QString siteRootOf(const QString& url);

// The base URL of the parts as the user typed it, checked: an absolute http or https URL
// without query or fragment, given a final "/" when it has none. Nothing, and `error` says
// why, when it is not one.
std::optional<QString> sitemapBaseUrl(const QString& typed, QString* error);

// The gzip (RFC 1952) form of `data`.
QByteArray gzipCompress(const QByteArray& data);

struct XmlSitemapResult {
    bool ok = false;
    QString error;     // which file failed and why, or what was wrong with the input
    QStringList files; // every file written: the chosen one first, then the parts
    int parts = 0;     // 0 when the sitemap fitted one file
};

// Writes the XML sitemap of `urls` to `chosenPath`: the urlset itself when it fits one file,
// otherwise a sitemap index there whose <loc>s are the base URL followed by the part file
// names, and the numbered parts beside it. Every file is written in full under a temporary name
// first; only when all were written are they put in place, the index last. A failure before
// that leaves every file as it was.
XmlSitemapResult saveXmlSitemap(const QString& chosenPath, const QStringList& urls,
                                const QStringList& lastModified,
                                const XmlSitemapOptions& options = {});

} // namespace veltrane
