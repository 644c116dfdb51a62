/*
 * Drives project export and import through the main window against scripted dialogs, checking that
 * a zip made from a project folder recreates it byte for byte. ArchiveFixture builds a project
 * with settings, a cache file, a data page and last-run lists. It exports through menu items whose
 * file choices are queued in dialogs->fileNames and whose questions are answered from
 * dialogs->answers. Tests compare folder snapshots taken before and after, read the zip's local
 * headers, and feed hand-made archives with unsafe names, symlinks or no site file to check that
 * import refuses them and leaves the data folder empty.
 */
#include "app/Options.h"
#include "app/main.h"
#include "app/widgets.h"
#include "projects/Unit2.h"
#include "projects/archive.h"
#include "tests/support/project_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/window_fixture.h"
#include "tests/projects/zip_helpers.h"

#include <QComboBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <minizip/zip.h>

using namespace Qt::StringLiterals;
using namespace veltrane;
using namespace veltrane::test;

namespace {

// Every file below a folder with its bytes, by relative path.
QMap<QString, QByteArray> snapshot(const QString& folder) {
    // Keys are paths relative to the folder, so two snapshots of a project compare equal when the
    // same files hold the same bytes; hidden files are included and empty folders are not
    // recorded.
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

// Writes a zip with the given raw entry names (and, for symlink, a Unix link entry).
void writeHostileZip(const QString& path, const QList<QByteArray>& names, bool symlink = false) {
    // Builds the archive directly with minizip, so entry names are stored exactly as given,
    // without the checks the app's own export applies.
    zipFile z = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    QVERIFY(z);
    for (const QByteArray& name : names) {
        zip_fileinfo info{};
        if (symlink)
            info.external_fa = static_cast<uLong>(0120777) << 16;
        // The negative window bits write raw deflate data as zip entries need, and the 3 << 8
        // argument is the version-made-by field, whose high byte selects the host format under
        // which the mode above is read.
        QCOMPARE(zipOpenNewFileInZip4_64(z, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                         DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8, 0, 0),
                 ZIP_OK);
        // Every entry holds the same four bytes, since only the names and modes matter to these
        // tests.
        zipWriteInFileInZip(z, "evil", 4);
        zipCloseFileInZip(z);
    }
    zipClose(z, nullptr);
}

// Queues the zip as the next file-dialog answer, then triggers the import menu item, which takes
// that answer.
void importFrom(WindowFixture& f, const QString& zip) {
    f.dialogs->fileNames.push_back(zip);
    f.main()->MenuItem3Click();
}

struct ArchiveFixture : WindowFixture {
    ArchiveFixture() {
        ProjectOptions o;
        o.site = u"shop.example"_s;
        o.userAgent = u"UA"_s;
        o.startPages = {u"https://shop.example/"_s};
        // The project is created in the fixture's root data folder before the window opens, so
        // open() finds it by its site name.
        project = makeProject(rootDataFolder(), o);
        // A cache file inside a subfolder makes export carry a nested path, and makes a later open
        // report a found cache.
        writeFile(QDir(project.cacheDir()).filePath(u"ab/cachefile"_s), "cache");
        writeFile(QDir(project.dataDir()).filePath(u"0123.html"_s), "<p>page</p>\r\n");
        const QDir last(project.lastRunDir());
        // Every last-run list gets a file, empty except the two filled below, so the snapshot
        // covers the whole set.
        for (const QString& n : LastRun::listNames())
            writeFile(last.filePath(n + u".txt"_s), QByteArray());
        writeFile(last.filePath(u"processedLinks.txt"_s), "https://shop.example/\r\n");
        writeFile(last.filePath(u"finalSitemap.txt"_s), "https://shop.example/\r\n");
    }
    void open() {
        main()->populateMenu();
        main()->textURL->setEditText(u"shop.example"_s);
        main()->Button1->click();
    }
    // A right click on Button1 closes the project without clearing its cache, which the later
    // cache checks after import rely on.
    void closeKeepingCache() { QTest::mouseClick(main()->Button1, Qt::RightButton); }
    QString exportTo(const QString& name, bool clear = false) {
        const QString zip = QDir(home.path()).filePath(name);
        dialogs->fileNames.push_back(zip);
        // With clear set, the export first asks whether the last run's results go, so a test using
        // it must queue an answer.
        if (clear)
            main()->MenuItem1Click();
        else
            main()->MenuItem2Click();
        return zip;
    }
    void importFrom(const QString& zip) { ::importFrom(*this, zip); }
    // Starts with an empty path and is assigned in the constructor once makeProject has made the
    // folder.
    ProjectFolder project{QString()};
};

} // namespace

class ArchiveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void exportThenImportRecreatesProject() {
        ArchiveFixture f;
        const auto before = snapshot(f.project.path());
        f.open();
        const QString zip = f.exportTo(u"backup.zip"_s);
        f.closeKeepingCache();
        // The archive window is hidden again once export and close are done.
        QVERIFY(f.windows->archive->isHidden());
        QVERIFY(removeFolderRecursively(f.project.path()));

