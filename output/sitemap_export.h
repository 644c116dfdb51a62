#pragma once

#include <QString>
#include <QStringList>

namespace veltrane {

// The namespace of the Sitemaps protocol 0.9 and the W3C's XML Schema instance namespace.
inline constexpr char16_t kSitemapNamespace[] = u"http://www.sitemaps.org/schemas/sitemap/0.9";
inline constexpr char16_t kSchemaInstanceNamespace[] = u"http://www.w3.org/2001/XMLSchema-instance";

// The five characters XML and HTML reserve, as character references.
QString escapeMarkup(const QString& text);

// The lines of an XML sitemap of the URLs, in order, one <url> line each. `lastModified`,
// when given, runs parallel to the URLs: a non-empty entry becomes the URL's <lastmod>.
QStringList xmlSitemapLines(const QStringList& urls, const QStringList& lastModified = {});
// The line of one URL in an XML sitemap; an empty date gives no <lastmod>.
QString xmlSitemapUrlLine(const QString& url, const QString& lastModified = {});

// The lines of a sitemap index naming the sitemap files at `locations`, each with the
// <lastmod> `lastModified` when that is not empty.
QStringList xmlSitemapIndexLines(const QStringList& locations, const QString& lastModified = {});

// For each URL, the Last-Modified date its server sent, in the W3C form of <lastmod>, read from
// the page store; empty where none was sent (or the page was not crawled): never invented.
QStringList lastModifiedDates(const QStringList& urls, const QString& dataDir);

// The lines of an HTML page linking every URL, titled after the project.
QStringList htmlSitemapLines(const QString& title, const QStringList& urls);

} // namespace veltrane
