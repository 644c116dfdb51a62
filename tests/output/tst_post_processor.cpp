/*
 * Runs PostProcessor over pages written into a temporary page store and checks how each processed
 * URL is sorted: not found, non-HTML, robots or googlebot noindex, non-canonical, multiple or
 * missing canonical. Canonical targets that were never crawled become orphans, which are appended
 * to the final sitemap. Store records URLs in processing order and writes pages through PageStore,
 * as HTML, with header lines, or as raw bytes; its run method wires the log and cancel callbacks.
 * Later tests call readPage directly to show that facts kept by extractLinks at crawl time give
 * the same verdicts as reading the stored page, and that those facts are ignored once the stored
 * text differs or a rendered page exists.
 */
#include "crawl/page_store.h"
#include "engine/html_links.h"
#include "output/post_processor.h"
#include "tests/support/project_fixture.h"
#include "tests/support/test_main.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace veltrane;
using namespace veltrane::test;

namespace {

const QString site = u"https://a.com"_s;

// A page store with the given pages; a null html leaves the page out of the store.
struct Store {
    QTemporaryDir dir;
    // URLs in the order run hands them to PostProcessor; each add call appends one, whether or not
    // a file is written.
    QStringList processed;

    void add(const QString& path, const QString& html) {
        const QString url = site + path;
        processed.append(url);
        // With a null html only the URL is recorded, so the page is absent from the store and ends
        // up on notFound.
        if (!html.isNull())
            QVERIFY(PageStore::savePage(dir.path(), url, html, nullptr));
    }
    // The header lines go into a PageMeta with status 200 and are stored with the page, so headers
    // such as X-Robots-Tag and Link take part in the verdict.
    void addWithHeaders(const QString& path, const QString& html, const QStringList& headers) {
        const QString url = site + path;
        processed.append(url);
        PageMeta meta;
        meta.status = u"200"_s;
        for (const QString& h : headers)
            meta.headerLines.push_back(h.toStdString());
        QVERIFY(PageStore::savePage(dir.path(), url, QByteArrayView(html.toUtf8()), nullptr, meta));
    }
    // The bytes are written straight to the page's HTML file path, bypassing savePage, so that
    // empty or binary bodies can be stored.
    void addRaw(const QString& path, const QByteArray& bytes) {
        const QString url = site + path;
        processed.append(url);
        writeFile(PageStore::htmlFile(dir.path(), url), bytes);
    }
    PostProcessResult run(QStringList* log = nullptr, int cancelAt = -1) {
        PostProcessor::Callbacks cb;
        cb.log = [log](const QString& line) {
            if (log)
                log->append(line);
        };
        // Returning true from beforePage cancels before page i. The default -1 matches no index,
        // so the run goes to the end.
        cb.beforePage = [cancelAt](qsizetype i, qsizetype) { return i == cancelAt; };
        return PostProcessor().run(processed, dir.path(), cb);
    }
};

// These helpers build head markup and put values in as given, without escaping, so a test can pass
// any href text.
QString meta(const QString& name, const QString& content) {
    return u"<meta name=\""_s + name + u"\" content=\""_s + content + u"\">"_s;
}
QString canonical(const QString& href) {
    return u"<link rel=\"canonical\" href=\""_s + href + u"\">"_s;
}
QString page(const QString& head) {
    return u"<html><head>"_s + head + u"</head><body><p>x</p></body></html>"_s;
}

QStringList urls(std::initializer_list<const char16_t*> paths) {
    QStringList l;
    for (const char16_t* p : paths)
        l.append(site + QString::fromUtf16(p));
    return l;
}

} // namespace

class PostProcessorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void classifiesPages() {
        Store s;
        s.add(u"/plain"_s, page(canonical(site + u"/plain"_s)));
        // Noindex is found in a comma-separated value regardless of case.
        s.add(u"/noindex-follow"_s, page(meta(u"robots"_s, u"NoIndex,Follow"_s)));
        // A robots value of "none" does not put the page on robotsNoindex, so /none stays on the
        // final list.
        s.add(u"/none"_s, page(meta(u"robots"_s, u"none"_s) + canonical(site + u"/none"_s)));
        s.add(u"/capital"_s, page(meta(u"Robots"_s, u"noindex"_s)));
        s.add(u"/googlebot"_s, page(meta(u"googlebot"_s, u"noindex"_s)));
        s.add(u"/both"_s, page(meta(u"robots"_s, u"noindex"_s) + meta(u"googlebot"_s, u"noindex"_s)));
        // This canonical differs from the page URL only in letter case, and the page still counts
        // as naming itself.
        s.add(u"/Case"_s, page(canonical(u"HTTPS://A.COM/case"_s)));
        // A trailing slash makes a different URL: /slash is non-canonical, and /slash/, never
        // crawled, becomes an orphan.
        s.add(u"/slash"_s, page(canonical(site + u"/slash/"_s)));
        // Upper-case tag and attribute names still count, and the root-relative href resolves to
        // the page itself.
        s.add(u"/rel-self"_s, page(u"<LINK REL=\"Canonical\" HREF=\"/rel-self\">"_s));
        s.add(u"/rel-other"_s, page(canonical(u"other"_s)));
        // Two different canonicals put the page on both multipleCanonical and nonCanonical, and
        // /two-b, the later one, is recorded as the target.
        s.add(u"/two"_s, page(canonical(site + u"/two"_s) + canonical(site + u"/two-b"_s)));
        // Two identical canonicals still count as multiple, but the page is kept.
        s.add(u"/two-same"_s, page(canonical(site + u"/two-same"_s) + canonical(site + u"/two-same"_s)));
        s.add(u"/missing-file"_s, QString());
        s.addRaw(u"/empty"_s, QByteArray());
        s.addRaw(u"/binary"_s, QByteArray("%PDF\0\x01\x02", 7));
        // A noindex page with another canonical goes on both lists, and its target /elsewhere
        // still becomes an orphan.
        s.add(u"/noindex-canon"_s, page(meta(u"robots"_s, u"noindex"_s) + canonical(site + u"/elsewhere"_s)));
        QStringList log;
        const PostProcessResult r = s.run(&log);

