#include "crawl/page_meta_log.h"
#include "crawl/page_store.h"
#include "crawl/url_list.h"
#include "tests/support/project_fixture.h"
#include "tests/support/test_main.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace veltrane;
using namespace veltrane::test;

class PageStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void storesUrlAndHtmlWithCrLf() {
        QTemporaryDir dir;
        const QString data = dir.filePath(u"_DATA"_s);
        const QString url = u"https://a.com/Page/"_s;
        QString error;
        QVERIFY(PageStore::savePage(data, url, u"<p>a</p>\n<p>b</p>"_s, &error));
        const QString base = QString::fromLatin1(
            QCryptographicHash::hash("https://a.com/Page/", QCryptographicHash::Md5).toHex());
        QCOMPARE(readFile(QDir(data).filePath(base + u".url"_s)), QByteArray("https://a.com/Page/\r\n"));
        QCOMPARE(readFile(QDir(data).filePath(base + u".html"_s)), QByteArray("<p>a</p>\r\n<p>b</p>\r\n"));
        QCOMPARE(QDir(data).entryList(QDir::Files).size(), 2); // no temporary left behind
    }

    // A page kept with its seal is the disk cache's copy: the very text comes back from the
    // .html file, whatever its line breaks; a text the store cannot give back gets no seal,
    // and a .html file that is not the sealed text (changed, cut short) gives nothing.
    void sealedPageComesBackAsSent_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("sealed");
        QTest::newRow("LF") << QByteArray("<p>a</p>\n<p>b</p>\n") << true;
        QTest::newRow("LF, no last break") << QByteArray("<p>a</p>\n<p>b</p>") << true;
        QTest::newRow("CR LF") << QByteArray("<p>a</p>\r\n\r\n<p>b</p>\r\n") << true;
        QTest::newRow("CR") << QByteArray("<p>a</p>\r<p>b</p>") << true;
        QTest::newRow("CR, blank lines, last break") << QByteArray("a\r\r\rb\r") << true;
        QTest::newRow("LF, blank lines first") << QByteArray("\n\na\n\n") << true;
        QTest::newRow("one line") << QByteArray("<p>a</p>") << true;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("only breaks") << QByteArray("\n\n") << true;
        QTest::newRow("mixed") << QByteArray("<p>a</p>\n<p>b</p>\r\n") << false;
        QTest::newRow("CR then LF apart") << QByteArray("a\rb\nc") << false;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF<p>a</p>\n") << false;
    }
    void sealedPageComesBackAsSent() {
        QFETCH(QByteArray, text);
        QFETCH(bool, sealed);
        QTemporaryDir dir;
        const std::string url = "https://a.com/p";
        const auto seal = engine::sealOf(text.toStdString());
        QCOMPARE(seal.has_value(), sealed);
        PageMeta meta;
        meta.status = u"200"_s;
        meta.headerLines = {"ETag: \"v1\""};
        meta.seal = seal;
        QVERIFY(PageStore::savePage(dir.path(), QString::fromStdString(url), text, nullptr, meta));
        const auto answer = PageStore::loadAnswer(dir.path(), url);
        QCOMPARE(answer.has_value(), sealed);
        if (!sealed)
            return;
        QCOMPARE(QByteArray::fromStdString(answer->body), text);
        QCOMPARE(answer->status, 200L);
        QCOMPARE(answer->headerLines, std::vector<std::string>{"etag: \"v1\""});
        // Another text of the same length, then the same text cut short.
        const QString html = PageStore::htmlFile(dir.path(), QString::fromStdString(url));
        QByteArray other = readFile(html);
        if (!other.isEmpty()) {
            other[0] = other[0] == 'x' ? 'y' : 'x';
            writeFile(html, other);
            QVERIFY(!PageStore::loadAnswer(dir.path(), url));
            writeFile(html, other.left(other.size() - 1));
            QVERIFY(!PageStore::loadAnswer(dir.path(), url));
        }
        QFile::remove(html);
        QVERIFY(!PageStore::loadAnswer(dir.path(), url));
    }

    void emptyPageGivesEmptyFile() {
        QTemporaryDir dir;
        QVERIFY(PageStore::savePage(dir.path(), u"https://a.com/doc.pdf"_s, QString(), nullptr));
        QCOMPARE(QFileInfo(PageStore::htmlFile(dir.path(), u"https://a.com/doc.pdf"_s)).size(), 0);
    }

    void existingFileIsNeverRewritten() {
        QTemporaryDir dir;
        QVERIFY(PageStore::savePage(dir.path(), u"https://a.com/"_s, u"first"_s, nullptr));
        QVERIFY(PageStore::savePage(dir.path(), u"https://a.com/"_s, u"second"_s, nullptr));
        QCOMPARE(readFile(PageStore::htmlFile(dir.path(), u"https://a.com/"_s)), QByteArray("first\r\n"));
    }

    // Whether the writer looks for the page's files first or learns of them from the .url
    // file's link: the same files and the same outcome.
    static void lookUpFirstOrNot() {
        QTest::addColumn<bool>("storeMayHoldPage");
        QTest::newRow("looked up first") << true;
        QTest::newRow("found by linking the .url file") << false;
    }

    // A new answer of the server replaces the page and its record whole, and nothing else
    // is left in the folder; the caller hears whether the page was stored before.
    void replacedPageLeavesOnlyItsFiles_data() { lookUpFirstOrNot(); }
    void replacedPageLeavesOnlyItsFiles() {
        QFETCH(bool, storeMayHoldPage);
        QTemporaryDir dir;
        const QString url = u"https://a.com/p"_s;
        PageMeta meta;
        meta.status = u"200"_s;
        meta.headerLines = {"Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT"};
        PageStore::SaveOutcome outcome;
        QVERIFY(PageStore::savePage(dir.path(), url, QByteArrayView("old"), nullptr, meta, false, &outcome,
                                    storeMayHoldPage));
        QVERIFY(!outcome.htmlWasStored);
        QVERIFY(outcome.written);
        meta.headerLines = {"Last-Modified: Tue, 02 Jan 2024 00:00:00 GMT"};
        QVERIFY(PageStore::savePage(dir.path(), url, QByteArrayView("new page"), nullptr, meta, true, &outcome,
                                    storeMayHoldPage));
        QVERIFY(outcome.htmlWasStored);
        QVERIFY(outcome.written);
        QCOMPARE(readFile(PageStore::htmlFile(dir.path(), url)), QByteArray("new page\r\n"));
        const std::vector<std::string> now{"last-modified: Tue, 02 Jan 2024 00:00:00 GMT"};
        QCOMPARE(PageStore::storedMeta(dir.path(), url).headerLines, now);
        QCOMPARE(outcome.meta.headerLines, now); // as the file reads back
        // Kept, not replaced: the first complete file stays.
        QVERIFY(PageStore::savePage(dir.path(), url, QByteArrayView("newer"), nullptr, meta, false, &outcome,
                                    storeMayHoldPage));
        QVERIFY(outcome.htmlWasStored);
        QVERIFY(!outcome.written);
        QCOMPARE(readFile(PageStore::htmlFile(dir.path(), url)), QByteArray("new page\r\n"));
        QCOMPARE(PageStore::storedMeta(dir.path(), url).headerLines, now);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    // A .url file left without its page (a stop between the two): the page is stored whole
    // and counts as new, whichever way the writer looks.
    void urlFileWithoutItsPage_data() { lookUpFirstOrNot(); }
    void urlFileWithoutItsPage() {
        QFETCH(bool, storeMayHoldPage);
        QTemporaryDir dir;
        const QString url = u"https://a.com/p"_s;
        writeFile(QDir(dir.path()).filePath(PageStore::storeName(url) + u".url"_s), "https://a.com/p\r\n");
        PageMeta meta;
        meta.status = u"200"_s;
        PageStore::SaveOutcome outcome;
        QVERIFY(PageStore::savePage(dir.path(), url, QByteArrayView("page"), nullptr, meta, false,
                                    &outcome, storeMayHoldPage));
        QVERIFY(!outcome.htmlWasStored);
        QVERIFY(outcome.written);
        QCOMPARE(readFile(PageStore::htmlFile(dir.path(), url)), QByteArray("page\r\n"));
        QCOMPARE(PageStore::storedMeta(dir.path(), url).status, u"200"_s);
    }

    void letterCaseGivesSeparateFiles() {
        QTemporaryDir dir;
        QVERIFY(PageStore::savePage(dir.path(), u"https://a.com/X"_s, u"x"_s, nullptr));
        QVERIFY(PageStore::savePage(dir.path(), u"https://a.com/x"_s, u"y"_s, nullptr));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 4);
    }

    void concurrentWritersKeepOneCompleteFile_data() { lookUpFirstOrNot(); }
    void concurrentWritersKeepOneCompleteFile() {
        QFETCH(bool, storeMayHoldPage);
        QTemporaryDir dir;
        const QString big = QString(200000, u'x');
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                const QString html = QString(200000, QChar(u'a' + t));
                const QByteArray utf8 = html.toUtf8();
                if (!PageStore::savePage(dir.path(), u"https://a.com/same"_s, QByteArrayView(utf8),
                                         nullptr, {}, false, nullptr, storeMayHoldPage))
                    ++failures;
            });
        for (auto& t : threads)
            t.join();
        QCOMPARE(failures.load(), 0);
        const QByteArray html = readFile(PageStore::htmlFile(dir.path(), u"https://a.com/same"_s));
        QCOMPARE(html.size(), 200002);
        QCOMPARE(html.count(html.at(0)), 200000); // one writer's content, whole
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }

    // What the answers said is kept in logs that are only appended to. A page's latest record
    // counts; a record cut short (a kill in the middle of its write) or damaged reads as
    // missing without hiding the records around it, and never lets an older store's .meta
    // file speak for the page.
    void metaLogGivesEachPageItsLatestWholeRecord_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QStringList>("expected"); // status of pages a, b, c; "" for none
        QTest::newRow("intact") << u""_s << QStringList{u"201"_s, u"202"_s, u"203"_s};
        QTest::newRow("last record cut short") << u"cut"_s << QStringList{u"201"_s, u"202"_s, u""_s};
        QTest::newRow("a record's byte changed") << u"flip"_s << QStringList{u"201"_s, u""_s, u"203"_s};
        QTest::newRow("zeros between records") << u"zeros"_s << QStringList{u"201"_s, u"202"_s, u"203"_s};
        QTest::newRow("record line damaged") << u"line"_s << QStringList{u"201"_s, u""_s, u"203"_s};
        QTest::newRow("a record's length damaged") << u"length"_s << QStringList{u"201"_s, u""_s, u"203"_s};
        // Read as a record cut short by a kill: not there, so b's .meta file speaks.
        QTest::newRow("a length past the end") << u"long"_s << QStringList{u"201"_s, u"299"_s, u"203"_s};
    }
    void metaLogGivesEachPageItsLatestWholeRecord() {
        QFETCH(QString, damage);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QStringList urls{u"https://a.com/a"_s, u"https://a.com/b"_s, u"https://a.com/c"_s};
        {
            PageStore::Writer writer(dir.path(), nullptr);
            for (int i = 0; i < 3; ++i) {
                PageMeta meta;
                meta.status = QString::number(201 + i);
                QVERIFY(writer.savePage(urls[i], QByteArrayView("<p>x</p>"), nullptr, meta));
            }
        }
        // Page b as an older version kept it: a .meta file that must not speak once b has a
        // record.
        writeFile(PageStore::metaFile(dir.path(), urls[1]), "status: 299\r\n");
        const QDir logs(PageMetaLog::folderOf(dir.path()));
        const QStringList names = logs.entryList({u"*.pagelog"_s}, QDir::Files);
        QCOMPARE(names.size(), 1);
        const QString log = logs.filePath(names.first());
        QByteArray bytes = readFile(log);
        const qsizetype second = bytes.indexOf("\npage ") + 1;
        const qsizetype third = bytes.indexOf("\npage ", second) + 1;
        QVERIFY(second > 0 && third > second);
        if (damage == u"cut")
            bytes.chop(3);
        else if (damage == u"flip")
            bytes[third - 3] = 'X'; // inside b's lines
        else if (damage == u"zeros")
            bytes.insert(third, QByteArray(700, '\0'));
        else if (damage == u"line")
            bytes[second + 2] = '?'; // "pa?e ...": b's record is no record
        else if (damage == u"length" || damage == u"long") {
            // b's length, the last field of its line, made to reach into c's record or past
            // the end of the log.
            const qsizetype end = bytes.indexOf('\n', second);
            const qsizetype field = bytes.lastIndexOf(' ', end) + 1;
            const QByteArray length = QByteArray::number(
                bytes.mid(field, end - field).toInt() + (damage == u"long" ? 100000 : 40));
            bytes.replace(field, end - field, length);
        }
        writeFile(log, bytes);
        const PageStore::Reader reader(dir.path());
        QStringList got;
        for (const QString& url : urls)
            got.append(reader.meta(url).status);
        // A record line that is no record leaves b to its .meta file, as in an older store.
        if (damage == u"line")
            expected[1] = u"299"_s;
        QCOMPARE(got, expected);
    }

    // Logs on disk were checked with qChecksum(): records of every length, written that way,
    // are read, and what is written now checks the same.
    void recordsCheckedAsLogsOnDiskWereChecked() {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(PageMetaLog::folderOf(dir.path())));
        QByteArray log;
        QStringList urls;
        for (const int size : {0, 1, 6, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 4097}) {
            const QString url = u"https://a.com/"_s + QString::number(size);
            urls.append(url);
            const QByteArray lines = "x-size: " + QByteArray(size, char('a' + size % 26)) + "\r\n";
            const QByteArray covered = PageStore::storeName(url).toLatin1() + ' ' +
                                       QByteArray::number(lines.size()) + '\n' + lines;
            const QByteArray written =
                "page " + QByteArray::number(qChecksum(covered, Qt::ChecksumIso3309), 16) + ' ' + covered;
            QCOMPARE(PageMetaLog::record(PageStore::storeName(url), lines), written);
            log += written;
        }
        writeFile(QDir(PageMetaLog::folderOf(dir.path())).filePath(u"00000001-1-0.pagelog"_s), log);
        const PageStore::Reader reader(dir.path());
        for (const QString& url : urls) {
            const int size = url.section(u'/', -1).toInt();
            QCOMPARE(reader.meta(url).headerLines,
                     std::vector<std::string>{"x-size: " + std::string(size_t(size), char('a' + size % 26))});
        }
    }

    // A store that three runs each wrote again: pages a to d in the first, a to c in the
    // second, a and b in the third, b's last record damaged. Returns the statuses as a reader
    // gives them, "" for none.
    static QStringList threeRuns(const QString& dataDir) {
        const QStringList pages{u"a"_s, u"b"_s, u"c"_s, u"d"_s};
        for (int run = 0; run < 3; ++run) {
            PageStore::Writer writer(dataDir, nullptr);
            for (qsizetype i = 0; i < pages.size() - run; ++i) {
                PageMeta meta;
                meta.status = QString::number(200 + 100 * run + i);
                if (!writer.savePage(u"https://a.com/"_s + pages[i], QByteArrayView("<p>x</p>"),
                                     nullptr, meta, true))
                    return {};
            }
        }
        const QDir logs(PageMetaLog::folderOf(dataDir));
        const QString last = logs.filePath(logs.entryList({u"*.pagelog"_s}, QDir::Files, QDir::Name).constLast());
        QByteArray bytes = readFile(last);
        bytes[bytes.size() - 3] = 'X'; // inside b's record, the last of the third run
        writeFile(last, bytes);
        return statuses(dataDir);
    }
    static QStringList statuses(const QString& dataDir) {
        const PageStore::Reader reader(dataDir);
        QStringList got;
        for (const QString& page : {u"a"_s, u"b"_s, u"c"_s, u"d"_s})
            got.append(reader.meta(u"https://a.com/"_s + page).status);
        return got;
    }
    static PageMeta statusMeta(const QString& status) {
        PageMeta meta;
        meta.status = status;
        return meta;
    }
    static QStringList logsOf(const QString& dataDir) {
        return QDir(PageMetaLog::folderOf(dataDir)).entryList({u"*.pagelog"_s}, QDir::Files, QDir::Name);
    }

    // The logs rewritten into one read as they did: every page's latest record, a damaged one
    // still damaged (read without headers, and written again when the page is stored again).
    void compactedLogsReadAsBefore() {
        QTemporaryDir dir;
        const QStringList before = threeRuns(dir.path());
        QCOMPARE(before, (QStringList{u"400"_s, u""_s, u"302"_s, u"203"_s}));
        QCOMPARE(logsOf(dir.path()).size(), 3);
        QString error;
        QVERIFY2(PageMetaLog::compact(dir.path(), &error), qPrintable(error));
        QCOMPARE(logsOf(dir.path()).size(), 1);
        QCOMPARE(statuses(dir.path()), before);
        {
            const PageStore::Reader reader(dir.path());
            QVERIFY(!reader.hasMeta(u"https://a.com/b"_s));
            QVERIFY(reader.hasMeta(u"https://a.com/c"_s));
        }
        // A later run's record is above the rewritten log.
        PageStore::Writer writer(dir.path(), std::make_shared<PageStore::Reader>(dir.path()));
        PageMeta meta;
        meta.status = u"500"_s;
        QVERIFY(writer.savePage(u"https://a.com/b"_s, QByteArrayView("<p>x</p>"), nullptr, meta, true));
        QCOMPARE(statuses(dir.path()), (QStringList{u"400"_s, u"500"_s, u"302"_s, u"203"_s}));
    }

    // Killed after the rewritten log was in place, before the old ones were gone (here: put
    // back), or while writing it (a part left under its temporary name): the store reads the
    // same, and the next rewriting tidies up.
    void killedCompactionReadsTheSame() {
        QTemporaryDir dir;
        const QStringList before = threeRuns(dir.path());
        const QDir logs(PageMetaLog::folderOf(dir.path()));
        std::map<QString, QByteArray> old;
        for (const QString& name : logsOf(dir.path()))
            old[name] = readFile(logs.filePath(name));
        QVERIFY(PageMetaLog::compact(dir.path()));
        for (const auto& [name, bytes] : old)
            writeFile(logs.filePath(name), bytes);
        writeFile(logs.filePath(u"compacting-99999-0"_s), "page 1 half a reco");
        QCOMPARE(logsOf(dir.path()).size(), 4);
        QCOMPARE(statuses(dir.path()), before);
        QVERIFY(PageMetaLog::compact(dir.path()));
        QCOMPARE(logsOf(dir.path()).size(), 1);
        QVERIFY(!logs.exists(u"compacting-99999-0"_s));
        QCOMPARE(statuses(dir.path()), before);
    }

    // Left alone: logs a writer or a reader holds (of any process: the lock is the file
    // system's), and logs with little to gain.
    void compactionLeavesLogsInUseAndLogsWithoutDeadRecords() {
        QTemporaryDir dir;
        const QStringList before = threeRuns(dir.path());
        {
            PageStore::Writer writer(dir.path(), nullptr);
            QVERIFY(writer.savePage(u"https://a.com/a"_s, QByteArrayView("<p>x</p>"), nullptr,
                                    statusMeta(u"600"_s), true));
            QVERIFY(PageMetaLog::compact(dir.path()));
            QCOMPARE(logsOf(dir.path()).size(), 4);
        }
        {
            // A reader that has read the logs (of a post-processing in another window, say)
            // opens them again for its look-ups: they stay while it lives.
            const PageStore::Reader reader(dir.path());
            QCOMPARE(reader.meta(u"https://a.com/a"_s).status, u"600"_s);
            QVERIFY(PageMetaLog::compact(dir.path()));
            QCOMPARE(logsOf(dir.path()).size(), 4);
            QCOMPARE(reader.meta(u"https://a.com/c"_s).status, before[2]);
        }
        QVERIFY(PageMetaLog::compact(dir.path()));
        QCOMPARE(logsOf(dir.path()).size(), 1);
        QCOMPARE(statuses(dir.path()), (QStringList{u"600"_s} + before.mid(1)));

        QTemporaryDir fresh;
        for (const char* page : {"https://a.com/1", "https://a.com/2"}) {
            PageStore::Writer writer(fresh.path(), nullptr);
            QVERIFY(writer.savePage(QString::fromLatin1(page), QByteArrayView("<p>x</p>"), nullptr, statusMeta(u"200"_s)));
        }
        QVERIFY(PageMetaLog::compact(fresh.path()));
        QCOMPARE(logsOf(fresh.path()).size(), 2);
    }

    // A later writer's record of a page replaces an earlier one (a new answer in a later run),
    // and a page with no record reads its .meta file, as stores of earlier versions kept them.
    void laterLogWinsAndOlderStoresStillRead() {
        QTemporaryDir dir;
        const QString url = u"https://a.com/p"_s;
        const QString old = u"https://a.com/old"_s;
        PageMeta meta;
        meta.status = u"200"_s;
        meta.headerLines = {"Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT"};
        QVERIFY(PageStore::savePage(dir.path(), url, QByteArrayView("v1"), nullptr, meta));
        meta.headerLines = {"Last-Modified: Tue, 02 Jan 2024 00:00:00 GMT"};
        QVERIFY(PageStore::savePage(dir.path(), url, QByteArrayView("v2"), nullptr, meta, true));
        QCOMPARE(logsOf(dir.path()).size(), 2);
        QCOMPARE(PageStore::storedMeta(dir.path(), url).headerLines,
                 std::vector<std::string>{"last-modified: Tue, 02 Jan 2024 00:00:00 GMT"});

        QVERIFY(PageStore::savePage(dir.path(), old, QByteArrayView("old"), nullptr));
        writeFile(PageStore::metaFile(dir.path(), old), "status: 200\r\nreferrer: https://a.com/\r\n");
        const PageStore::Reader reader(dir.path());
        QCOMPARE(reader.meta(old).referrer, u"https://a.com/"_s);
        QVERIFY(reader.hasMeta(old));
        QVERIFY(!reader.hasMeta(u"https://a.com/none"_s));
        // A stored page whose record is missing gets one when it is stored again; a page that
        // has one (here in a .meta file) gets none.
        const auto earlier = std::make_shared<const PageStore::Reader>(dir.path());
        PageStore::Writer writer(dir.path(), earlier);
        PageMeta again;
        again.status = u"203"_s;
        QVERIFY(writer.savePage(old, QByteArrayView("old"), nullptr, again));
        QVERIFY(PageStore::savePage(dir.path(), u"https://a.com/bare"_s, QByteArrayView("b"), nullptr));
        QVERIFY(writer.savePage(u"https://a.com/bare"_s, QByteArrayView("b"), nullptr, again));
        QCOMPARE(PageStore::storedMeta(dir.path(), old).status, u"200"_s);
        QCOMPARE(PageStore::storedMeta(dir.path(), u"https://a.com/bare"_s).status, u"203"_s);

        // A page whose latest record was damaged (a lost write) reads without headers, not
        // with an older answer's, and gets its record again when it is stored again.
        const QDir logs(PageMetaLog::folderOf(dir.path()));
        const QString latest = logs.filePath(logs.entryList({u"*.pagelog"_s}, QDir::Files, QDir::Name).last());
        QByteArray bytes = readFile(latest);
        bytes[bytes.size() - 3] ^= 1;
        writeFile(latest, bytes);
        QVERIFY(PageStore::storedMeta(dir.path(), u"https://a.com/bare"_s).isEmpty());
        const auto damaged = std::make_shared<const PageStore::Reader>(dir.path());
        QVERIFY(!damaged->hasMeta(u"https://a.com/bare"_s));
        PageStore::Writer repair(dir.path(), damaged);
        QVERIFY(repair.savePage(u"https://a.com/bare"_s, QByteArrayView("b"), nullptr, again));
        QCOMPARE(PageStore::storedMeta(dir.path(), u"https://a.com/bare"_s).status, u"203"_s);
    }

    // The first pages of a new store, stored by several threads at once: each finds the folder
    // missing, one makes it, and none of them may give up because another made it first (a
    // page lost from the sitemap and a spider stopped until the run's idle time-out).
    void threadsMakingTheFolderAtOnceAllStore() {
        for (int round = 0; round < 40; ++round) {
            QTemporaryDir dir;
            const QString data = dir.filePath(u"_DATA"_s);
            constexpr int kThreads = 8;
            std::atomic<int> ready{0};
            std::atomic<int> failures{0};
            QStringList errors(kThreads);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    PageStore::Writer writer(data, nullptr);
                    PageMeta meta;
                    meta.status = u"200"_s;
                    ++ready;
                    while (ready.load() < kThreads) // all start together
                        std::this_thread::yield();
                    if (!writer.savePage(u"https://a.com/"_s + QString::number(t),
                                         QByteArrayView("<p>x</p>"), &errors[t], meta))
                        ++failures;
                });
            for (auto& t : threads)
                t.join();
            QVERIFY2(failures.load() == 0, qPrintable(errors.join(u'\n')));
            QCOMPARE(QDir(data).entryList({u"*.html"_s}, QDir::Files).size(), kThreads);
        }
    }

    void unwritableFolderIsReported() {
        QTemporaryDir dir;
        writeFile(dir.filePath(u"_DATA"_s), "a file where the folder should be");
        QString error;
        QVERIFY(!PageStore::savePage(dir.filePath(u"_DATA"_s), u"https://a.com/"_s, u"x"_s, &error));
        QVERIFY(error.contains(u"_DATA"_s));
    }

    // Scheme and host are compared without letter case, the rest exactly: most servers serve
    // /FAQ.html and /faq.html as two pages.
    void urlListMembership_data() {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("same");
        QTest::newRow("identical") << u"https://a.com/x"_s << u"https://a.com/x"_s << true;
        QTest::newRow("scheme and host case") << u"https://a.com/x"_s << u"HTTPS://A.Com/x"_s << true;
        QTest::newRow("host case with port") << u"http://a.com:81/x"_s << u"http://A.COM:81/x"_s << true;
        QTest::newRow("path case") << u"https://a.com/FAQ.html"_s << u"https://a.com/faq.html"_s << false;
        QTest::newRow("query case") << u"https://a.com/?q=A"_s << u"https://a.com/?q=a"_s << false;
        QTest::newRow("host only") << u"https://a.com"_s << u"https://A.COM"_s << true;
        QTest::newRow("not a URL") << u"Some Text"_s << u"some text"_s << false;
        QTest::newRow("redirect line") << u"https://a.com/a  >>>>>  https://a.com/B"_s
                                       << u"https://A.com/a  >>>>>  https://a.com/B"_s << true;
    }
    void urlListMembership() {
        QFETCH(QString, listed);
        QFETCH(QString, asked);
        QFETCH(bool, same);
        UrlList list;
        list.append(u"https://other.com/"_s);
        list.append(listed);
        QCOMPARE(list.contains(asked), same);
        QCOMPARE(list.indexOf(asked), same ? 1 : -1);
    }

    void urlListIndex() {
        UrlList list;
        list.append(u"https://a.com/X"_s);
        list.append(u"https://a.com/y"_s);
        list.append(u"https://A.com/X"_s);
        QCOMPARE(list.indexOf(u"https://A.COM/y"_s), 1);
        list.removeAt(0);
        QVERIFY(list.contains(u"https://a.com/X"_s)); // the other line is the same URL
        list.removeAt(1);
        QVERIFY(!list.contains(u"https://a.com/X"_s));
        QCOMPARE(list.lines(), QStringList{u"https://a.com/y"_s});
        QCOMPARE(list.textBytes(), qint64(15));
        list.append(u"é"_s);
        QCOMPARE(list.textBytes(), qint64(15 + 1 + 2));
        list.replace(1, u"z"_s);
        QVERIFY(!list.contains(u"é"_s));
        QCOMPARE(list.takeFirst(), u"https://a.com/y"_s);
        QCOMPARE(list.size(), 1);
    }
};

VELTRANE_TEST(PageStoreTest)
#include "tst_page_store.moc"
