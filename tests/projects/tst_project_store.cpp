#include "projects/project_store.h"
#include "tests/support/project_fixture.h"
#include "tests/support/test_main.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace veltrane;
using namespace veltrane::test;

namespace {

QString md5(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

ProjectOptions options(const QString& site) {
    ProjectOptions o;
    o.site = site;
    o.userAgent = u"UA"_s;
    o.threads = 2;
    o.delayMs = 500;
    o.startPages = {u"https://a.com/"_s};
    o.excludePatterns = {u"*.zip"_s, u""_s};
    return o;
}

} // namespace

class ProjectStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void folderNames_data() {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("folder");
        QTest::newRow("bare domain") << u"example.com"_s << md5("example.com");
        QTest::newRow("www") << u"www.example.com"_s << md5("www.example.com");
        QTest::newRow("scheme") << u"https://example.com"_s << md5("https://example.com");
        QTest::newRow("trailing slash") << u"example.com/"_s << md5("example.com/");
        QTest::newRow("spaces around") << u"  example.com \r\n"_s << md5("example.com");
        QTest::newRow("letter case kept") << u"Example.com"_s << md5("Example.com");
        QTest::newRow("non-ASCII as UTF-8") << u"bücher.de"_s << md5("b\xC3\xBC" "cher.de");
    }
    void folderNames() {
        QFETCH(QString, site);
        QFETCH(QString, folder);
        QCOMPARE(siteFolderName(site), folder);
        QCOMPARE(siteFolderName(site).size(), 32);
    }

    void createWritesSevenFiles() {
        QTemporaryDir root;
        ProjectOptions o = options(u"a.com"_s);
        o.mustFollowPatterns = {};
        QCOMPARE(createProject(root.path(), o), CreateResult::Created);
        const ProjectFolder f(projectFolderPath(root.path(), u"a.com"_s));
        QCOMPARE(readFile(f.settingsFile(u"site.txt"_s)), QByteArray("a.com\r\n"));
        QCOMPARE(readFile(f.settingsFile(u"userAgent.txt"_s)), QByteArray("UA\r\n"));
        QCOMPARE(readFile(f.settingsFile(u"threads.txt"_s)), QByteArray("2\r\n"));
        QCOMPARE(readFile(f.settingsFile(u"delay.txt"_s)), QByteArray("500\r\n"));
        QCOMPARE(readFile(f.settingsFile(u"startPages.txt"_s)), QByteArray("https://a.com/\r\n"));
        QCOMPARE(readFile(f.settingsFile(u"excludePatterns.txt"_s)), QByteArray("*.zip\r\n\r\n"));
        QVERIFY(QFile::exists(f.settingsFile(u"mustFollowPatterns.txt"_s)));
        QCOMPARE(QFileInfo(f.settingsFile(u"mustFollowPatterns.txt"_s)).size(), 0);
        QCOMPARE(QDir(f.settingsDir()).entryList(QDir::Files).size(), 7);

        ProjectOptions expected = o;
        expected.site.clear(); // site.txt identifies the project; it is not an option
        QCOMPARE(f.readOptions({}, nullptr), expected);
    }

    void createNeverTouchesAnExistingFolder() {
        QTemporaryDir root;
        const QString path = projectFolderPath(root.path(), u"a.com"_s);
        writeFile(QDir(path).filePath(u"keep.txt"_s), "mine");
        QCOMPARE(createProject(root.path(), options(u"a.com"_s)), CreateResult::AlreadyExists);
        QCOMPARE(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{u"keep.txt"_s});
    }

    // A first start on a new account: neither the per-user data folder nor the root exist yet.
    void createInMissingRootMakesItsParents() {
        QTemporaryDir home;
        const QString root = QDir(home.path()).filePath(u".local/share/Veltrane/_DATA"_s);
        QString error;
        QCOMPARE(createProject(root, options(u"a.com"_s), &error), CreateResult::Created);
        QVERIFY(QFileInfo::exists(QDir(projectFolderPath(root, u"a.com"_s)).filePath(u"_SETTINGS/site.txt"_s)));
    }

