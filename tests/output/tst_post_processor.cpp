#include "crawl/page_store.h"
#include "output/post_processor.h"
#include "tests/support/project_fixture.h"
#include "tests/support/test_main.h"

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
    QStringList processed;

    void add(const QString& path, const QString& html) {
        const QString url = site + path;
        processed.append(url);
        if (!html.isNull())
            QVERIFY(PageStore::savePage(dir.path(), url, html, nullptr));
    }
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
        cb.beforePage = [cancelAt](qsizetype i, qsizetype) { return i == cancelAt; };
        return PostProcessor().run(processed, dir.path(), cb);
    }
};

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
        s.add(u"/noindex-follow"_s, page(meta(u"robots"_s, u"NoIndex,Follow"_s)));
        s.add(u"/none"_s, page(meta(u"robots"_s, u"none"_s) + canonical(site + u"/none"_s)));
        s.add(u"/capital"_s, page(meta(u"Robots"_s, u"noindex"_s)));
        s.add(u"/googlebot"_s, page(meta(u"googlebot"_s, u"noindex"_s)));
        s.add(u"/both"_s, page(meta(u"robots"_s, u"noindex"_s) + meta(u"googlebot"_s, u"noindex"_s)));
        s.add(u"/Case"_s, page(canonical(u"HTTPS://A.COM/case"_s)));
        s.add(u"/slash"_s, page(canonical(site + u"/slash/"_s)));
        s.add(u"/rel-self"_s, page(u"<LINK REL=\"Canonical\" HREF=\"/rel-self\">"_s));
        s.add(u"/rel-other"_s, page(canonical(u"other"_s)));
        s.add(u"/two"_s, page(canonical(site + u"/two"_s) + canonical(site + u"/two-b"_s)));
        s.add(u"/two-same"_s, page(canonical(site + u"/two-same"_s) + canonical(site + u"/two-same"_s)));
        s.add(u"/missing-file"_s, QString());
        s.addRaw(u"/empty"_s, QByteArray());
        s.addRaw(u"/binary"_s, QByteArray("%PDF\0\x01\x02", 7));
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
        QCOMPARE(r.finalSitemap,
                 urls({u"/plain", u"/none", u"/Case", u"/rel-self", u"/two-same", u"/slash/",
                       u"/other", u"/two-b", u"/elsewhere"}));
        QCOMPARE(r.removedCount(), 1 + 2 + 4 + 2 + 4);
        QCOMPARE(log.mid(0, 3), (QStringList{QString(), u"BAD: Orphan Canonical: "_s + site + u"/slash/"_s,
                                             u"     Canonical set in: "_s + site + u"/slash"_s}));
        QCOMPARE(log.mid(log.size() - 5),
                 (QStringList{u"!"_s,
                              u"! Bad Canonical Targets: there are pages that point to different \"canonical\" versions, but "_s,
                              u"! these canonical versions were not found while crawling the site. Add those as \"start pages\""_s,
                              u"! (see the \"orphan \"canonical\" tab) and re-run project..."_s,
                              u"!"_s}));
    }

    void missingCanonicalSkipsNoindexPages() {
        Store s;
        s.add(u"/no-canonical"_s, page(QString()));
        s.add(u"/noindex"_s, page(meta(u"googlebot"_s, u"NOINDEX"_s)));
        const PostProcessResult r = s.run();
        QCOMPARE(r.missingCanonical, urls({u"/no-canonical"}));
        QCOMPARE(r.finalSitemap, urls({u"/no-canonical"}));
    }

    void crawledCanonicalTargetIsNoOrphan() {
        Store s;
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
        QCOMPARE(r.orphanCanonical, urls({u"/target", u"/target", u"/target"}));
        QCOMPARE(r.finalSitemap, urls({u"/target", u"/target", u"/target"}));
        QCOMPARE(log.filter(u"BAD: Orphan Canonical: "_s).size(), 3);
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
        s.processed.move(3, 0); // the orphan-naming page first
        const PostProcessResult r = s.run(nullptr, 2);
        QVERIFY(r.cancelled);
        QCOMPARE(r.finalSitemap, urls({u"/1", u"/orphan"}));
        QCOMPARE(r.orphanCanonical, urls({u"/orphan"}));
    }

    void emptyInputGivesEmptyLists() {
        Store s;
        QStringList log;
        const PostProcessResult r = s.run(&log);
        QVERIFY(r.finalSitemap.isEmpty());
        QCOMPARE(r.removedCount(), 0);
        QVERIFY(log.isEmpty());
    }
};

VELTRANE_TEST(PostProcessorTest)
#include "tst_post_processor.moc"
