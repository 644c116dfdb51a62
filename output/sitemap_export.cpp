#include "output/sitemap_export.h"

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

QStringList xmlSitemapLines(const QStringList& urls) {
    const QString ns = QString::fromUtf16(kSitemapNamespace);
    QStringList lines = {
        u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"_s,
        u"<urlset xmlns=\""_s + ns + u"\" "_s,
        u" xmlns:xsi=\""_s + QString::fromUtf16(kSchemaInstanceNamespace) + u"\" "_s,
        u" xsi:schemaLocation=\""_s + ns + u' ',
        u" "_s + ns + u"/sitemap.xsd\"> "_s,
    };
    for (const QString& url : urls)
        lines.append(u"<url><loc>"_s + escapeMarkup(url) + u"</loc></url>"_s);
    lines.append(u"</urlset>"_s);
    return lines;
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
