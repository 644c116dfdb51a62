#include "output/sitemap_export.h"

#include "crawl/page_store.h"
#include "engine/http_headers.h"

using namespace Qt::StringLiterals;

namespace veltrane {

QString escapeMarkup(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += u"&amp;"_s;
            break;
        case u'<':
            out += u"&lt;"_s;
            break;
        case u'>':
            out += u"&gt;"_s;
            break;
        case u'"':
            out += u"&quot;"_s;
            break;
        case u'\'':
            out += u"&apos;"_s;
            break;
        default:
            out += c;
        }
    }
    return out;
}

namespace {

// The opening lines of a sitemap or an index: the root element with the protocol's namespace
// and where its schema is.
QStringList openingLines(const QString& root, const QString& schemaFile) {
    const QString ns = QString::fromUtf16(kSitemapNamespace);
    return {
        u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"_s,
        u"<"_s + root + u" xmlns=\""_s + ns + u"\" "_s,
        u" xmlns:xsi=\""_s + QString::fromUtf16(kSchemaInstanceNamespace) + u"\" "_s,
        u" xsi:schemaLocation=\""_s + ns + u' ',
        u" "_s + ns + u'/' + schemaFile + u"\"> "_s,
    };
}

QString lastmodElement(const QString& date) {
    return date.isEmpty() ? QString() : u"<lastmod>"_s + escapeMarkup(date) + u"</lastmod>"_s;
}

} // namespace

QString xmlSitemapUrlLine(const QString& url, const QString& lastModified) {
    return u"<url><loc>"_s + escapeMarkup(url) + u"</loc>"_s + lastmodElement(lastModified) +
           u"</url>"_s;
}

QStringList xmlSitemapLines(const QStringList& urls, const QStringList& lastModified) {
    QStringList lines = openingLines(u"urlset"_s, u"sitemap.xsd"_s);
    lines.reserve(urls.size() + 6);
    for (qsizetype i = 0; i < urls.size(); ++i)
        lines.append(xmlSitemapUrlLine(urls[i], lastModified.value(i)));
    lines.append(u"</urlset>"_s);
    return lines;
}

QStringList xmlSitemapIndexLines(const QStringList& locations, const QString& lastModified) {
    QStringList lines = openingLines(u"sitemapindex"_s, u"siteindex.xsd"_s);
    for (const QString& loc : locations)
        lines.append(u"<sitemap><loc>"_s + escapeMarkup(loc) + u"</loc>"_s +
                     lastmodElement(lastModified) + u"</sitemap>"_s);
    lines.append(u"</sitemapindex>"_s);
    return lines;
}

QStringList lastModifiedDates(const QStringList& urls, const QString& dataDir) {
    QStringList dates;
    dates.reserve(urls.size());
    const PageStore::Reader pages(dataDir);
    for (const QString& url : urls) {
        const auto values = engine::headerValues(pages.meta(url).headerLines, "last-modified");
        // The last header counts, as for any header sent twice.
        dates.append(values.empty() ? QString()
                                    : QString::fromStdString(engine::w3cDateOfHttpDate(values.back())));
    }
    return dates;
}

QStringList htmlSitemapLines(const QString& title, const QStringList& urls) {
    QStringList lines = {u"<!doctype html>"_s, u"<html>"_s, u"<head>"_s,
                         u"<title>"_s + escapeMarkup(title) + u" -- Sitemap</title>"_s,
                         u"</head>"_s, u"<body>"_s};
    for (const QString& url : urls) {
        const QString e = escapeMarkup(url);
        lines.append(u"<a href=\""_s + e + u"\">"_s + e + u"</a><br />"_s);
    }
    lines.append(u"</body>"_s);
    return lines;
}

} // namespace veltrane