    void createWhereNoFolderCanBeFailsAndLeavesNothing() {
        QTemporaryDir home;
        writeFile(QDir(home.path()).filePath(u"file"_s), "a file where a folder should be");
        const QString root = QDir(home.path()).filePath(u"file/_DATA"_s);
        QString error;
        QCOMPARE(createProject(root, options(u"a.com"_s), &error), CreateResult::Failed);
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFileInfo::exists(root));
    }

    void listsOnlyFoldersWithSiteFile() {
        QTemporaryDir root;
        makeProject(root.path(), options(u"b.com"_s));
        makeProject(root.path(), options(u"a.com"_s));
        writeFile(QDir(root.path()).filePath(u"noSettings/_SETTINGS/other.txt"_s), "x");
        writeFile(QDir(root.path()).filePath(u"plainfile.txt"_s), "x");
        writeFile(QDir(root.path()).filePath(u"spaced/_SETTINGS/site.txt"_s), "  c.com \r\n");
        QCOMPARE(listProjects(root.path()), (QStringList{u"a.com"_s, u"b.com"_s, u"c.com"_s}));
    }

    void missingSettingsFilesTakeDefaultsAndAreNamed() {
        QTemporaryDir root;
        const ProjectFolder f = makeProject(root.path(), options(u"a.com"_s));
        QFile::remove(f.settingsFile(u"userAgent.txt"_s));
        writeFile(f.settingsFile(u"threads.txt"_s), "many\r\n");
        QFile::remove(f.settingsFile(u"mustFollowPatterns.txt"_s));
        ProjectOptions defaults;
        defaults.userAgent = u"Default UA"_s;
        defaults.threads = 9;
        QStringList missing;
        const ProjectOptions o = f.readOptions(defaults, &missing);
        QCOMPARE(o.userAgent, u"Default UA"_s);
        QCOMPARE(o.threads, 9);
        QCOMPARE(o.delayMs, 500);
        QCOMPARE(missing, (QStringList{u"userAgent.txt"_s, u"threads.txt"_s,
                                       u"mustFollowPatterns.txt"_s}));
    }

    // The options added after the first seven files: a missing file is an older project and
    // reads as the default without a word; a file that holds no valid value reads as the
    // default and is named.
    void laterOptionFiles_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content"); // "-": no file
        QTest::addColumn<int>("pageLimit");
        QTest::addColumn<bool>("honourCrawlDelay");
        QTest::addColumn<bool>("revalidate");
        QTest::addColumn<bool>("named");
        const QString limit = u"pageLimit.txt"_s;
        const QString crawlDelay = u"honourCrawlDelay.txt"_s;
        const QString revalidate = u"revalidate.txt"_s;
        QTest::newRow("no page limit file") << limit << QByteArray("-") << 50000 << true << true << false;
        QTest::newRow("page limit above the default") << limit << QByteArray("250000\r\n") << 250000 << true << true << false;
        QTest::newRow("page limit below the default") << limit << QByteArray("1000\r\n") << 1000 << true << true << false;
        QTest::newRow("page limit not a number") << limit << QByteArray("lots\r\n") << 50000 << true << true << true;
        QTest::newRow("page limit zero") << limit << QByteArray("0\r\n") << 50000 << true << true << true;
        QTest::newRow("page limit too large") << limit << QByteArray("100000001\r\n") << 50000 << true << true << true;
        QTest::newRow("page limit empty file") << limit << QByteArray("") << 50000 << true << true << true;
        QTest::newRow("no crawl-delay file") << crawlDelay << QByteArray("-") << 50000 << true << true << false;
        QTest::newRow("crawl-delay off") << crawlDelay << QByteArray("0\r\n") << 50000 << false << true << false;
        QTest::newRow("crawl-delay on as settings.txt writes it") << crawlDelay << QByteArray("-1\r\n") << 50000 << true << true << false;
        QTest::newRow("crawl-delay invalid") << crawlDelay << QByteArray("no\r\n") << 50000 << true << true << true;
        QTest::newRow("no revalidate file") << revalidate << QByteArray("-") << 50000 << true << true << false;
        QTest::newRow("revalidate off") << revalidate << QByteArray("0") << 50000 << true << false << false;
        QTest::newRow("revalidate on") << revalidate << QByteArray("1\r\n") << 50000 << true << true << false;
        QTest::newRow("revalidate invalid") << revalidate << QByteArray("2\r\n") << 50000 << true << true << true;
    }
    void laterOptionFiles() {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(int, pageLimit);
        QFETCH(bool, honourCrawlDelay);
        QFETCH(bool, revalidate);
        QFETCH(bool, named);
        QTemporaryDir root;
        const ProjectFolder f = makeProject(root.path(), options(u"a.com"_s));
        QCOMPARE(QDir(f.settingsDir()).entryList(QDir::Files).size(), 7);
        if (content != "-")
            writeFile(f.settingsFile(file), content);
        QStringList missing;
        const ProjectOptions o = f.readOptions(ProjectOptions(), &missing);
        QCOMPARE(o.pageLimit, pageLimit);
        QCOMPARE(o.honourCrawlDelay, honourCrawlDelay);
        QCOMPARE(o.revalidate, revalidate);
        QCOMPARE(missing, named ? QStringList{file} : QStringList());
    }

    // A project that keeps the defaults keeps its seven files; a changed value gets its file,
    // and going back to the default is saved, not forgotten.
    void laterOptionsAreWrittenOnceChanged() {
        QTemporaryDir root;
        const ProjectFolder f = makeProject(root.path(), options(u"a.com"_s));
        ProjectOptions o = f.readOptions({}, nullptr);
        QVERIFY(f.writeEditableOptions(o, nullptr));
        QCOMPARE(QDir(f.settingsDir()).entryList(QDir::Files).size(), 7);
        o.pageLimit = 120000;
        o.revalidate = false;
        QVERIFY(f.writeEditableOptions(o, nullptr));
        QCOMPARE(readFile(f.settingsFile(u"pageLimit.txt"_s)), QByteArray("120000\r\n"));
        QCOMPARE(readFile(f.settingsFile(u"revalidate.txt"_s)), QByteArray("0\r\n"));
        QVERIFY(!QFileInfo::exists(f.settingsFile(u"honourCrawlDelay.txt"_s)));
        QCOMPARE(f.readOptions({}, nullptr), o);
        o.pageLimit = kDefaultPageLimit;
        o.revalidate = true;
        QVERIFY(f.writeEditableOptions(o, nullptr));
        QCOMPARE(readFile(f.settingsFile(u"pageLimit.txt"_s)), QByteArray("50000\r\n"));
        QCOMPARE(readFile(f.settingsFile(u"revalidate.txt"_s)), QByteArray("1\r\n"));
        QCOMPARE(f.readOptions({}, nullptr), o);

        // A new project with a changed option is created with its file.
        ProjectOptions created = options(u"b.com"_s);
        created.honourCrawlDelay = false;
        QCOMPARE(createProject(root.path(), created), CreateResult::Created);
        const ProjectFolder b(projectFolderPath(root.path(), u"b.com"_s));
        QCOMPARE(readFile(b.settingsFile(u"honourCrawlDelay.txt"_s)), QByteArray("0\r\n"));
        QCOMPARE(QDir(b.settingsDir()).entryList(QDir::Files).size(), 8);
    }

    void cacheStates() {
        QTemporaryDir root;
        const ProjectFolder f = makeProject(root.path(), options(u"a.com"_s));
        QCOMPARE(f.cacheState(), CacheState::None);
        QDir().mkdir(f.dataDir());
        QCOMPARE(f.cacheState(), CacheState::Unusable);
        QDir().mkdir(f.cacheDir());
        QCOMPARE(f.cacheState(), CacheState::Usable);
        QDir().rmdir(f.dataDir());
        QCOMPARE(f.cacheState(), CacheState::Unusable);
    }

    void clearRunFoldersKeepsSettings() {
        QTemporaryDir root;
        const ProjectFolder f = makeProject(root.path(), options(u"a.com"_s));
        writeFile(QDir(f.cacheDir()).filePath(u"x/y.bin"_s), "c");
        writeFile(QDir(f.dataDir()).filePath(u"p.html"_s), "d");
        writeFile(QDir(f.lastRunDir()).filePath(u"finalSitemap.txt"_s), "e");
        const QByteArray ua = readFile(f.settingsFile(u"userAgent.txt"_s));
        f.clearRunFolders();
        QVERIFY(!QFileInfo::exists(f.cacheDir()));
        QVERIFY(!QFileInfo::exists(f.dataDir()));
        QVERIFY(!QFileInfo::exists(f.lastRunDir()));
        QCOMPARE(QDir(f.settingsDir()).entryList(QDir::Files).size(), 7);
        QCOMPARE(readFile(f.settingsFile(u"userAgent.txt"_s)), ua);
    }

    void clearRunFoldersOfEmptyPathTouchesNothing() {
        // The working directory is the application data folder, whose "_DATA" is the default
        // root data folder: an empty project path must not resolve against it.
        QTemporaryDir appData;
        const QString saved = QDir::currentPath();
        QDir::setCurrent(appData.path());
        writeFile(QDir(appData.path()).filePath(u"_DATA/project/_SETTINGS/site.txt"_s), "a.com");
        ProjectFolder(QString()).clearRunFolders();
        QDir::setCurrent(saved);
        QVERIFY(QFile::exists(QDir(appData.path()).filePath(u"_DATA/project/_SETTINGS/site.txt"_s)));
    }

    void removeFolderDoesNotFollowLinks() {
        QTemporaryDir home;
        const QString outside = QDir(home.path()).filePath(u"outside"_s);
        writeFile(QDir(outside).filePath(u"precious.txt"_s), "keep");
        const QString folder = QDir(home.path()).filePath(u"folder"_s);
        QDir().mkpath(folder);
        QVERIFY(QFile::link(outside, QDir(folder).filePath(u"link"_s)));
        QVERIFY(removeFolderRecursively(folder));
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(QFile::exists(QDir(outside).filePath(u"precious.txt"_s)));
    }

    void readLastRun() {
        QTemporaryDir root;
        const ProjectFolder f = makeProject(root.path(), options(u"a.com"_s));
        QVERIFY(!f.readLastRun().has_value());
        const QDir last(f.lastRunDir());
        const QStringList names = LastRun::listNames();
        for (const QString& n : names)
            writeFile(last.filePath(n + u".txt"_s), n.toUtf8() + "\r\n");
        writeFile(last.filePath(u"finalSitemap-incomplete.txt"_s), "https://a.com/\r\n");
        auto run = f.readLastRun();
        QVERIFY(run.has_value());
        QCOMPARE(run->lists.size(), 11);
        QCOMPARE(run->lists[2], QStringList{u"nonHTML"_s});
        QVERIFY(!run->complete);
        QVERIFY(run->finalListFound);
        QCOMPARE(run->finalSitemap, QStringList{u"https://a.com/"_s});

        // What a run compares with the last one: the compared lists, the final list and the
        // broken links; the others are left empty in their places.
        writeFile(last.filePath(u"brokenLinks.txt"_s), "https://a.com/x\t404\thttps://a.com/\r\n");
        const auto compared = f.readLastRun(true);
        QVERIFY(compared.has_value());
        QCOMPARE(compared->lists.size(), 11);
        for (qsizetype i = 0; i < names.size(); ++i)
            QCOMPARE(compared->lists[i], LastRun::comparedLists().contains(i) ? QStringList{names[i]}
                                                                              : QStringList{});
        QCOMPARE(compared->finalSitemap, run->finalSitemap);
        QCOMPARE(compared->brokenLinks, QStringList{u"https://a.com/x\t404\thttps://a.com/"_s});

        // A list that cannot be read ends the reading of the eleven lists.
        QFile::remove(last.filePath(u"robotsNoindex.txt"_s));
        QFile::remove(last.filePath(u"finalSitemap-incomplete.txt"_s));
        run = f.readLastRun();
        QCOMPARE(run->lists.size(), 3);
        QCOMPARE(f.readLastRun(true)->lists.size(), 3);
        QVERIFY(!run->finalListFound);
        QVERIFY(run->finalSitemap.isEmpty());
    }

    void projectOrigins_data() {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QStringList>("startPages");
        QTest::addColumn<QString>("origin");
        QTest::newRow("wizard's bare host with its http start page")
            << u"127.0.0.1:9201"_s << QStringList{u"http://127.0.0.1:9201"_s} << u"http://127.0.0.1:9201"_s;
        QTest::newRow("bare host alone is crawled over https")
            << u"Example.com"_s << QStringList{} << u"https://example.com"_s;
        QTest::newRow("scheme, upper case, default port and path")
            << u"HTTP://Example.com:80/blog/"_s << QStringList{} << u"http://example.com"_s;
        QTest::newRow("first usable start page wins")
            << u"example.com"_s << QStringList{u"  "_s, u"/relative"_s, u"https://www.example.com:8443/x"_s}
            << u"https://www.example.com:8443"_s;
        QTest::newRow("no host") << u""_s << QStringList{} << QString();
    }
    void projectOrigins() {
        QFETCH(QString, site);
        QFETCH(QStringList, startPages);
        QFETCH(QString, origin);
        QCOMPARE(projectOrigin(site, startPages), origin);
    }

    void sameSiteProjectFound_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("startPages");
        QTest::addColumn<QString>("found");
        QTest::newRow("scheme and slash added") << u"http://127.0.0.1:9201/"_s << QStringList{}
                                                << u"127.0.0.1:9201"_s;
        QTest::newRow("the same text is itself, not another") << u"127.0.0.1:9201"_s
                                                              << QStringList{u"http://127.0.0.1:9201"_s}
                                                              << QString();
        QTest::newRow("another port") << u"http://127.0.0.1:9202/"_s << QStringList{} << QString();
        QTest::newRow("https is another origin") << u"https://127.0.0.1:9201/"_s << QStringList{} << QString();
        QTest::newRow("another folder of the host") << u"http://127.0.0.1:9201/blog"_s << QStringList{}
                                                    << QString();
        QTest::newRow("folder project, typed with slash") << u"https://docs.example/guide/"_s
                                                          << QStringList{} << u"docs.example/guide"_s;
    }
    void sameSiteProjectFound() {
        QFETCH(QString, typed);
        QFETCH(QStringList, startPages);
        QFETCH(QString, found);
        QTemporaryDir dir;
        ProjectOptions wizardMade;
        wizardMade.site = u"127.0.0.1:9201"_s;
        wizardMade.startPages = {u"http://127.0.0.1:9201"_s};
        makeProject(dir.path(), wizardMade);
        ProjectOptions folder;
        folder.site = u"docs.example/guide"_s;
        makeProject(dir.path(), folder);
        QCOMPARE(sameSiteProject(dir.path(), typed, startPages), found);
        const QList<ProjectSite> listed = listProjectSites(dir.path());
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed[0].site, u"127.0.0.1:9201"_s);
        QCOMPARE(listed[0].origin, u"http://127.0.0.1:9201"_s);
    }

    void deleteGuard_data() {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("deletable");
        QTest::newRow("project inside root") << u"root/PROJECT"_s << true;
        QTest::newRow("root itself") << u"root"_s << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("outside root") << u"elsewhere"_s << false;
        QTest::newRow("dot-dot out of root") << u"root/../elsewhere"_s << false;
        QTest::newRow("folder without site file") << u"root/plain"_s << false;
        QTest::newRow("sibling with root as prefix") << u"root2/PROJECT"_s << false;
    }
    void deleteGuard() {
        QFETCH(QString, relative);
        QFETCH(bool, deletable);
        QTemporaryDir home;
        const QDir h(home.path());
        const QString root = h.filePath(u"root"_s);
        const ProjectFolder project = makeProject(root, options(u"a.com"_s));
        writeFile(h.filePath(u"elsewhere/_SETTINGS/site.txt"_s), "b.com");
        writeFile(h.filePath(u"root/plain/file.txt"_s), "x");
        writeFile(h.filePath(u"root2/PROJECT/_SETTINGS/site.txt"_s), "c.com");
        QString target = relative;
        target.replace(u"PROJECT"_s, siteFolderName(u"a.com"_s));
        const QString folder = relative.isEmpty() ? QString() : h.filePath(target);
        QCOMPARE(isDeletableProjectFolder(root, folder), deletable);
    }
};

VELTRANE_TEST(ProjectStoreTest)
#include "tst_project_store.moc"
