#include "output/post_processor.h"

#include "crawl/page_store.h"
#include "engine/c_handles.h"
#include "engine/html_links.h"

#include <QFile>
#include <QSet>
#include <QUrl>

#include <cstring>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

using namespace veltrane::engine;

// Lower-cases A to Z only, as the comparisons of the rules do.
QString lowerAscii(const QString& s) {
    QString out = s;
    for (QChar& c : out)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return out;
}

#define VELTRANE_LOWER(attr)                                                                       \
    "translate(" attr ",'ABCDEFGHIJKLMNOPQRSTUVWXYZ','abcdefghijklmnopqrstuvwxyz')"

// Compiled once per process; libxml2's compiled expressions may be shared between threads.
struct Queries {
    xmlXPathCompExprPtr robots =
        xmlXPathCompile(BAD_CAST "//meta[" VELTRANE_LOWER("@name") "=\"robots\"]/@content");
    xmlXPathCompExprPtr googlebot =
        xmlXPathCompile(BAD_CAST "//meta[" VELTRANE_LOWER("@name") "=\"googlebot\"]/@content");
    xmlXPathCompExprPtr canonical =
        xmlXPathCompile(BAD_CAST "//link[" VELTRANE_LOWER("@rel") "=\"canonical\"]/@href");
    xmlXPathCompExprPtr base = xmlXPathCompile(BAD_CAST "(//base/@href)[1]");
};

const Queries& queries() {
    static const Queries q;
    return q;
}

// The values of the attribute nodes a query finds, in document order; none on any error.
QStringList attributeValues(xmlXPathContext* context, xmlXPathCompExprPtr query) {
    QStringList values;
    if (!query)
        return values;
    XmlXPathObject result(xmlXPathCompiledEval(query, context));
    if (!result || result->type != XPATH_NODESET || !result->nodesetval)
        return values;
    const xmlNodeSet* nodes = result->nodesetval;
    for (int i = 0; i < nodes->nodeNr; ++i) {
        XmlString text(xmlNodeGetContent(nodes->nodeTab[i]));
        values.append(text ? QString::fromUtf8(reinterpret_cast<const char*>(text.get()))
                           : QString());
    }
    return values;
}

bool anyContainsNoindex(const QStringList& values) {
    for (const QString& v : values)
        if (lowerAscii(v).contains(u"noindex"_s))
            return true;
    return false;
}

} // namespace

PageVerdict PostProcessor::readPage(const QString& htmlFile, const QString& url) {
    PageVerdict verdict;
    QFile file(htmlFile);
    if (!file.exists()) {
        verdict.kind = PageVerdict::Kind::NotFound;
        return verdict;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        verdict.kind = PageVerdict::Kind::NonHtml;
        return verdict;
    }
    const QByteArray bytes = file.readAll();
    // An empty file or one holding a NUL byte is no HTML page (PDFs and images are stored
    // empty).
    if (bytes.isEmpty() || std::memchr(bytes.constData(), 0, static_cast<size_t>(bytes.size()))) {
        verdict.kind = PageVerdict::Kind::NonHtml;
        return verdict;
    }
    initialiseHtmlParser();
    // Stored pages are UTF-8 whatever their meta tag says.
    XmlDoc doc(htmlReadMemory(bytes.constData(), static_cast<int>(bytes.size()), nullptr, "UTF-8",
                              HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                  HTML_PARSE_NONET | HTML_PARSE_COMPACT));
    if (!doc || !xmlDocGetRootElement(doc.get())) {
        verdict.kind = PageVerdict::Kind::NonHtml;
        return verdict;
    }
    XmlXPathContext context(xmlXPathNewContext(doc.get()));
    if (!context) {
        verdict.kind = PageVerdict::Kind::NonHtml;
        return verdict;
    }
    context->node = xmlDocGetRootElement(doc.get());
    const Queries& q = queries();
    verdict.robotsNoindex = anyContainsNoindex(attributeValues(context.get(), q.robots));
    verdict.googlebotNoindex = anyContainsNoindex(attributeValues(context.get(), q.googlebot));
    verdict.canonicals = attributeValues(context.get(), q.canonical);

    // Relative canonical links name a page as a browser would resolve them.
    QString base;
    bool baseRead = false;
    for (QString& href : verdict.canonicals) {
        const QUrl target(href.trimmed());
        if (href.isEmpty() || !target.isRelative())
            continue;
        if (!baseRead) {
            baseRead = true;
            const QStringList bases = attributeValues(context.get(), q.base);
            const QUrl page(url);
            base = bases.isEmpty() ? url
                                   : page.resolved(QUrl(bases.first().trimmed()))
                                         .toString(QUrl::FullyEncoded);
        }
        href = QUrl(base).resolved(target).toString(QUrl::FullyEncoded);
    }
    return verdict;
}