        f.importFrom(zip);
        QVERIFY(f.dialogs->callsOf(u"error"_s).isEmpty());
        // Byte-for-byte equality with the snapshot taken before opening shows that the round trip
        // keeps every file, including the CR LF endings written by the fixture.
        QCOMPARE(snapshot(f.project.path()), before);
        // Only the site's own folder remains in the root, so import leaves no extraction folder
        // behind.
        QCOMPARE(QDir(f.rootDataFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList{siteFolderName(u"shop.example"_s)});
        QCOMPARE(f.main()->openProjectMarker(), QString()); // not opened by the import

        // Bit 11 of each entry's general-purpose flags marks a UTF-8 name; entries must be files
        // only with forward slashes, so no folder entries or backslash paths are stored.
        for (const auto& [name, flags] : localHeaders(zip)) {
            QVERIFY2(flags & (1 << 11), qPrintable(name));
            QVERIFY(!name.endsWith(u'/'));
            QVERIFY(!name.contains(u'\\'));
        }

        // Reopening after import must find the last run's final sitemap and the cache.
        f.open();
        QCOMPARE(f.main()->finalSitemap->lines(), QStringList{u"https://shop.example/"_s});
        QVERIFY(f.main()->log->lines().contains(
            u">>> Disk Cache Found. Next \"RUN\" will use the cached files. "_s));
    }

    void emptyCacheFolderIsNotExported() {
        ArchiveFixture f;
        // Recreating the cache folder empty checks that an empty folder is left out of the
        // archive, so after import it is missing and opening reports the cache as unusable.
        QVERIFY(removeFolderRecursively(f.project.cacheDir()));
        QVERIFY(QDir().mkdir(f.project.cacheDir()));
        f.open();
        const QString zip = f.exportTo(u"p.zip"_s);
        f.closeKeepingCache();
        QVERIFY(removeFolderRecursively(f.project.path()));
        f.importFrom(zip);
        QVERIFY(!QFileInfo::exists(f.project.cacheDir()));
        f.open();
        QVERIFY(f.main()->log->lines().contains(u">>> Unusable Cache Found."_s));
    }

    void clearCacheAndExportHoldsSettingsOnly() {
        ArchiveFixture f;
        f.open();
        // Clearing asks exactly once; a yes means only settings files end up in the archive.
        f.dialogs->answers.push_back(true); // the last run's results go
        const QString zip = f.exportTo(u"clean.zip"_s, true);
        QCOMPARE(f.dialogs->callsOf(u"ask"_s).size(), 1);
        QStringList names;
        for (const auto& h : localHeaders(zip))
            names.append(h.first);
        // Seven entries, all under _SETTINGS/, so no cache, data page or last-run list is exported
        // after clearing.
        QCOMPARE(names.size(), 7);
        for (const QString& n : names)
            QVERIFY(n.startsWith(u"_SETTINGS/"_s));
        QVERIFY(f.main()->log->lines().contains(
            u">>> Disk Cache Cleared. Spiders will have to re-crawl the site from scratch."_s));
    }

