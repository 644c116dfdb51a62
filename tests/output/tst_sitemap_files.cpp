/*
 * Tests how an XML sitemap is split into numbered part files with an index. It covers how many
 * URLs each part gets under a URL count and byte limit, how parts are named, which base URL the
 * index points at, and the files saveXmlSitemap writes. Each part and index is read back from
 * disk, unpacked if gzip, checked against a schema and reduced to its loc and lastmod texts. The
 * parts joined together must equal the input list in order. Failing writes must leave no partial
 * set and an unchanged old index.
 */
#include "output/sitemap_export.h"
#include "output/sitemap_files.h"
#include "projects/line_file.h"
#include "tests/support/project_fixture.h"
#include "tests/support/sitemap_schema.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace veltrane;
using namespace veltrane::test;

namespace {

// Builds count URLs as prefix plus 0 to count-1; with the default prefix, index 1 gives the
// one-digit line that partCounts measures at 44 bytes.
QStringList urls(int count, const QString& prefix = u"https://a.com/page/"_s) {
    QStringList list;
    list.reserve(count);
    for (int i = 0; i < count; ++i)
        list.append(prefix + QString::number(i));
    return list;
}

// The texts of the elements named `element` (loc, lastmod) in XML bytes, in order.
QStringList elementTexts(const QByteArray& xml, const QString& element) {
    QStringList texts;
    // The pattern matches only tags with no attributes and text with no '<', which is enough for
    // the plain loc and lastmod elements these tests read.
    const QRegularExpression re(u"<"_s + element + u">([^<]*)</"_s + element + u'>');
    for (auto m = re.globalMatch(QString::fromUtf8(xml)); m.hasNext();)
        texts.append(m.next().captured(1));
    return texts;
}

// A part's XML, unpacked when it is gzip.
QByteArray partXml(const QString& path) {
    const QByteArray bytes = readFile(path);
    // Chooses by file suffix and not by content, so a gzip part must carry the .gz name for its
    // XML to be unpacked and compared.
    return path.endsWith(u".gz"_s) ? gunzip(bytes) : bytes;
}

} // namespace