PostProcessResult PostProcessor::run(const QStringList& processedLinks, const QString& dataDir,
                                     const Callbacks& callbacks) const {
    PostProcessResult r;
    QSet<QString> noindex; // folded URLs on either noindex list
    const qsizetype count = processedLinks.size();
    for (qsizetype i = 0; i < count; ++i) {
        if (callbacks.beforePage && callbacks.beforePage(i, count)) {
            r.cancelled = true;
            break;
        }
        const QString& u = processedLinks[i];
        const PageVerdict v = readPage(PageStore::htmlFile(dataDir, u), u);
        if (v.kind == PageVerdict::Kind::NotFound) {
            r.notFound.append(u);
            continue;
        }
        if (v.kind == PageVerdict::Kind::NonHtml) {
            r.nonHTML.append(u);
            continue;
        }
        bool excluded = false;
        if (v.robotsNoindex) {
            r.robotsNoindex.append(u);
            noindex.insert(u.toCaseFolded());
            excluded = true;
        }
        if (v.googlebotNoindex) {
            r.googlebotNoindex.append(u);
            noindex.insert(u.toCaseFolded());
            excluded = true;
        }
        if (v.canonicals.size() > 1)
            r.multipleCanonical.append(u);
        if (v.canonicals.isEmpty() && !noindex.contains(u.toCaseFolded()))
            r.missingCanonical.append(u);
        const QString self = lowerAscii(u);
        for (const QString& h : v.canonicals) {
            if (lowerAscii(h) != self) {
                r.nonCanonical.append(u);
                r.canonicalRedirects.append(h);
                excluded = true;
                break;
            }
        }
        if (!excluded)
            r.finalSitemap.append(u);
    }

    // Orphan pass: canonical targets the crawl never reached still belong in the sitemap.
    QSet<QString> crawled;
    crawled.reserve(processedLinks.size());
    for (const QString& u : processedLinks)
        crawled.insert(u.toCaseFolded());
    for (qsizetype j = 0; j < r.canonicalRedirects.size(); ++j) {
        const QString& t = r.canonicalRedirects[j];
        if (crawled.contains(t.toCaseFolded()))
            continue;
        if (callbacks.log) {
            callbacks.log(QString());
            callbacks.log(u"BAD: Orphan Canonical: "_s + t);
            callbacks.log(u"     Canonical set in: "_s + r.nonCanonical[j]);
        }
        r.orphanCanonical.append(t);
        r.finalSitemap.append(t);
    }
    if (!r.orphanCanonical.isEmpty() && callbacks.log) {
        callbacks.log(u"!"_s);
        callbacks.log(
            u"! Bad Canonical Targets: there are pages that point to different \"canonical\" versions, but "_s);
        callbacks.log(
            u"! these canonical versions were not found while crawling the site. Add those as \"start pages\""_s);
        callbacks.log(u"! (see the \"orphan \"canonical\" tab) and re-run project..."_s);
        callbacks.log(u"!"_s);
    }
    return r;
}

} // namespace veltrane
