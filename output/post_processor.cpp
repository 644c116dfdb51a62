#include "output/post_processor.h"

#include "crawl/page_store.h"
#include "engine/html_links.h"
#include "engine/http_headers.h"
#include "engine/text.h"
#include "engine/url.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

QString fromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

} // namespace

PageVerdict PostProcessor::readPage(const QString& htmlFile, const QString& url,
                                    const PageMeta& meta, bool factsDescribeFile) {
    PageVerdict verdict;
    const QFileInfo info(htmlFile);
    if (!info.exists()) {
        verdict.kind = PageVerdict::Kind::NotFound;
        return verdict;
    }
    const std::string page = url.toStdString();
    PageFacts facts;
    if (factsDescribeFile && meta.facts && meta.textSize == info.size()) {
        // Read while the crawl found the page's links, from the text stored here.
        facts = *meta.facts;
    } else {
        QFile file(htmlFile);
        if (!file.open(QIODevice::ReadOnly)) {
            verdict.kind = PageVerdict::Kind::NonHtml;
            return verdict;
        }
        const QByteArray bytes = file.readAll();
        const std::string_view text(bytes.constData(), size_t(bytes.size()));
        // Files that are no HTML pages are stored empty; a binary file in a store (served as
        // HTML, or kept by an older version) is judged as the crawler judges it. A NUL byte
        // alone does not make a page binary: its links were followed as a browser reads it.
        if (text.empty() || looksBinary(text)) {
            verdict.kind = PageVerdict::Kind::NonHtml;
            return verdict;
        }
        // Stored pages are UTF-8 whatever their meta tag says.
        facts = readPageFacts(text, page);
    }
    return verdictOf(facts, meta, url);
}

PageVerdict PostProcessor::verdictOf(const PageFacts& facts, const PageMeta& meta,
                                     const QString& url) {
    PageVerdict verdict;
    if (!facts.html) {
        verdict.kind = PageVerdict::Kind::NonHtml;
        return verdict;
    }
    const std::string page = url.toStdString();
    verdict.robotsNoindex = facts.robotsNoindex;
    verdict.googlebotNoindex = facts.googlebotNoindex;

    // The answer's headers: X-Robots-Tag as the robots meta tags, Link canonicals (resolved
    // against the page URL: a header knows no base href) before those of the page.
    const RobotsHeaderVerdict robots =
        readRobotsHeaders(headerValues(meta.headerLines, "x-robots-tag"));
    verdict.robotsNoindex |= robots.noindex;
    verdict.googlebotNoindex |= robots.googlebotNoindex;
    for (const std::string& target : canonicalLinkTargets(headerValues(meta.headerLines, "link"))) {
        if (target.find_first_not_of(" \t\r\n\f") == std::string::npos)
            verdict.canonicals.append(fromUtf8(canonicalUrl(page)));
        else if (auto resolved = resolveUrl(page, target))
            verdict.canonicals.append(fromUtf8(*resolved));
    }

    // A tag naming the target a Link header named already is the same canonical, not a second.
    QStringList fromHeaders = verdict.canonicals;
    for (const std::string& target : facts.canonicals) {
        const QString t = fromUtf8(target);
        if (!fromHeaders.removeOne(t))
            verdict.canonicals.append(t);
    }
    return verdict;
}

PostProcessResult PostProcessor::run(const QStringList& processedLinks, const QString& dataDir,
                                     const Callbacks& callbacks) const {
    PostProcessResult r;
    QSet<QString> noindex; // folded URLs on either noindex list
    const PageStore::Reader pages(dataDir);
    bool readStore = false;
    const qsizetype count = processedLinks.size();
    for (qsizetype i = 0; i < count; ++i) {
        if (callbacks.beforePage && callbacks.beforePage(i, count)) {
            r.cancelled = true;
            break;
        }
        const QString& u = processedLinks[i];
        std::optional<PageVerdict> kept =
            callbacks.storedVerdict ? callbacks.storedVerdict(u) : std::nullopt;
        if (!kept) {
            // A page the renderer built is judged as a browser shows it (a noindex or
            // canonical set by a script counts).
            const QString rendered = PageStore::renderedHtmlFile(dataDir, u);
            const bool wasRendered = QFileInfo::exists(rendered);
            kept = readPage(wasRendered ? rendered : PageStore::htmlFile(dataDir, u), u,
                            pages.meta(u), !wasRendered);
            readStore = true;
        }
        const PageVerdict& v = *kept;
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
        const QString self = lowerAscii(QString::fromStdString(canonicalUrl(u.toStdString())));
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
    if (readStore && callbacks.log && !pages.error().isEmpty())
        callbacks.log(u">>> The answers' headers kept with the pages could not all be read ("_s +
                      pages.error() + u"): X-Robots-Tag and Link headers of some pages did not count."_s);

    // Orphan pass: canonical targets the crawl never reached still belong in the sitemap, once
    // each, and only when they are on the site: a sitemap lists the URLs of its own site.
    // Only the targets are indexed, not every crawled page: a million pages would cost a
    // hash set of a million entries here, at the end of the run, when memory peaks.
    const auto hostOf = [](QStringView url) {
        const qsizetype scheme = url.indexOf(u"://");
        if (scheme < 0)
            return QStringView();
        qsizetype end = scheme + 3;
        while (end < url.size() && url[end] != u'/' && url[end] != u'?' && url[end] != u'#')
            ++end;
        return url.mid(scheme + 3, end - scheme - 3);
    };
    QSet<QString> targets;
    for (const QString& t : std::as_const(r.canonicalRedirects))
        targets.insert(t.toCaseFolded());
    QSet<QString> crawled; // the targets the crawl fetched
    QSet<QString> sites;
    if (!targets.isEmpty()) {
        for (const QString& u : processedLinks) {
            QString folded = u.toCaseFolded();
            if (targets.contains(folded))
                crawled.insert(std::move(folded));
        }
        // The sites matter only for targets the crawl did not fetch.
        if (crawled.size() < targets.size()) {
            std::optional<QStringView> last; // pages of one site come in runs
            for (const QString& u : processedLinks) {
                const QStringView host = hostOf(u);
                if (!last || host != *last)
                    sites.insert(host.toString());
                last = host;
            }
        }
    }
    QSet<QString> added;
    for (qsizetype j = 0; j < r.canonicalRedirects.size(); ++j) {
        const QString& t = r.canonicalRedirects[j];
        if (crawled.contains(t.toCaseFolded()))
            continue;
        if (!sites.contains(hostOf(t).toString()))
            continue;
        if (callbacks.log) {
            callbacks.log(QString());
            callbacks.log(u"BAD: Orphan Canonical: "_s + t);
            callbacks.log(u"     Canonical set in: "_s + r.nonCanonical[j]);
        }
        r.orphanCanonical.append(t);
        // A target the crawl asked for and found broken, redirecting or refused is no page a
        // search engine may list.
        const QString unfit = callbacks.crawlVerdict ? callbacks.crawlVerdict(t) : QString();
        if (!unfit.isEmpty()) {
            if (callbacks.log)
                callbacks.log(u"     Not added to the sitemap: the crawl found it "_s + unfit);
            continue;
        }
        if (!added.contains(t.toCaseFolded())) {
            added.insert(t.toCaseFolded());
            r.finalSitemap.append(t);
        }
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
