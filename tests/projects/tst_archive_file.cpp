#include "projects/archive.h"
#include "tests/projects/zip_helpers.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace veltrane;
using namespace veltrane::test;

// Archives as files, without a window: hostile input, and what an export holds.
class ArchiveFileTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Refused before anything is written: the extraction folder stays empty.
    void hostileArchivesWriteNothing_data() {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QString>("tamper");
        const Entry site{"_SETTINGS/site.txt", "https://a.example/\r\n"};
        QTest::newRow("control character") << QList<Entry>{site, {"_DATA/a\x02" "b.txt"}} << QString();
        QTest::newRow("NUL in a name") << QList<Entry>{site, {"_DATA/a\x01" "b.txt"}} << u"nul"_s;
        QTest::newRow("5,000-byte name") << QList<Entry>{site, {"_DATA/" + QByteArray(5000, 'n')}} << QString();
        QTest::newRow("oversized settings file")
            << QList<Entry>{{"_SETTINGS/site.txt", QByteArray(2 * 1024 * 1024, '\0')}} << QString();
        QTest::newRow("declared sizes over the bound")
            << QList<Entry>{site, {"_DATA/1", "x", 1ull << 30}, {"_DATA/2", "x", 1ull << 30},
                            {"_DATA/3", "x", 1ull << 30}} << QString();
        QTest::newRow("dot-dot after good entries") << QList<Entry>{site, {"_DATA/ok"}, {"../escape"}} << QString();
        QTest::newRow("damaged directory") << QList<Entry>{site, {"_DATA/ok"}, {"_DATA/b"}} << u"directory"_s;
    }
    void hostileArchivesWriteNothing() {
        QFETCH(QList<Entry>, entries);
        QFETCH(QString, tamper);
        QTemporaryDir dir;
        const QString zip = dir.filePath(u"hostile.zip"_s);
        writeZip(zip, entries, tamper);
        const QString into = dir.filePath(u"into"_s);
        QVERIFY(QDir().mkpath(into));
        QString error;
        QVERIFY(!Archive::unzipFolder(zip, into, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(QDir(into).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(!QFile::exists(dir.filePath(u"escape"_s)));
    }

    // An archive saved inside the folder it packs must not pack itself (it read itself as it
    // grew); a relative folder gives the same names as an absolute one.
    void exportIntoTheFolderItself() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(u"project"_s);
        writeFile(QDir(folder).filePath(u"_SETTINGS/site.txt"_s), "https://a.example/\r\n");
        writeFile(QDir(folder).filePath(u"_DATA/page.html"_s), QByteArray(100000, 'x'));
        const QString zip = QDir(folder).filePath(u"_DATA/backup.zip"_s);
        QString error;
        QVERIFY2(Archive::zipFolder(zip, folder, &error), qPrintable(error));
        const QStringList names = [&] {
            QStringList l;
            for (const auto& h : localHeaders(zip))
                l.append(h.first);
            l.sort();
            return l;
        }();
        QCOMPARE(names, (QStringList{u"_DATA/page.html"_s, u"_SETTINGS/site.txt"_s}));

        const QString cwd = QDir::currentPath();
        QDir::setCurrent(dir.path());
        const QString relativeZip = dir.filePath(u"relative.zip"_s);
        const bool ok = Archive::zipFolder(relativeZip, u"project"_s, &error);
        QDir::setCurrent(cwd);
        QVERIFY(ok);
        QStringList relativeNames;
        for (const auto& h : localHeaders(relativeZip))
            relativeNames.append(h.first);
        relativeNames.sort();
        QCOMPARE(relativeNames, (QStringList{u"_DATA/backup.zip"_s, u"_DATA/page.html"_s, u"_SETTINGS/site.txt"_s}));
    }

};

VELTRANE_TEST(ArchiveFileTest)
#include "tst_archive_file.moc"