    void importOverExistingProject_data() {
        QTest::addColumn<bool>("replace");
        QTest::newRow("No keeps the existing project") << false;
        QTest::newRow("Yes replaces it completely") << true;
    }
    void importOverExistingProject() {
        QFETCH(bool, replace);
        ArchiveFixture f;
        f.open();
        const QString zip = f.exportTo(u"copy.zip"_s);
        f.closeKeepingCache();
        // A file the archive lacks shows whether the old folder was replaced whole or kept.
        writeFile(QDir(f.project.path()).filePath(u"extra.txt"_s), "only in the old folder");
        const auto before = snapshot(f.project.path());
        f.dialogs->answers.push_back(replace);
        f.importFrom(zip);
        const auto asks = f.dialogs->callsOf(u"ask"_s);
        // A replaced project is then offered for opening (answered No here).
        QCOMPARE(asks.size(), replace ? 2 : 1);
        QCOMPARE(asks[0].title, u"Overwrite Prompt"_s);
        QCOMPARE(asks[0].text, u"Project \"shop.example\" Already Exists. Replace?"_s);
        // Replacing removes the extra file, so the folder is swapped whole rather than merged;
        // declining leaves it byte-identical.
        QCOMPARE(QFileInfo::exists(QDir(f.project.path()).filePath(u"extra.txt"_s)), !replace);
        if (!replace)
            QCOMPARE(snapshot(f.project.path()), before);
        // No extraction folder and no old copy are left behind.
        QCOMPARE(QDir(f.rootDataFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList{siteFolderName(u"shop.example"_s)});
    }

    void renamedArchiveImportsBySiteFile() {
        ArchiveFixture f;
        f.open();
        // An archive named like the project folder itself must not clash with it.
        const QString zip = f.exportTo(siteFolderName(u"shop.example"_s) + u".zip"_s);
        f.closeKeepingCache();
        QVERIFY(removeFolderRecursively(f.project.path()));
        // The copy's name has nothing to do with the site, so import must take the project name
        // from the site.txt settings file inside.
        const QString renamed = QDir(f.home.path()).filePath(u"whatever name.zip"_s);
        QVERIFY(QFile::copy(zip, renamed));
        f.importFrom(renamed);
        QVERIFY(QFile::exists(f.project.settingsFile(u"site.txt"_s)));
        // The same archive again, under the folder's own name: the user is asked, and "No"
        // leaves the project as it was.
        f.importFrom(zip);
        const auto asks = f.dialogs->callsOf(u"ask"_s);
        QCOMPARE(asks.size(), 2); // open the first import? then: replace?
        QCOMPARE(asks[1].title, u"Overwrite Prompt"_s);
        QVERIFY(QFile::exists(f.project.settingsFile(u"site.txt"_s)));
        // A single folder in the root shows that the second import made no second copy and left no
        // extraction folder.
        QCOMPARE(QDir(f.rootDataFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    }

    void importedProjectIsSelectedAndOffered_data() {
        QTest::addColumn<bool>("open");
        QTest::newRow("Yes opens it") << true;
        QTest::newRow("No leaves it selected") << false;
    }
    void importedProjectIsSelectedAndOffered() {
        QFETCH(bool, open);
        ArchiveFixture f;
        f.open();
        const QString zip = f.exportTo(u"copy.zip"_s);
        f.closeKeepingCache();
        QVERIFY(removeFolderRecursively(f.project.path()));
        // Another site is shown in the project box before import, so the checks below show that
        // import selects the imported project.
        f.main()->textURL->setEditText(u"other.example"_s);
        f.dialogs->answers.push_back(open);
        f.importFrom(zip);
        const auto asks = f.dialogs->callsOf(u"ask"_s);
        QCOMPARE(asks.size(), 1);
        QCOMPARE(asks[0].title, u"Import Project"_s);
        QCOMPARE(asks[0].text, u"The project \"shop.example\" was imported. Open it now?"_s);
        // Selected in the project box either way, its folder shown.
        QCOMPARE(f.main()->textURL->currentText(), u"shop.example"_s);
        QVERIFY(f.main()->textURL->findText(u"shop.example"_s) >= 0);
        QCOMPARE(f.main()->Edit1->text(), f.project.path());
        // Only a yes opens the project: the open marker and the button text follow the answer.
        QCOMPARE(f.main()->openProjectMarker(), open ? u"shop.example"_s : QString());
        QCOMPARE(f.main()->Button1->text(), open ? u"Close"_s : u"Open"_s);
        if (open)
            QCOMPARE(f.main()->finalSitemap->lines(), QStringList{u"https://shop.example/"_s});
    }

    void hostileArchivesAreRefused_data() {
        QTest::addColumn<QList<QByteArray>>("names");
        QTest::addColumn<bool>("symlink");
        // Each row must produce exactly one error dialog and leave the root data folder empty; the
        // first row puts a valid entry before the unsafe one, so nothing may be extracted before
        // the refusal.
        QTest::newRow("dot-dot") << QList<QByteArray>{"_SETTINGS/site.txt", "../escape.txt"} << false;
        QTest::newRow("absolute") << QList<QByteArray>{"/tmp/veltrane-absolute.txt"} << false;
        QTest::newRow("drive letter") << QList<QByteArray>{"C:/evil.txt"} << false;
        QTest::newRow("backslash dot-dot") << QList<QByteArray>{"..\\escape.txt"} << false;
        QTest::newRow("symlink") << QList<QByteArray>{"_SETTINGS/link"} << true;
    }
    void hostileArchivesAreRefused() {
        QFETCH(QList<QByteArray>, names);
        QFETCH(bool, symlink);
        WindowFixture f;
        const QString zip = QDir(f.home.path()).filePath(u"evil.zip"_s);
        writeHostileZip(zip, names, symlink);
        importFrom(f, zip);
        QCOMPARE(f.dialogs->callsOf(u"error"_s).size(), 1);
        // Neither escaped file may exist outside the data folder, and the root data folder must
        // stay empty, so no entry was extracted even in part.
        QVERIFY(!QFile::exists(QDir(f.appData).filePath(u"escape.txt"_s)));
        QVERIFY(!QFile::exists(u"/tmp/veltrane-absolute.txt"_s));
        QCOMPARE(QDir(f.rootDataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
        QVERIFY(f.windows->archive->isHidden());
    }

    void archiveNamedAfterItsProjectFolderImports() {
        ArchiveFixture f;
        const auto before = snapshot(f.project.path());
        f.open();
        // The archive carries the project folder's own name, and import must not collide with that
        // folder.
        const QString zip = f.exportTo(QFileInfo(f.project.path()).fileName() + u".zip"_s);
        f.closeKeepingCache();
        QVERIFY(removeFolderRecursively(f.project.path()));
        f.importFrom(zip);
        QCOMPARE(f.dialogs->callsOf(u"error"_s).size(), 0);
        QCOMPARE(snapshot(f.project.path()), before);
    }

    void archiveWithoutSiteFileIsReported() {
        WindowFixture f;
        const QString zip = QDir(f.home.path()).filePath(u"nosite.zip"_s);
        // A zip with no site settings file is refused with an error naming site.txt, and nothing
        // is extracted.
        writeHostileZip(zip, {"readme.txt"});
        importFrom(f, zip);
        QCOMPARE(f.dialogs->callsOf(u"error"_s).size(), 1);
        QVERIFY(f.dialogs->callsOf(u"error"_s)[0].text.contains(u"site.txt"_s));
        QCOMPARE(QDir(f.rootDataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void notAZipIsReported() {
        WindowFixture f;
        const QString zip = QDir(f.home.path()).filePath(u"plain.zip"_s);
        // Plain text with a .zip name must fail to open as an archive and leave the root data
        // folder empty.
        writeFile(zip, "this is no archive");
        importFrom(f, zip);
        QCOMPARE(f.dialogs->callsOf(u"error"_s).size(), 1);
        QCOMPARE(QDir(f.rootDataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }
};

VELTRANE_TEST(ArchiveTest)
#include "tst_archive.moc"