// Each slot with a _data twin runs once per row added there, reading the columns back by name with
// QFETCH.
class SitemapFilesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Where the files split, with the protocol's own figures and with small ones.
    void partCounts_data() {
        QTest::addColumn<int>("urlCount");
        QTest::addColumn<qsizetype>("maxUrls");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QList<qsizetype>>("counts");
        // 50 × 1024 × 1024, the byte ceiling that the rows pair with the 50,000-URL ceiling.
        const qint64 mb50 = 52428800;
        QTest::newRow("exactly 50,000 URLs: one file") << 50000 << qsizetype(50000) << mb50
                                                       << QList<qsizetype>{50000};
        QTest::newRow("50,001 URLs: two parts") << 50001 << qsizetype(50000) << mb50
                                                << QList<qsizetype>{50000, 1};
        QTest::newRow("100,001 URLs: three parts") << 100001 << qsizetype(50000) << mb50
                                                   << QList<qsizetype>{50000, 50000, 1};
        // Zero URLs still yield one part holding zero, so an empty site gets one file rather than
        // none.
        QTest::newRow("no URL: one (empty) file") << 0 << qsizetype(50000) << mb50
                                                  << QList<qsizetype>{0};
        QTest::newRow("small parts by count") << 7 << qsizetype(3) << mb50
                                              << QList<qsizetype>{3, 3, 1};
        // Each URL line "<url><loc>https://a.com/page/N</loc></url>" CR LF is 44 bytes for one
        // digit; the empty urlset is 298 bytes. 298 + 3 * 44 = 430 fits, a fourth does not.
        QTest::newRow("cut by bytes before the URL count") << 8 << qsizetype(50000) << qint64(430)
                                                           << QList<qsizetype>{3, 3, 2};
        // 429 bytes holds the 298-byte empty urlset plus two 44-byte lines (386) but not a third
        // (430), so six URLs fall into three parts of two.
        QTest::newRow("one byte short of three lines") << 6 << qsizetype(50000) << qint64(429)
                                                       << QList<qsizetype>{2, 2, 2};
    }
    void partCounts() {
        QFETCH(int, urlCount);
        QFETCH(qsizetype, maxUrls);
        QFETCH(qint64, maxBytes);
        QFETCH(QList<qsizetype>, counts);
        // These two checks pin the byte figures the data rows are built on, so a change to the XML
        // header or line layout fails here first and points at the arithmetic rather than at the
        // split.
        QCOMPARE(LineFile::encode(xmlSitemapLines({})).size(), 298);
        QCOMPARE(LineFile::encode({xmlSitemapUrlLine(u"https://a.com/page/1"_s)}).size(), 44);
        // The empty second argument passes no lastmod values, so each line has the loc-only form
        // measured above.
        QCOMPARE(sitemapPartCounts(urls(urlCount), {}, {maxUrls, maxBytes}), counts);
    }

    // Every file of a split sitemap, with the real limits: the index names the parts under the
    // base URL, each part is within 50,000 URLs and 52,428,800 bytes and valid, and together
    // they hold every URL in order.
    void splitSitemapFiles_data() {
        QTest::addColumn<int>("urlCount");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("gzip");
        QTest::addColumn<bool>("dates");
        QTest::addColumn<QString>("expectedBase");
        QTest::addColumn<int>("parts");
        // A parts count of 0 marks the unsplit case: the chosen file is the urlset itself, no
        // index is written, and the expected base goes unused.
        QTest::newRow("50,000: the urlset itself") << 50000 << QString() << false << false << QString() << 0;
        // With no base URL given, the index names its parts under the site root of the listed
        // URLs.
        QTest::newRow("50,001, site root") << 50001 << QString() << false << false
                                           << u"https://a.com/"_s << 2;
        QTest::newRow("50,001, base URL given, gzip") << 50001 << u"https://cdn.a.com/maps/"_s << true
                                                      << false << u"https://cdn.a.com/maps/"_s << 2;
        QTest::newRow("50,001 with lastmod") << 50001 << QString() << false << true
                                             << u"https://a.com/"_s << 2;
    }
    void splitSitemapFiles() {
        QFETCH(int, urlCount);
        QFETCH(QString, base);
        QFETCH(bool, gzip);
        QFETCH(bool, dates);
        QFETCH(QString, expectedBase);
        QFETCH(int, parts);
        QTemporaryDir dir;
        const QString chosen = dir.filePath(u"sitemap.xml"_s);
        const QStringList list = urls(urlCount);
        QStringList lastmod;
        XmlSitemapOptions options;
        options.baseUrl = base;
        options.gzipParts = gzip;
        if (dates) {
            for (int i = 0; i < urlCount; ++i)
                lastmod.append(i % 2 ? u"2024-03-01T10:00:00+00:00"_s : QString());
            // The index's own modification time, expected on every part entry in UTC form with a Z
            // suffix.
            options.indexLastModified = QDateTime(QDate(2024, 3, 2), QTime(8, 0), Qt::UTC);
        }
        const XmlSitemapResult r = saveXmlSitemap(chosen, list, lastmod, options);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.parts, parts);
        const QByteArray top = readFile(chosen);
        // Unsplit: the single file must be a valid urlset holding the whole list, and no part file
        // may appear beside it.
        if (parts == 0) {
            QCOMPARE(r.files, QStringList{chosen});
            QCOMPARE(sitemapSchemaErrors(top), QString());
            QCOMPARE(elementTexts(top, u"loc"_s), list);
            QVERIFY(!QFileInfo::exists(dir.filePath(u"sitemap-1.xml"_s)));
            return;
        }
        QCOMPARE(sitemapIndexSchemaErrors(top), QString());
        QStringList expectedFiles{chosen};
        QStringList expectedLocs;
        for (int p = 1; p <= parts; ++p) {
            // Parts count from 1 and keep the chosen file's stem; with gzip the suffix becomes
            // .xml.gz, and each index loc is the base URL joined with the bare file name.
            const QString name = u"sitemap-"_s + QString::number(p) + (gzip ? u".xml.gz"_s : u".xml"_s);
            expectedFiles.append(dir.filePath(name));
            expectedLocs.append(expectedBase + name);
        }
        QCOMPARE(r.files, expectedFiles);
        QCOMPARE(elementTexts(top, u"loc"_s), expectedLocs);
        // When dates are on, every part entry in the index carries the same index time; otherwise
        // none carries one.
        QCOMPARE(elementTexts(top, u"lastmod"_s),
                 dates ? QStringList(parts, u"2024-03-02T08:00:00Z"_s) : QStringList());
        QStringList together;
        int datesSeen = 0;
        // mid(1) skips the index, which r.files lists first.
        for (const QString& file : r.files.mid(1)) {
            const QByteArray xml = partXml(file);
            QVERIFY2(!xml.isEmpty(), qPrintable(file));
            if (gzip)
                QVERIFY(readFile(file).size() < xml.size());
            QCOMPARE(sitemapSchemaErrors(xml), QString());
            // The size limit is checked on the unpacked XML, so gzip does not let a part's content
            // exceed it.
            QVERIFY(xml.size() <= 52428800);
            const QStringList locs = elementTexts(xml, u"loc"_s);
            QVERIFY(locs.size() <= 50000);
            together += locs;
            datesSeen += int(elementTexts(xml, u"lastmod"_s).size());
        }
        QCOMPARE(together, list);
        QCOMPARE(datesSeen, dates ? urlCount / 2 : 0);
    }

    // A part cut by bytes: no part over the byte limit, each still valid.
    void partsCutByBytesStayWithinTheLimit() {
        QTemporaryDir dir;
        const QString chosen = dir.filePath(u"big.xml"_s);
        XmlSitemapOptions options;
        // A 2,000-byte ceiling with 100 long URLs forces a split driven by bytes into more than
        // two parts, while the URL ceiling plays no role.
        options.limits = {50000, 2000};
        const QStringList list = urls(100, u"https://a.com/a-rather-long-path/to/some/page/"_s);
        const XmlSitemapResult r = saveXmlSitemap(chosen, list, {}, options);
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY(r.parts > 2);
        QStringList together;
        for (const QString& file : r.files.mid(1)) {
            // Part names follow the chosen file's stem, here big, as partNames checks in detail.
            QVERIFY(QFileInfo(file).fileName().startsWith(u"big-"_s));
            const QByteArray xml = readFile(file);
            // Stored bytes are compared directly, since gzip is off and the parts are plain XML.
            QVERIFY(xml.size() <= 2000);
            QCOMPARE(sitemapSchemaErrors(xml), QString());
            together += elementTexts(xml, u"loc"_s);
        }
        QCOMPARE(together, list);
    }

    void partNames_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("gzip");
        QTest::addColumn<QString>("part2");
        QTest::newRow("sitemap.xml") << u"/d/sitemap.xml"_s << false << u"/d/sitemap-2.xml"_s;
        QTest::newRow("gzip") << u"/d/sitemap.xml"_s << true << u"/d/sitemap-2.xml.gz"_s;
        // The .xml suffix is matched without regard to case and the part gets a lower-case .xml; a
        // name without the suffix gains one, and only the final .xml is cut, so earlier dots stay.
        QTest::newRow("upper-case suffix") << u"/d/Map.XML"_s << false << u"/d/Map-2.xml"_s;
        QTest::newRow("no .xml") << u"/d/map"_s << false << u"/d/map-2.xml"_s;
        QTest::newRow("dots in the name") << u"/d/a.b.xml"_s << false << u"/d/a.b-2.xml"_s;
    }
    void partNames() {
        QFETCH(QString, chosen);
        QFETCH(bool, gzip);
        QFETCH(QString, part2);
        QCOMPARE(sitemapPartPath(chosen, 2, gzip), part2);
    }

    void baseUrls_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("base"); // empty: refused
        QTest::newRow("folder with slash") << u"https://a.com/maps/"_s << u"https://a.com/maps/"_s;
        // Surrounding spaces are trimmed, a port is kept, and a missing trailing slash is added.
        QTest::newRow("slash added") << u" http://a.com:8080/maps "_s << u"http://a.com:8080/maps/"_s;
        QTest::newRow("root") << u"https://a.com"_s << u"https://a.com/"_s;
        // The refused rows are a host with no scheme, an ftp scheme, a query, a fragment and blank
        // input.
        QTest::newRow("no scheme") << u"a.com/maps/"_s << QString();
        QTest::newRow("ftp") << u"ftp://a.com/"_s << QString();
        QTest::newRow("query") << u"https://a.com/?x=1"_s << QString();
        QTest::newRow("fragment") << u"https://a.com/#x"_s << QString();
        QTest::newRow("blank") << u"  "_s << QString();
    }
    void baseUrls() {
        QFETCH(QString, typed);
        QFETCH(QString, base);
        QString error;
        const auto got = sitemapBaseUrl(typed, &error);
        QCOMPARE(got.value_or(QString()), base);
        // An error text is set exactly when no base comes back.
        QCOMPARE(error.isEmpty(), !base.isEmpty());
    }

    void siteRoots_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("root");
        // The root keeps scheme, host and port and drops path, query and fragment; a mailto
        // address has no root and yields an empty string.
        QTest::newRow("path and query") << u"https://a.com/x/y?z=1#f"_s << u"https://a.com/"_s;
        QTest::newRow("port kept") << u"http://127.0.0.1:9201/p"_s << u"http://127.0.0.1:9201/"_s;
        QTest::newRow("not http") << u"mailto:x@a.com"_s << QString();
    }
    void siteRoots() {
        QFETCH(QString, url);
        QFETCH(QString, root);
        QCOMPARE(siteRootOf(url), root);
    }

    // A file that cannot be written: nothing of the set is left, the old files are untouched,
    // and the error names the file.
    void failedWriteLeavesNoHalfSet() {
        QTemporaryDir dir;
        const QString chosen = dir.filePath(u"sitemap.xml"_s);
        writeFile(chosen, "old index");
        // sitemap-2.xml is a folder: no file can be written there.
        QDir().mkpath(dir.filePath(u"sitemap-2.xml/inside"_s));
        XmlSitemapOptions options;
        // Two URLs per part make five URLs need three parts, so sitemap-2 lies between two
        // writable names.
        options.limits = {2, 52428800};
        const XmlSitemapResult r = saveXmlSitemap(chosen, urls(5), {}, options);
        QVERIFY(!r.ok);
        QVERIFY2(r.error.contains(u"sitemap-2.xml"_s), qPrintable(r.error));
        QVERIFY(r.files.isEmpty());
        QCOMPARE(readFile(chosen), QByteArray("old index"));
        QVERIFY(!QFileInfo::exists(dir.filePath(u"sitemap-1.xml"_s)));
        QVERIFY(!QFileInfo::exists(dir.filePath(u"sitemap-3.xml"_s)));

        // A folder that cannot be written to: the first part fails, nothing is there.
        if (::geteuid() == 0)
            QSKIP("root writes into read-only folders");
        QTemporaryDir locked;
        const QString inLocked = locked.filePath(u"sitemap.xml"_s);
        // Mode 0500 leaves the folder readable and searchable but not writable; the mode is
        // restored before any check, so QTemporaryDir can still delete the folder if a check
        // fails.
        QVERIFY(::chmod(QFile::encodeName(locked.path()).constData(), 0500) == 0);
        const XmlSitemapResult r2 = saveXmlSitemap(inLocked, urls(5), {}, options);
        ::chmod(QFile::encodeName(locked.path()).constData(), 0700);
        QVERIFY(!r2.ok);
        QVERIFY2(r2.error.contains(u"sitemap-1.xml"_s), qPrintable(r2.error));
        QCOMPARE(QDir(locked.path()).entryList(QDir::Files), QStringList());
    }

    // A site of URLs without an http address cannot name its parts without a base URL.
    void splitNeedsAnHttpBase() {
        QTemporaryDir dir;
        XmlSitemapOptions options;
        // One URL per part forces a split, and with no base URL set, the ftp URLs give no http
        // site root to name the parts under.
        options.limits = {1, 52428800};
        const XmlSitemapResult r =
            saveXmlSitemap(dir.filePath(u"s.xml"_s), {u"ftp://a.com/1"_s, u"ftp://a.com/2"_s}, {}, options);
        QVERIFY(!r.ok);
        QVERIFY(r.error.contains(u"base URL"_s));
        // No file at all may be written when the split is refused.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }

    // The schema check itself: an empty urlset and an empty index are not valid sitemaps.
    void emptySitemapsAreNotValid() {
        // The schema needs at least one url entry and at least one sitemap entry, so both empty
        // documents fail while an index with one part passes.
        QVERIFY(!sitemapSchemaErrors(LineFile::encode(xmlSitemapLines({}))).isEmpty());
        QVERIFY(!sitemapIndexSchemaErrors(LineFile::encode(xmlSitemapIndexLines({}))).isEmpty());
        QCOMPARE(sitemapIndexSchemaErrors(
                     LineFile::encode(xmlSitemapIndexLines({u"https://a.com/sitemap-1.xml"_s}))),
                 QString());
        // An index is no urlset, and the other way round.
        QVERIFY(!sitemapSchemaErrors(
                     LineFile::encode(xmlSitemapIndexLines({u"https://a.com/sitemap-1.xml"_s})))
                     .isEmpty());
    }
};

// The moc include below is needed because the Q_OBJECT class is declared in this source file
// rather than in a header.
VELTRANE_TEST(SitemapFilesTest)
#include "tst_sitemap_files.moc"