        QCOMPARE(r.notFound, urls({u"/missing-file"}));
        QCOMPARE(r.nonHTML, urls({u"/empty", u"/binary"}));
        QCOMPARE(r.robotsNoindex, urls({u"/noindex-follow", u"/capital", u"/both", u"/noindex-canon"}));
        QCOMPARE(r.googlebotNoindex, urls({u"/googlebot", u"/both"}));
        QCOMPARE(r.nonCanonical, urls({u"/slash", u"/rel-other", u"/two", u"/noindex-canon"}));
        QCOMPARE(r.canonicalRedirects,
                 urls({u"/slash/", u"/other", u"/two-b", u"/elsewhere"}));
        QCOMPARE(r.multipleCanonical, urls({u"/two", u"/two-same"}));
        QCOMPARE(r.missingCanonical, urls({}));
        QCOMPARE(r.orphanCanonical, urls({u"/slash/", u"/other", u"/two-b", u"/elsewhere"}));
        // Kept pages come first in processing order, then orphan targets in the order they were
        // found.
        QCOMPARE(r.finalSitemap,
                 urls({u"/plain", u"/none", u"/Case", u"/rel-self", u"/two-same", u"/slash/",
                       u"/other", u"/two-b", u"/elsewhere"}));
        // The sum is 1 not found + 2 non-HTML + 4 robots + 2 googlebot + 4 non-canonical = 13.
        // Only 11 distinct pages are removed, so removedCount adds list entries: /both and
        // /noindex-canon each count twice.
        QCOMPARE(r.removedCount(), 1 + 2 + 4 + 2 + 4);
        // Each orphan's log entry starts with a blank line, then the BAD line naming the target,
        // then an indented line naming the page that set it.
        QCOMPARE(log.mid(0, 3), (QStringList{QString(), u"BAD: Orphan Canonical: "_s + site + u"/slash/"_s,
                                             u"     Canonical set in: "_s + site + u"/slash"_s}));
        // Here the log ends with a five-line block explaining the orphan targets.
        QCOMPARE(log.mid(log.size() - 5),
                 (QStringList{u"!"_s,
                              u"! Bad Canonical Targets: there are pages that point to different \"canonical\" versions, but "_s,
                              u"! these canonical versions were not found while crawling the site. Add those as \"start pages\""_s,
                              u"! (see the \"orphan \"canonical\" tab) and re-run project..."_s,
                              u"!"_s}));
    }

    // A stored page is judged as the crawler judged it: a NUL byte leaves an HTML page HTML,
    // a binary file stays non-HTML (older stores kept some).
    void nulByteAndBinaryStoredBodies() {
        Store s;
        // Passing the length 91 makes QByteArray keep the bytes past the embedded NUL; built from
        // the char pointer alone it would stop at the NUL.
        s.addRaw(u"/nul"_s, QByteArray("<html><head><link rel=\"canonical\" href=\"https://a.com/nul\">"
                                       "</head><body>a\0b</body></html>\r\n", 91));
        s.addRaw(u"/pdf"_s, QByteArray("%PDF-1.4\r\n1 0 obj <</Type /Catalog>> endobj\r\n"));
        s.addRaw(u"/png"_s, QByteArray("\xE2\x80\xB0PNG\r\n\x1A\n\0\0\0\rIHDR", 18));
        QString many;
        // With 300 attributes ahead of content, the noindex value lies beyond what the reader
        // looks at.
        for (int i = 0; i < 300; ++i)
            many += u" a"_s + QString::number(i);
        s.add(u"/many"_s, page(u"<meta name=\"robots\""_s + many + u" content=\"noindex\">"_s +
                               canonical(site + u"/many"_s)));
        const PostProcessResult r = s.run();
        QCOMPARE(r.nonHTML, urls({u"/pdf", u"/png"}));
        QVERIFY(r.robotsNoindex.isEmpty()); // past the attributes that are read
        QVERIFY(r.missingCanonical.isEmpty());
        // /nul is kept despite its NUL byte, and /many despite a noindex the reader never reaches.
        QCOMPARE(r.finalSitemap, urls({u"/nul", u"/many"}));
    }

    void missingCanonicalSkipsNoindexPages() {
        Store s;
        // With no canonical and no noindex, the page goes on missingCanonical but stays on the
        // final list.
        s.add(u"/no-canonical"_s, page(QString()));
        // This page has no canonical either, but as a noindex page it is left off
        // missingCanonical.
        s.add(u"/noindex"_s, page(meta(u"googlebot"_s, u"NOINDEX"_s)));
        const PostProcessResult r = s.run();
        QCOMPARE(r.missingCanonical, urls({u"/no-canonical"}));
        QCOMPARE(r.finalSitemap, urls({u"/no-canonical"}));
    }

    void crawledCanonicalTargetIsNoOrphan() {
        Store s;
        // /B matches the crawled /b regardless of case, so no orphan arises and /b is listed only
        // once.
        s.add(u"/a"_s, page(canonical(site + u"/B"_s)));
        s.add(u"/b"_s, page(canonical(site + u"/b"_s)));
        const PostProcessResult r = s.run();
        QCOMPARE(r.nonCanonical, urls({u"/a"}));
        QVERIFY(r.orphanCanonical.isEmpty());
        QCOMPARE(r.finalSitemap, urls({u"/b"}));
    }

    void threePagesNamingOneUncrawledTarget() {
        Store s;
        for (const QString& p : {u"/1"_s, u"/2"_s, u"/3"_s})
            s.add(p, page(canonical(site + u"/target"_s)));
        QStringList log;
        const PostProcessResult r = s.run(&log);
        // One orphan line and log block per naming page, but the sitemap lists the URL once.
        QCOMPARE(r.orphanCanonical, urls({u"/target", u"/target", u"/target"}));
        QCOMPARE(r.finalSitemap, urls({u"/target"}));
        QCOMPARE(log.filter(u"BAD: Orphan Canonical: "_s).size(), 3);
    }

    // How a canonical href is read: resolved, put in canonical form, invalid ones ignored.
    void canonicalTargets_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("links");
        QTest::addColumn<QString>("verdict"); // final, missing, nonCanonical, multiple
        QTest::addColumn<QString>("target");  // recorded on canonicalRedirects
        QTest::addColumn<bool>("orphan");
        QTest::newRow("file URL is ignored") << u"/p"_s << canonical(u"file:///usr/share/doc/p.html"_s) << u"missing"_s << QString() << false;
        QTest::newRow("javascript URL is ignored") << u"/p"_s << canonical(u"javascript:void(0)"_s) << u"missing"_s << QString() << false;
        // An empty or blank href resolves to the page's own URL, so the page names itself.
        QTest::newRow("empty href names the page") << u"/p"_s << canonical(QString()) << u"final"_s << QString() << false;
        QTest::newRow("blank href names the page") << u"/p"_s << canonical(u"  "_s) << u"final"_s << QString() << false;
        // Raw non-ASCII text, lower-case escapes and escaped unreserved characters are all
        // normalised before comparing, so each of these rows names its own page.
        QTest::newRow("raw non-ASCII self") << u"/caf%C3%A9"_s << canonical(u"/caf\u00e9"_s) << u"final"_s << QString() << false;
        QTest::newRow("lower-case escapes self") << u"/caf%C3%A9"_s << canonical(u"https://a.com/caf%c3%a9"_s) << u"final"_s << QString() << false;
        // The default port, the case of scheme and host, and the fragment do not keep the page
        // from naming itself.
        QTest::newRow("default port and host case") << u"/p"_s << canonical(u"HTTPS://A.com:443/p#top"_s) << u"final"_s << QString() << false;
        QTest::newRow("escaped unreserved self") << u"/p-1"_s << canonical(u"/p%2D1"_s) << u"final"_s << QString() << false;
        // A target on another host makes the page non-canonical but never becomes an orphan, so it
        // cannot reach the sitemap.
        QTest::newRow("other host excludes, no orphan") << u"/p"_s << canonical(u"https://other.com/p"_s) << u"nonCanonical"_s << u"https://other.com/p"_s << false;
        QTest::newRow("target recorded in canonical form") << u"/p"_s << canonical(u"/Q/../r%7e"_s) << u"nonCanonical"_s << u"https://a.com/r~"_s << true;
        // The file: href is dropped, which leaves exactly one canonical.
        QTest::newRow("invalid beside valid is no second") << u"/p"_s << canonical(u"file:///x"_s) + canonical(u"/p"_s) << u"final"_s << QString() << false;
        QTest::newRow("two valid") << u"/p"_s << canonical(u"/p"_s) + canonical(u"https://a.com/p"_s) << u"multiple"_s << QString() << false;
    }
    void canonicalTargets() {
        QFETCH(QString, path);
        QFETCH(QString, links);
        QFETCH(QString, verdict);
        QFETCH(QString, target);
        QFETCH(bool, orphan);
        Store s;
        s.add(path, page(links));
        const PostProcessResult r = s.run();
        // Each result list must hold this page exactly when the row's verdict names that list.
        const QStringList self = {site + path};
        QCOMPARE(r.missingCanonical, verdict == u"missing"_s ? self : QStringList());
        QCOMPARE(r.multipleCanonical, verdict == u"multiple"_s ? self : QStringList());
        QCOMPARE(r.nonCanonical, verdict == u"nonCanonical"_s ? self : QStringList());
        QCOMPARE(r.canonicalRedirects, target.isEmpty() ? QStringList() : QStringList{target});
        QCOMPARE(r.orphanCanonical, orphan ? QStringList{target} : QStringList());
        // The final list holds the page unless it is non-canonical, followed by the orphan target
        // if there is one.
        QStringList final = verdict == u"nonCanonical"_s ? QStringList() : self;
        if (orphan)
            final.append(target);
        QCOMPARE(r.finalSitemap, final);
        // No row may let a URL from another site onto the final list.
        for (const QString& u : r.finalSitemap)
            QVERIFY(u.startsWith(u"https://a.com/"_s));
    }

    void relativeCanonicalUsesBaseHref() {
        Store s;
        s.add(u"/dir/page"_s,
              u"<html><head><base href=\"https://a.com/other/\">"_s + canonical(u"page"_s) + u"</head></html>"_s);
        const PostProcessResult r = s.run();
        QCOMPARE(r.canonicalRedirects, urls({u"/other/page"}));
    }

    void nonAsciiCanonicalComparesAsUtf8() {
        Store s;
        // The page says Latin-1, but the store holds UTF-8.
        s.add(u"/caf\u00e9"_s, u"<meta charset=\"iso-8859-1\">"_s + canonical(site + u"/caf\u00e9"_s));
        const PostProcessResult r = s.run();
        QCOMPARE(r.finalSitemap, urls({u"/caf\u00e9"}));
        QVERIFY(r.nonCanonical.isEmpty());
    }

    void cancelLeavesRestOnNoList() {
        Store s;
        for (const QString& p : {u"/1"_s, u"/2"_s, u"/3"_s})
            s.add(p, page(canonical(site + p)));
        s.add(u"/4"_s, page(canonical(site + u"/orphan"_s)));
        // The order becomes /4, /1, /2, /3. Cancelling at index 2 stops before /2, so only /4 and
        // /1 are judged.
        s.processed.move(3, 0); // the orphan-naming page first
        const PostProcessResult r = s.run(nullptr, 2);
        QVERIFY(r.cancelled);
        // /2 and /3 land on no list, yet the orphan named by /4 is still appended.
        QCOMPARE(r.finalSitemap, urls({u"/1", u"/orphan"}));
        QCOMPARE(r.orphanCanonical, urls({u"/orphan"}));
    }

    // Pages stored before answers were kept have no record: they read from their HTML alone,
    // beside pages whose headers count, and beside pages of a store of an earlier version,
    // which kept the headers in a .meta file beside the page.
    void storeWithAndWithoutMetaFiles() {
        Store s;
        s.add(u"/old-noindex"_s, page(meta(u"robots"_s, u"noindex"_s)));
        s.add(u"/old-plain"_s, page(canonical(u""_s)));
        // The target /old-plain was crawled, so this names no orphan.
        s.add(u"/old-other"_s, page(canonical(u"/old-plain"_s)));
        s.addWithHeaders(u"/new-noindex"_s, page(canonical(u""_s)), {u"X-Robots-Tag: noindex"_s});
        s.addWithHeaders(u"/new-plain"_s, page(canonical(u""_s)), {u"Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT"_s});
        // A header canonical is resolved against the page URL: a header knows no <base href>.
        s.addWithHeaders(u"/dir/new-link"_s, page(u"<base href=\"https://a.com/elsewhere/\">"_s),
                         {u"Link: <x>; rel=\"canonical\""_s});
        // An empty .meta file, as a crash could leave: no headers.
        s.add(u"/empty-meta"_s, page(canonical(u""_s)));
        writeFile(PageStore::metaFile(s.dir.path(), site + u"/empty-meta"_s), QByteArray());
        s.add(u"/meta-file-noindex"_s, page(canonical(u""_s)));
        // Lower-case header names in a .meta file still count.
        writeFile(PageStore::metaFile(s.dir.path(), site + u"/meta-file-noindex"_s),
                  "status: 200\r\nx-robots-tag: noindex\r\n");
        const PostProcessResult r = s.run();
        QCOMPARE(r.robotsNoindex, urls({u"/old-noindex", u"/new-noindex", u"/meta-file-noindex"}));
        QCOMPARE(r.nonCanonical, urls({u"/old-other", u"/dir/new-link"}));
        QCOMPARE(r.canonicalRedirects, urls({u"/old-plain", u"/dir/x"}));
        // /new-noindex is left off despite its self canonical, and the uncrawled header target
        // /dir/x is appended as an orphan.
        QCOMPARE(r.finalSitemap, urls({u"/old-plain", u"/new-plain", u"/empty-meta", u"/dir/x"}));
        QVERIFY(r.missingCanonical.isEmpty());
    }

    // A Link header and a tag naming the same page are one canonical; two different ones, or
    // two tags, are still more than one.
    void headerAndTagCanonicals_data() {
        QTest::addColumn<QString>("head");
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<bool>("multiple");
        QTest::newRow("same target") << canonical(u"/p"_s) << QStringList{u"Link: <https://a.com/p>; rel=\"canonical\""_s} << false;
        QTest::newRow("same target, relative header") << canonical(u"https://a.com/p"_s) << QStringList{u"Link: </p>; rel=canonical"_s} << false;
        QTest::newRow("header, then two tags") << canonical(u"/p"_s) + canonical(u"/p"_s) << QStringList{u"Link: </p>; rel=canonical"_s} << true;
        QTest::newRow("different targets") << canonical(u"/p"_s) << QStringList{u"Link: </q>; rel=canonical"_s} << true;
    }
    void headerAndTagCanonicals() {
        QFETCH(QString, head);
        QFETCH(QStringList, headers);
        QFETCH(bool, multiple);
        Store s;
        s.addWithHeaders(u"/p"_s, page(head), headers);
        const PostProcessResult r = s.run();
        QCOMPARE(r.multipleCanonical.size(), multiple ? 1 : 0);
    }

    // An orphan canonical target that the crawl asked for and found unfit stays on the orphan
    // list, off the final list, and the log says why.
    void orphanTheCrawlFoundUnfitIsNotListed() {
        Store s;
        s.add(u"/a"_s, page(canonical(u"/gone"_s)));
        s.add(u"/b"_s, page(canonical(u"/fine"_s)));
        PostProcessor::Callbacks cb;
        QStringList log;
        cb.log = [&](const QString& line) { log.append(line); };
        // The callback returns an empty string for a target the crawl found fit and a reason
        // otherwise; the reason is written to the log.
        cb.crawlVerdict = [](const QString& url) {
            return url == site + u"/gone"_s ? u"broken (404)"_s : QString();
        };
        const PostProcessResult r = PostProcessor().run(s.processed, s.dir.path(), cb);
        QCOMPARE(r.orphanCanonical, urls({u"/gone", u"/fine"}));
        QCOMPARE(r.finalSitemap, urls({u"/fine"}));
        QVERIFY(log.contains(u"     Not added to the sitemap: the crawl found it broken (404)"_s));
    }

    // Facts read while the crawl found a page's links give the verdicts a reading of the
    // stored page gives, headers included; where a value they come from holds a line break
    // (stored in another form) the crawler keeps none and the stored page is read.
    void factsKeptAtCrawlGiveTheSameVerdicts_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<bool>("factsKept");
        const auto p = [](const QString& head) { return page(head).toUtf8(); };
        QTest::newRow("self canonical") << p(canonical(site + u"/p"_s)) << QStringList() << true;
        QTest::newRow("no canonical") << p(QString()) << QStringList() << true;
        QTest::newRow("robots noindex") << p(meta(u"ROBOTS"_s, u"NoIndex"_s)) << QStringList() << true;
        QTest::newRow("googlebot noindex") << p(meta(u"googlebot"_s, u"noindex"_s) + canonical(u"/p"_s)) << QStringList() << true;
        QTest::newRow("other canonical, base href") << p(u"<base href=\"/dir/\">"_s + canonical(u"q"_s)) << QStringList() << true;
        QTest::newRow("empty href") << p(canonical(QString())) << QStringList() << true;
        QTest::newRow("invalid and valid") << p(canonical(u"file:///x"_s) + canonical(u"/r"_s)) << QStringList() << true;
        QTest::newRow("two tags") << p(canonical(u"/p"_s) + canonical(u"/q"_s)) << QStringList() << true;
        QTest::newRow("X-Robots-Tag noindex") << p(canonical(u"/p"_s)) << QStringList{u"X-Robots-Tag: noindex"_s} << true;
        QTest::newRow("X-Robots-Tag googlebot") << p(canonical(u"/p"_s)) << QStringList{u"X-Robots-Tag: googlebot: noindex"_s} << true;
        QTest::newRow("header canonical and the same tag") << p(canonical(u"/q"_s)) << QStringList{u"Link: </q>; rel=canonical"_s} << true;
        QTest::newRow("header canonical, other tag") << p(canonical(u"/p"_s)) << QStringList{u"Link: </q>; rel=canonical"_s} << true;
        QTest::newRow("not HTML (stored empty)") << QByteArray() << QStringList{u"X-Robots-Tag: noindex"_s} << true;
        QTest::newRow("text without markup") << QByteArray("just text\n") << QStringList() << true;
        QTest::newRow("CR LF and lone CR lines") << QByteArray("<html>\r\n<head>\r<link rel=canonical href=/q>\n</head></html>") << QStringList() << true;
        QTest::newRow("line break in a canonical href") << QByteArray("<link rel=canonical href=\"/q\nr\"><p>x") << QStringList() << false;
        QTest::newRow("line break in robots content") << QByteArray("<meta name=robots content=\"x,\r\nnoindex\"><p>x") << QStringList() << false;
    }
    void factsKeptAtCrawlGiveTheSameVerdicts() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, headers);
        QFETCH(bool, factsKept);
        const QString url = site + u"/p"_s;
        PageMeta meta;
        meta.status = u"200"_s;
        for (const QString& h : headers)
            meta.headerLines.push_back(h.toStdString());
        // The same page goes into two stores. The store named without keeps no facts, so its
        // verdict comes from reading the HTML, and the store with facts must match it.
        QTemporaryDir without, with;
        QVERIFY(PageStore::savePage(without.path(), url, text, nullptr, meta));
        const engine::PageLinks read = engine::extractLinks(text.toStdString(), url.toStdString());
        // extractLinks reports whether its facts can stand for the stored text, and the facts are
        // kept only then.
        QCOMPARE(read.factsMatchStoredText, factsKept);
        if (read.factsMatchStoredText)
            meta.facts = read.facts;
        QVERIFY(PageStore::savePage(with.path(), url, text, nullptr, meta));
        // The reloaded record has facts exactly when they were saved.
        QCOMPARE(PageStore::storedMeta(with.path(), url).facts.has_value(), factsKept);

        const auto verdict = [&url](const QTemporaryDir& dir) {
            return PostProcessor::readPage(PageStore::htmlFile(dir.path(), url), url,
                                           PageStore::storedMeta(dir.path(), url));
        };
        const PageVerdict a = verdict(without), b = verdict(with);
        // The kind, both noindex flags and the canonical list must agree between the two readings.
        QCOMPARE(int(b.kind), int(a.kind));
        QCOMPARE(b.robotsNoindex, a.robotsNoindex);
        QCOMPARE(b.googlebotNoindex, a.googlebotNoindex);
        QCOMPARE(b.canonicals, a.canonicals);
    }

    // Facts are read in place of the page only while the page is the one they were read from.
    void factsOfAnotherTextAreNotUsed() {
        QTemporaryDir dir;
        const QString url = site + u"/p"_s;
        PageMeta meta;
        meta.facts = engine::PageFacts{true, true, false, {}};
        QVERIFY(PageStore::savePage(dir.path(), url, QByteArrayView("<p>x</p>"), nullptr, meta));
        const QString html = PageStore::htmlFile(dir.path(), url);
        const PageMeta kept = PageStore::storedMeta(dir.path(), url);
        QVERIFY(PostProcessor::readPage(html, url, kept).robotsNoindex); // the facts say so
        // After the stored HTML is replaced with other text, the kept facts no longer apply and
        // the file itself is read: it has no noindex, and its canonical is /q.
        writeFile(html, page(canonical(u"/q"_s)).toUtf8() + "\r\n");
        const PageVerdict v = PostProcessor::readPage(html, url, kept);
        QVERIFY(!v.robotsNoindex);
        QCOMPARE(v.canonicals, urls({u"/q"}));
    }

    // A page the renderer built is judged from its rendered HTML, never from the facts kept
    // of the page as served, even where both files are of one size.
    void renderedPageIsReadNotItsFacts() {
        Store s;
        const QString url = site + u"/p"_s;
        s.processed.append(url);
        // "xxxxxxx" and "noindex" are both seven characters long, so the served and rendered pages
        // have the same byte size, as checked below. The kept facts describe the served page,
        // which has no noindex.
        const QByteArray served = page(meta(u"robots"_s, u"xxxxxxx"_s)).toUtf8();
        const QByteArray rendered = page(meta(u"robots"_s, u"noindex"_s)).toUtf8();
        PageMeta meta;
        meta.status = u"200"_s;
        meta.facts = engine::extractLinks(served.toStdString(), url.toStdString()).facts;
        QVERIFY(PageStore::savePage(s.dir.path(), url, served, nullptr, meta));
        QVERIFY(PageStore::saveRenderedPage(s.dir.path(), url, rendered, nullptr));
        QCOMPARE(QFileInfo(PageStore::renderedHtmlFile(s.dir.path(), url)).size(),
                 QFileInfo(PageStore::htmlFile(s.dir.path(), url)).size());
        // The noindex in the rendered page is what decides the verdict.
        QCOMPARE(s.run().robotsNoindex, QStringList{url});
    }

    void emptyInputGivesEmptyLists() {
        Store s;
        QStringList log;
        // With nothing processed, every list is empty and nothing is logged, not even the orphan
        // explanation block.
        const PostProcessResult r = s.run(&log);
        QVERIFY(r.finalSitemap.isEmpty());
        QCOMPARE(r.removedCount(), 0);
        QVERIFY(log.isEmpty());
    }
};

VELTRANE_TEST(PostProcessorTest)
#include "tst_post_processor.moc"
