/*
 * Runs the built veltrane-cli program as a child process against a local TestSite server and
 * temporary folders. It checks the exit status: 0 for a completed command, 1 for a failed or
 * cancelled one, 2 for bad arguments. It also checks the log on standard output, the messages on
 * the error output, and the files left in the project folder and at the given output paths. runCli
 * points the child's appdata variable at each test's temporary home. Some tests kill the child
 * with SIGKILL or SIGINT part-way to see what the run after it finds. Others call
 * parseCommandLine, usageText and consoleLogLine directly, and one reads the man page kept with
 * the sources.
 */
#include "cli/command_line.h"
#include "tests/support/project_fixture.h"
#include "tests/support/sitemap_schema.h"
#include "tests/support/test_main.h"
#include "tests/support/test_site.h"

#include "app/app_settings.h"
#include "crawl/page_meta_log.h"
#include "crawl/page_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <set>

#include <csignal>
#include <sys/types.h>

using namespace Qt::StringLiterals;
using namespace veltrane;
using namespace veltrane::test;

namespace {

// Outcome of one run. exitCode stays -1 when the child did not end normally, so a crash or a kill
// never reads as a status of 0, 1 or 2.
struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the program with args, waits up to 120 s and collects both output streams as UTF-8. An
// empty workingDir leaves the child in the test's current folder; a given one is where relative
// paths on the command line resolve.
Result runCli(const QStringList& args, const QString& appdata, const QString& workingDir = {}) {
    QProcess p;
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child gets the full system environment plus appdata set to the given folder, which each
    // caller makes a temporary one.
    env.insert(u"appdata"_s, appdata);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VELTRANE_CLI_PATH), args);
    // On timeout the child is killed and waited for again, so it has ended before its output is
    // read and its status taken.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    // Only a normal exit yields the program's own code; a killed child reports a crash exit, which
    // becomes -1.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// Builds a minimal HTML page with one anchor per href, in the given order; links({}) gives a page
// with no links.
std::string links(std::initializer_list<std::string> hrefs) {
    std::string html = "<html><head></head><body>";
    for (const std::string& h : hrefs)
        html += "<a href=\"" + h + "\">x</a>";
    return html + "</body></html>";
}

} // namespace

class CliTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void crawlWritesSitemap() {
        TestSite site;
        site.page("/", links({"/a", "/b", "/doc.pdf", "/hidden"}));
        site.page("/a", "<html><head><meta name=\"robots\" content=\"noindex\"></head></html>");
        site.page("/b", links({"/"}));
        site.file("/doc.pdf", "application/pdf", "%PDF");
        site.page("/hidden", "<p>excluded</p>");
        QVERIFY(site.start());
        QTemporaryDir home;
        const QString root = home.filePath(u"projects"_s);
        const QString xml = home.filePath(u"sitemap.xml"_s);
        const QString txt = home.filePath(u"sitemap.txt"_s);
        const QString url = QString::fromStdString(site.url("/"));
        const Result r = runCli({u"crawl"_s, url, u"--threads"_s, u"2"_s, u"--delay"_s, u"0"_s,
                                 u"--exclude"_s, u"*/hidden"_s, u"--root"_s, root, u"--xml"_s, xml,
                                 u"--txt"_s, txt},
                                home.path());
        // Exit 0 and both closing log lines mark a crawl and its postprocessing that ran to the
        // end.
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains(u"Spiders Job Done: All Possible Pages Downloaded..."_s), qPrintable(r.out));
        QVERIFY(r.out.contains(u"Postprocessing Done."_s));
        const QStringList lines = LineFile::read(txt).value_or(QStringList{});
        // A set ignores order and duplicates, so this checks which URLs are listed; the count of
        // XML entries below checks there are exactly two.
        const std::set<QString> final(lines.begin(), lines.end());
        QCOMPARE(final, (std::set<QString>{url, QString::fromStdString(site.url("/b"))}));
        const QString xmlText = QString::fromUtf8(readFile(xml));
        QVERIFY(xmlText.startsWith(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"_s));
        QCOMPARE(xmlText.count(u"<url><loc>"_s), 2);
        // The project is the desktop program's: its folder holds the settings and last run.
        const ProjectFolder project(projectFolderPath(root, url));
        // site.txt holds the site URL as one CRLF-ended line.
        QCOMPARE(readFile(project.settingsFile(u"site.txt"_s)), (url + u"\r\n"_s).toUtf8());
        // The saved final list is the exported one, each URL once (it was written doubled), and
        // the XML lists exactly its URLs.
        const QByteArray saved = readFile(QDir(project.lastRunDir()).filePath(u"finalSitemap.txt"_s));
        QCOMPARE(saved, readFile(txt));
        // Splits the XML at each <loc> and keeps the text up to </loc>; mid(1) drops the header
        // before the first entry. Two entries give a three-part split and two URLs.
        QStringList locs;
        for (const QString& part : xmlText.split(u"<loc>"_s).mid(1))
            locs.append(part.left(part.indexOf(u"</loc>"_s)));
        // Encoding those URLs as a line file reproduces the saved list byte for byte, so the XML
        // holds the same URLs in the same order.
        QCOMPARE(LineFile::encode(locs), saved);
        QCOMPARE(site.hits("/hidden"), 0);
    }

    // A page holding a NUL byte is HTML: its links are followed and it is in the sitemap; an
    // image served as HTML is not.
    void pageWithNulByteIsInTheSitemap() {
        TestSite site;
        site.page("/", links({"/nul", "/png"}));
        // The length is passed because a std::string built from a char pointer alone stops at the
        // first NUL. 47 counts every byte, so the page keeps its NUL and the link to /c after it.
        site.page("/nul", std::string("<html><body>a\0b<a href=\"/c\">c</a></body></html>", 47));
        // The same for this body: its 16 bytes include NULs that must all reach the server.
        site.page("/png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
        site.page("/c", links({}));
        QVERIFY(site.start());
        QTemporaryDir home;
        const QString txt = home.filePath(u"sitemap.txt"_s);
        const QString url = QString::fromStdString(site.url("/"));
        const Result r = runCli({u"crawl"_s, url, u"--delay"_s, u"0"_s, u"--root"_s,
                                 home.filePath(u"projects"_s), u"--txt"_s, txt},
                                home.path());
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = LineFile::read(txt).value_or(QStringList{});
        // /png is requested but left out, and /c is listed only because the links of /nul were
        // read past its NUL.
        QCOMPARE(std::set<QString>(lines.begin(), lines.end()),
                 (std::set<QString>{url, QString::fromStdString(site.url("/nul")),
                                    QString::fromStdString(site.url("/c"))}));
    }

    // A page that cannot be stored (here: a file stands where the folder of the page store's
    // records should be) is missing from the lists, so the run did not complete: the exit
    // status says so and the reason is on the error output, not only in the log.
    void pagesThatCannotBeStoredFailTheRun() {
        TestSite site;
        site.page("/", links({"/a"}));
        site.page("/a", links({}));
        QVERIFY(site.start());
        QTemporaryDir home;
        const QString root = home.filePath(u"projects"_s);
        const QString url = QString::fromStdString(site.url("/"));
        const QStringList args{u"crawl"_s, url, u"--delay"_s, u"0"_s, u"--timeout"_s, u"30"_s,
                               u"--root"_s, root};
        // A first, normal run creates the project and the folder of its page records.
        QCOMPARE(runCli(args, home.path()).exitCode, 0);
        const ProjectFolder project(projectFolderPath(root, url));
        const QString records = PageMetaLog::folderOf(project.dataDir());
        // Swapping that folder for a plain file of the same name makes the page-record writes of
        // the second run fail.
        QVERIFY(QDir(records).removeRecursively());
        writeFile(records, "not a folder");
        const Result r = runCli(args, home.path());
        // Both messages are checked: the spider's line in the log on standard output, and the
        // summary on the error output.
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.out.contains(u">>> Could not store a page, this spider stops: "_s), qPrintable(r.out));
        QVERIFY2(r.err.contains(u"could not be stored"_s), qPrintable(r.err));
    }

    // A crawl killed at any moment (SIGKILL, mid-write) leaves no damaged page that a later
    // run reads as good: the run after the kills lists what the site holds, every stored page
    // is the page the server sent, and a page the store gives back as cached is that page.
    void crawlKilledMidWriteRunsAgainAsBefore() {
        TestSite site;
        // 90 pages, each linking to the next three, so the whole site is reachable from / and
        // there is enough work to kill the crawl part-way.
        constexpr int kPages = 90;
        std::map<std::string, std::string> bodies; // by path
        std::set<std::string> indexed;              // the paths that belong in the sitemap
        std::set<QString> expected;
        for (int i = 0; i < kPages; ++i) {
            // Line breaks of every kind, and mixed ones, which the store cannot give back.
            const std::string br = i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : (i % 2 ? "\r" : "\n");
            std::string html = "<html><head>";
            // Every fifth page (i % 5 == 4, 18 of the 90) asks not to be indexed: it is crawled
            // but kept out of indexed.
            if (i % 5 == 4)
                html += "<meta name=\"robots\" content=\"noindex\">";
            html += "</head><body>" + br;
            // 2000 paragraphs make each page large, so a kill has a page being written to land in.
            for (int line = 0; line < 2000; ++line)
                html += "<p>line " + std::to_string(line) + " of page " + std::to_string(i) + "</p>" +
                        (i % 3 == 2 && line % 7 == 0 ? std::string("\r\n") : br);
            // Links to the next three pages stop at /p89, the last page.
            for (int next = i + 1; next <= i + 3 && next < kPages; ++next)
                html += "<a href=\"/p" + std::to_string(next) + "\">next</a>" + br;
            html += "</body></html>";
            const std::string path = i == 0 ? "/" : "/p" + std::to_string(i);
            site.page(path, html);
            bodies[path] = html;
            if (i % 5 != 4)
                indexed.insert(path);
        }
        QVERIFY(site.start());
        // expected is filled after start(), with the full URLs of the 72 indexable pages.
        for (const auto& [path, html] : bodies)
            if (indexed.count(path))
                expected.insert(QString::fromStdString(site.url(path)));
        QTemporaryDir home;
        const QString root = home.filePath(u"projects"_s);
        const QString url = QString::fromStdString(site.url("/"));
        const QString txt = home.filePath(u"sitemap.txt"_s);
        const QStringList args{u"crawl"_s, url, u"--threads"_s, u"2"_s, u"--delay"_s, u"0"_s,
                               u"--root"_s, root, u"--txt"_s, txt};
        const ProjectFolder project(projectFolderPath(root, url));
        // Counts the .html files in the project's data folder, the progress the kill loop waits
        // on.
        const auto storedPages = [&] {
            return QDir(project.dataDir()).entryList({u"*.html"_s}, QDir::Files).size();
        };
        // Three crawls are killed at growing progress: once at least 22, 45 and 67 pages are
        // stored (kill * 90 / 4 in integer arithmetic), or after 60 s, or as soon as the child
        // stops by itself.
        for (int kill = 1; kill <= 3; ++kill) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(u"appdata"_s, home.path());
            p.setProcessEnvironment(env);
            p.start(QStringLiteral(VELTRANE_CLI_PATH), args);
            QVERIFY(p.waitForStarted());
            QElapsedTimer waited;
            waited.start();
            while (storedPages() < kill * kPages / 4 && waited.elapsed() < 60000 &&
                   p.state() == QProcess::Running)
                QTest::qSleep(2);
            ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
            QVERIFY(p.waitForFinished(10000));
            QCOMPARE(p.exitStatus(), QProcess::CrashExit); // killed while at work
        }
        // A fourth, uninterrupted run must complete and list exactly the indexable pages.
        const Result r = runCli(args, home.path());
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = LineFile::read(txt).value_or(QStringList{});
        const std::set<QString> listed(lines.begin(), lines.end());
        // Missing and extra URLs are collected so the failure message can name them next to the
        // last 3000 characters of the log.
        QStringList missing, extra;
        for (const QString& u : expected)
            if (!listed.count(u))
                missing.append(u);
        for (const QString& u : listed)
            if (!expected.count(u))
                extra.append(u);
        QVERIFY2(missing.isEmpty() && extra.isEmpty(),
                 qPrintable(u"missing "_s + missing.join(u' ') + u" extra "_s + extra.join(u' ') +
                            u"\n"_s + r.out.right(3000)));
        int cachedInStore = 0;
        // Every page, noindex ones included, has a stored HTML file equal to the store's encoding
        // of the body the server sent. Where the store also gives back a cached answer, its body
        // is the served one byte for byte.
        for (const auto& [path, body] : bodies) {
            const std::string page = site.url(path);
            const QString pageUrl = QString::fromStdString(page);
            const QByteArrayView text(body.data(), qsizetype(body.size()));
            QCOMPARE(readFile(PageStore::htmlFile(project.dataDir(), pageUrl)),
                     PageStore::htmlFileBytes(text));
            if (const auto answer = PageStore::loadAnswer(project.dataDir(), page)) {
                QCOMPARE(answer->body, body);
                ++cachedInStore;
            }
        }
        // Pages with one kind of line break are the cache's copy, mixed ones are not; the start
        // page is cached by the entry-point test, which stores no page.
        const int sealed = kPages - kPages / 3;
        QVERIFY2(cachedInStore == sealed || cachedInStore == sealed - 1,
                 qPrintable(QString::number(cachedInStore)));
    }

    // Ctrl-C while the entry point is tested used to crash (the stop emptied the list the test
    // walked) or, when the page then yielded links, to be lost.
    void interruptDuringEntryTestStopsAndSaves_data() {
        // The entry page is held either 1.5 s, so it answers within the 10 s the test waits for
        // the child to end, or 20 s, longer than that wait.
        QTest::addColumn<bool>("yieldsLinks");
        QTest::newRow("entry page never answers") << false;
        QTest::newRow("entry page answers late with links") << true;
    }
    void interruptDuringEntryTestStopsAndSaves() {
        QFETCH(bool, yieldsLinks);
        TestSite site;
        site.page("/", links({"/a", "/b"}));
        site.page("/a", "<p>a</p>");
        site.page("/b", "<p>b</p>");
        site.hold("/", std::chrono::milliseconds(yieldsLinks ? 1500 : 20000));
        QVERIFY(site.start());
        QTemporaryDir home;
        const QString root = home.filePath(u"projects"_s);
        const QString url = QString::fromStdString(site.url("/"));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"appdata"_s, home.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VELTRANE_CLI_PATH),
                {u"crawl"_s, url, u"--threads"_s, u"2"_s, u"--delay"_s, u"0"_s, u"--root"_s, root});
        QVERIFY(p.waitForStarted());
        // Bounded wait until the entry page is being asked for.
        for (int i = 0; i < 200 && site.hits("/") == 0; ++i)
            QTest::qWait(10);
        // Exactly one request for / means the interrupt lands while the entry point is being
        // tested, before any other page is asked for.
        QCOMPARE(site.hits("/"), 1);
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        // The child handles SIGINT itself: it ends normally within 10 s with exit code 1, logging
        // the stop and the cancelled job.
        QVERIFY(p.waitForFinished(10000));
        site.release();
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(out.contains(u"Stop Button Clicked"_s), qPrintable(out));
        QVERIFY(out.contains(u"Spider Job CANCELLED"_s));
        // No request for /a or /b shows the crawl never got past the entry point.
        QCOMPARE(site.hits("/a") + site.hits("/b"), 0); // the whole site was not crawled
        // A cancelled run still saves its list in the project's last-run folder, under
        // finalSitemap-incomplete.txt rather than finalSitemap.txt.
        const ProjectFolder project(projectFolderPath(root, url));
        QVERIFY(QFile::exists(QDir(project.lastRunDir()).filePath(u"finalSitemap-incomplete.txt"_s)));
    }

    // A page rendered by an earlier run and crawled again without rendering is judged from what
    // the site serves now: the old rendering (here a script's noindex) goes, whether the page
    // comes from the kept cache or is sent anew.
    void renderingOfAnEarlierRunGoesWhenTheRunDoesNotRender_data() {
        // Both rows run the crawl twice; the second row also passes --no-revalidate.
        QTest::addColumn<QStringList>("options");
        QTest::newRow("cached page checked with the site") << QStringList{};
        QTest::newRow("cached page used as it is") << QStringList{u"--no-revalidate"_s};
    }
    void renderingOfAnEarlierRunGoesWhenTheRunDoesNotRender() {
        QFETCH(QStringList, options);
        TestSite site;
        site.page("/", links({"/p"}));
        site.page("/p", links({}));
        QVERIFY(site.start());
        QTemporaryDir home;
        const QString root = home.filePath(u"projects"_s);
        const QString txt = home.filePath(u"sitemap.txt"_s);
        const QString url = QString::fromStdString(site.url("/"));
        const QString page = QString::fromStdString(site.url("/p"));
        const QStringList args = QStringList{u"crawl"_s, url, u"--delay"_s, u"0"_s, u"--root"_s,
                                             root, u"--txt"_s, txt} + options;
        QCOMPARE(runCli(args, home.path()).exitCode, 0);
        const QString data = ProjectFolder(projectFolderPath(root, url)).dataDir();
        const QString rendered = PageStore::renderedHtmlFile(data, page);
        // Between the two runs, a rendered copy of /p carrying a noindex is put into the store.
        QVERIFY(PageStore::saveRenderedPage(
            data, page, QByteArrayView("<html><head><meta name=\"robots\" content=\"noindex\"></head></html>"),
            nullptr));
        // The second run, which does not render, deletes that rendered file and lists /p, so the
        // old noindex no longer counts.
        const Result r = runCli(args, home.path());
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        QVERIFY(!QFileInfo::exists(rendered));
        const QStringList lines = LineFile::read(txt).value_or(QStringList{});
        QCOMPARE(std::set<QString>(lines.begin(), lines.end()), (std::set<QString>{url, page}));
    }

    // unusedPort gives a port nothing listens on, so the only seed is refused, no page is fetched,
    // and the run exits 1.
    void crawlThatFetchesNothingFails() {
        QTemporaryDir home;
        const QString url = u"http://127.0.0.1:"_s + QString::number(unusedPort()) + u"/"_s;
        const Result r = runCli({u"crawl"_s, url, u"--threads"_s, u"1"_s, u"--delay"_s, u"0"_s,
                                 u"--timeout"_s, u"30"_s, u"--root"_s, home.filePath(u"p"_s)},
                                home.path());
        QCOMPARE(r.exitCode, 1);
        // The log names why: libcurl's own words for the refused connection.
        const QStringList log = r.out.split(u'\n');
        // The seed's failure has its own log line. The line after it is indented with >>> and
        // spaces, and is longer than 10 characters, so some reason text follows the indent.
        const qsizetype failed = log.indexOf(u">>> "_s + url + u" failed (removed from seed)."_s);
        QVERIFY2(failed >= 0, qPrintable(r.out));
        QVERIFY2(log[failed + 1].startsWith(u">>>     "_s) && log[failed + 1].size() > 10, qPrintable(log[failed + 1]));
        QVERIFY(r.err.contains(u"could be fetched"_s));
    }

    // The robots command against a closed port fails with exit 1 and names the failure on the
    // error output.
    void robotsOfUnreachableSiteFails() {
        QTemporaryDir home;
        const Result r = runCli({u"robots"_s, u"http://127.0.0.1:"_s + QString::number(unusedPort())},
                                home.path());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(u"could not be fetched"_s), qPrintable(r.err));
    }

    // Run from a separate working folder, relative --root, --xml, --broken and --changes paths
    // land under that folder, not under home.
    void relativeOutputPathsAreTheUsers() {
        TestSite site;
        site.page("/", "<p>home</p>");
        QVERIFY(site.start());
        QTemporaryDir home, work;
        QVERIFY(QDir(work.path()).mkpath(u"out"_s));
        const Result r = runCli({u"crawl"_s, QString::fromStdString(site.url("/")), u"--threads"_s,
                                 u"1"_s, u"--delay"_s, u"0"_s, u"--root"_s, u"projects"_s,
                                 u"--xml"_s, u"out/sitemap.xml"_s, u"--broken"_s, u"out/broken.txt"_s,
                                 u"--changes"_s, u"out/changes.txt"_s},
                                home.path(), work.path());
        QCOMPARE(r.exitCode, 0);
        for (const QString& name : {u"out/sitemap.xml"_s, u"out/broken.txt"_s, u"out/changes.txt"_s}) {
            const QString file = QDir(work.path()).filePath(name);
            QVERIFY2(QFile::exists(file), qPrintable(name));
            // Each output file is named in the log by its absolute path in native separators.
            QVERIFY(r.out.contains(u"Saved "_s + QDir::toNativeSeparators(file)));
        }
        QVERIFY(QDir(work.path()).exists(u"projects"_s));
    }

    // makeProject creates a project for shop.example, and a cache entry is added so the export
    // without the cache comes out smaller.
    void exportAndImportWithoutAWindow() {
        QTemporaryDir home;
        const QString root = home.filePath(u"projects"_s);
        ProjectOptions o;
        o.site = u"shop.example"_s;
        o.userAgent = u"UA"_s;
        const ProjectFolder project = makeProject(root, o);
        writeFile(QDir(project.cacheDir()).filePath(u"ab/entry"_s), "cache");
        const QString full = home.filePath(u"full.zip"_s), lean = home.filePath(u"lean.zip"_s);
        QCOMPARE(runCli({u"export"_s, o.site, full, u"--root"_s, root}, home.path()).exitCode, 0);
        QCOMPARE(runCli({u"export"_s, o.site, lean, u"--root"_s, root, u"--without-cache"_s}, home.path()).exitCode, 0);
        // The cache entry makes the full archive larger than the lean one.
        QVERIFY(QFileInfo(lean).size() < QFileInfo(full).size());

        // Import keeps an existing project unless told to replace it.
        writeFile(project.settingsFile(u"userAgent.txt"_s), "changed\r\n");
        // Without --replace, importing onto an existing project exits 1 and leaves its files as
        // they were.
        Result r = runCli({u"import"_s, full, u"--root"_s, root}, home.path());
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains(u"was kept"_s));
        QCOMPARE(readFile(project.settingsFile(u"userAgent.txt"_s)), QByteArray("changed\r\n"));
        // With --replace the archive's files win: the agent is UA again and the cache entry comes
        // back from the full export.
        r = runCli({u"import"_s, full, u"--root"_s, root, u"--replace"_s}, home.path());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(readFile(project.settingsFile(u"userAgent.txt"_s)), QByteArray("UA\r\n"));
        QCOMPARE(readFile(QDir(project.cacheDir()).filePath(u"ab/entry"_s)), QByteArray("cache"));
        // Only the project folder is in the root: nothing half-imported stays.
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);

        // A hostile archive is refused with its reason, and leaves nothing.
        const QString evil = home.filePath(u"evil.zip"_s);
        // A file that is not a zip archive is refused with exit 1, and the root keeps its single
        // entry.
        writeFile(evil, "not a zip at all");
        r = runCli({u"import"_s, evil, u"--root"_s, root}, home.path());
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.contains(u"could not be imported"_s));
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
        // Exporting a site that has no project fails with exit 1.
        QCOMPARE(runCli({u"export"_s, u"nowhere.example"_s, lean, u"--root"_s, root}, home.path()).exitCode, 1);
    }

    // With --file, the robots command reads a local robots.txt and prints it. Then it prints a
    // verdict line for each --test URL in the given order. The Allow for /private/ok wins over the
    // shorter Disallow /private/, and / matches no rule.
    void robotsFileDecidesAsTheCrawler() {
        QTemporaryDir home;
        const QString file = home.filePath(u"robots.txt"_s);
        writeFile(file, "User-agent: *\nDisallow: /private/\nAllow: /private/ok\n");
        const Result r = runCli({u"robots"_s, u"--file"_s, file, u"--test"_s,
                                 u"https://a.com/private/x"_s, u"--test"_s,
                                 u"https://a.com/private/ok"_s, u"--test"_s, u"https://a.com/"_s},
                                home.path());
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.endsWith(u"disallowed https://a.com/private/x\n"
                               u"allowed https://a.com/private/ok\n"
                               u"allowed https://a.com/\n"_s));
        QVERIFY(r.out.startsWith(u"User-agent: *\n"_s));
    }

    // Files that stray from the grammar are read as the most used crawler reads them.
    void robotsFileStrayingFromTheGrammar() {
        // As the results show, the misspelt Disalloweds line still disallows /private/x. /private/
        // itself comes out allowed beside the Allow of its index.htm, and the Disallow without a
        // colon does not block /a%20b.
        QTemporaryDir home;
        const QString file = home.filePath(u"robots.txt"_s);
        writeFile(file, "User-agent: * all robots\nDisalloweds: /private/\nAllow: /private/index.htm\n"
                        "Disallow /a b\n");
        const Result r = runCli({u"robots"_s, u"--file"_s, file, u"--test"_s,
                                 u"https://a.com/private/x"_s, u"--test"_s,
                                 u"https://a.com/private/"_s, u"--test"_s, u"https://a.com/a%20b"_s},
                                home.path());
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.endsWith(u"disallowed https://a.com/private/x\n"
                                u"allowed https://a.com/private/\n"
                                u"allowed https://a.com/a%20b\n"_s),
                 qPrintable(r.out));
    }

    // The site's robots.txt shuts out only the group mybot. With --user-agent MyBot/1.0 that group
    // matches despite the capitals and the version, so the page is disallowed. With the default
    // agent no group matches and the page is allowed.
    void robotsOfSite() {
        TestSite site;
        site.file("/robots.txt", "text/plain", "User-agent: mybot\nDisallow: /\n");
        QVERIFY(site.start());
        QTemporaryDir home;
        const QString url = QString::fromStdString(site.url("/"));
        const Result mine = runCli({u"robots"_s, url, u"--user-agent"_s, u"MyBot/1.0"_s,
                                    u"--test"_s, url + u"page"_s},
                                   home.path());
        QCOMPARE(mine.exitCode, 0);
        QVERIFY(mine.out.endsWith(u"disallowed "_s + url + u"page\n"_s));
        const Result other = runCli({u"robots"_s, url, u"--test"_s, url + u"page"_s}, home.path());
        QVERIFY(other.out.endsWith(u"allowed "_s + url + u"page\n"_s));
        // A disallowed line also ends with allowed plus the URL, so the check above alone would
        // pass for it; this line rules it out.
        QVERIFY(!other.out.endsWith(u"disallowed "_s + url + u"page\n"_s));
    }

    // The later project options from the command line, the whole way: a new project takes
    // them and keeps them, the next run of it uses them (a kept cache is not asked about), and a
    // page limit given for one run stops that run with lines that name it.
    void crawlWithPageLimitAndPolitenessOptions() {
        TestSite site;
        // A crawl delay the first run is told to ignore: no Crawl-delay line may appear in its
        // log.
        site.file("/robots.txt", "text/plain", "User-agent: *\nCrawl-delay: 0.2\n");
        site.page("/", links({"/1", "/2", "/3", "/4", "/5"}));
        for (const char* p : {"/1", "/2", "/3", "/4", "/5"})
            site.page(p, links({"/"}));
        QVERIFY(site.start());
        QTemporaryDir home;
        const QString root = home.filePath(u"projects"_s);
        const QString xml = home.filePath(u"sitemap.xml"_s);
        const QString url = QString::fromStdString(site.url("/"));
        const Result a = runCli({u"crawl"_s, url, u"--delay"_s, u"0"_s, u"--root"_s, root,
                                 u"--page-limit"_s, u"60000"_s, u"--ignore-crawl-delay"_s,
                                 u"--no-revalidate"_s, u"--xml"_s, xml, u"--gzip"_s,
                                 u"--sitemap-base"_s, u"https://cdn.example.com/maps/"_s},
                                home.path());
        QVERIFY2(a.exitCode == 0, qPrintable(a.out.right(1500) + a.err));
        // The 60000-page limit is far above the six pages, so the first run never reaches it.
        QVERIFY(!a.out.contains(u"Crawl-delay"_s));
        QVERIFY(!a.out.contains(u"Max limit reached"_s));
        // Six URLs fit one file: the urlset itself, whatever --gzip and --sitemap-base say.
        const QByteArray bytes = readFile(xml);
        // An empty result means the file passes the sitemap schema.
        QCOMPARE(sitemapSchemaErrors(bytes), QString());
        QCOMPARE(bytes.count("<loc>"), 6);
        QVERIFY(!QFileInfo::exists(home.filePath(u"sitemap-1.xml.gz"_s)));
        const ProjectFolder folder(projectFolderPath(root, url));
        // The options of the run that created the project are saved in its settings, CRLF-ended:
        // the limit, and the two switches as 0.
        QCOMPARE(readFile(folder.settingsFile(u"pageLimit.txt"_s)), QByteArray("60000\r\n"));
        QCOMPARE(readFile(folder.settingsFile(u"honourCrawlDelay.txt"_s)), QByteArray("0\r\n"));
        QCOMPARE(readFile(folder.settingsFile(u"revalidate.txt"_s)), QByteArray("0\r\n"));

        // Hits on /1 to /3 before the second run, to show it asks the site for none of them again.
        const int pageHits = site.hits("/1") + site.hits("/2") + site.hits("/3");
        // The second run gives only a page limit of 3; it finds the cache and stops at that limit.
        const Result b = runCli({u"crawl"_s, url, u"--delay"_s, u"0"_s, u"--root"_s, root,
                                 u"--page-limit"_s, u"3"_s},
                                home.path());
        QVERIFY2(b.exitCode == 0, qPrintable(b.out.right(1500) + b.err));
        QVERIFY(b.out.contains(u"Disk Cache Found"_s));
        // The project's "Check cached pages for changes" is off: no request for a cached page.
        QCOMPARE(site.hits("/1") + site.hits("/2") + site.hits("/3"), pageHits);
        // The limit line names the project option and the number, spread over two log lines.
        QVERIFY2(b.out.contains(u">>> Max limit reached.  This project's page limit (Project Options, \"Page limit\") is\n>>> 3 links... \n"_s),
                 qPrintable(b.out));
        QVERIFY(b.out.contains(u"Spiders Job Done: PAGE LIMIT REACHED"_s));
        // A limit given for one run is not saved.
        QCOMPARE(readFile(folder.settingsFile(u"pageLimit.txt"_s)), QByteArray("60000\r\n"));
    }

    // An empty final list makes no XML sitemap: the protocol wants a URL in it.
    void emptySitemapIsNotWritten() {
        // The site's only page is noindex, which leaves the final list empty. The text list is
        // still written but the XML is not, and the run exits 1 with the reason on the error
        // output.
        TestSite site;
        site.page("/", "<html><head><meta name=\"robots\" content=\"noindex\"></head></html>");
        QVERIFY(site.start());
        QTemporaryDir home;
        const QString xml = home.filePath(u"sitemap.xml"_s);
        const QString txt = home.filePath(u"sitemap.txt"_s);
        const Result r = runCli({u"crawl"_s, QString::fromStdString(site.url("/")), u"--delay"_s,
                                 u"0"_s, u"--root"_s, home.filePath(u"projects"_s), u"--xml"_s, xml,
                                 u"--txt"_s, txt},
                                home.path());
        QCOMPARE(r.exitCode, 1);
        QVERIFY(!QFileInfo::exists(xml));
        QVERIFY(QFileInfo::exists(txt));
        QVERIFY2(r.err.contains(u"was not written: the final sitemap holds no URL, and a sitemap without a URL is not valid for search engines"_s),
                 qPrintable(r.err));
    }

    // Rows for badArguments, which runs each set through the program. QTest pairs a slot with its
    // _data slot by name, so their distance apart in the class does not matter.
    void badArguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no command") << QStringList{};
        QTest::newRow("unknown command") << QStringList{u"fly"_s};
        QTest::newRow("crawl without site") << QStringList{u"crawl"_s};
        QTest::newRow("delay too large") << QStringList{u"crawl"_s, u"a.com"_s, u"--delay"_s, u"60000"_s};
        QTest::newRow("threads not a number") << QStringList{u"crawl"_s, u"a.com"_s, u"--threads"_s, u"x"_s};
        QTest::newRow("option without value") << QStringList{u"crawl"_s, u"a.com"_s, u"--xml"_s};
        QTest::newRow("robots with site and file") << QStringList{u"robots"_s, u"a.com"_s, u"--file"_s, u"f"_s};
        QTest::newRow("crawl option on robots") << QStringList{u"robots"_s, u"a.com"_s, u"--threads"_s, u"2"_s};
        QTest::newRow("export without file") << QStringList{u"export"_s, u"a.com"_s};
        QTest::newRow("import with two files") << QStringList{u"import"_s, u"a.zip"_s, u"b.zip"_s};
        QTest::newRow("replace on export") << QStringList{u"export"_s, u"a.com"_s, u"a.zip"_s, u"--replace"_s};
        // 257 is one above the 256 cap.
        QTest::newRow("threads above the cap") << QStringList{u"crawl"_s, u"a.com"_s, u"--threads"_s, u"257"_s};
        QTest::newRow("unknown option last") << QStringList{u"crawl"_s, u"a.com"_s, u"--bogus"_s};
    }

    // The options of the page limit, the politeness switches and the split sitemap.
    void parsesLimitAndSitemapOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("pageLimit"); // 0: not given
        QTest::addColumn<bool>("ignoreCrawlDelay");
        QTest::addColumn<bool>("noRevalidate");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("gzip");
        const QStringList crawl{u"crawl"_s, u"a.com"_s};
        QTest::newRow("none") << crawl << 0 << false << false << QString() << false;
        QTest::newRow("page limit") << crawl + QStringList{u"--page-limit"_s, u"2000000"_s} << 2000000
                                    << false << false << QString() << false;
        QTest::newRow("page limit of one") << crawl + QStringList{u"--page-limit"_s, u"1"_s} << 1
                                           << false << false << QString() << false;
        QTest::newRow("switches") << crawl + QStringList{u"--ignore-crawl-delay"_s, u"--no-revalidate"_s}
                                  << 0 << true << true << QString() << false;
        // The base given without a trailing slash comes back with one added.
        QTest::newRow("base gets its slash, gzip")
            << crawl + QStringList{u"--xml"_s, u"s.xml"_s, u"--sitemap-base"_s, u"https://a.com/maps"_s, u"--gzip"_s}
            << 0 << false << false << u"https://a.com/maps/"_s << true;
    }
    void parsesLimitAndSitemapOptions() {
        QFETCH(QStringList, args);
        QFETCH(int, pageLimit);
        QFETCH(bool, ignoreCrawlDelay);
        QFETCH(bool, noRevalidate);
        QFETCH(QString, base);
        QFETCH(bool, gzip);
        QString error;
        // parseCommandLine is called directly, with no process: an empty result means failure,
        // with the reason in error.
        const auto r = parseCommandLine(args, &error);
        QVERIFY2(r, qPrintable(error));
        QCOMPARE(r->pageLimit.value_or(0), pageLimit);
        QCOMPARE(r->ignoreCrawlDelay, ignoreCrawlDelay);
        QCOMPARE(r->noRevalidate, noRevalidate);
        QCOMPARE(r->sitemapBase, base);
        QCOMPARE(r->gzip, gzip);
        QCOMPARE(r->site, u"a.com"_s);
    }

    // Each row pins the exact error text. An unknown option is reported as such even when it comes
    // before the site. Each command's options are unknown to the other: --test on crawl,
    // --no-revalidate on robots.
    void errorsNameWhatIsWrong_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option, nothing after it")
            << QStringList{u"crawl"_s, u"a.com"_s, u"--bogus"_s} << u"unknown option --bogus for crawl"_s;
        QTest::newRow("unknown option with a value")
            << QStringList{u"crawl"_s, u"--bogus"_s, u"x"_s, u"a.com"_s} << u"unknown option --bogus for crawl"_s;
        QTest::newRow("robots option on crawl")
            << QStringList{u"crawl"_s, u"a.com"_s, u"--test"_s} << u"unknown option --test for crawl"_s;
        QTest::newRow("known option without value")
            << QStringList{u"crawl"_s, u"a.com"_s, u"--xml"_s} << u"--xml needs a value"_s;
        QTest::newRow("threads above the cap")
            << QStringList{u"crawl"_s, u"a.com"_s, u"--threads"_s, u"1000"_s}
            << u"--threads takes a whole number from 1 to 256"_s;
        // Zero is outside 1 to 100000000 and 50k is not a whole number; both get the same message.
        QTest::newRow("page limit zero")
            << QStringList{u"crawl"_s, u"a.com"_s, u"--page-limit"_s, u"0"_s}
            << u"--page-limit takes a whole number of pages from 1 to 100000000"_s;
        QTest::newRow("page limit not a number")
            << QStringList{u"crawl"_s, u"a.com"_s, u"--page-limit"_s, u"50k"_s}
            << u"--page-limit takes a whole number of pages from 1 to 100000000"_s;
        QTest::newRow("relative base URL")
            << QStringList{u"crawl"_s, u"a.com"_s, u"--sitemap-base"_s, u"/maps/"_s}
            << u"--sitemap-base: the base URL must be an absolute http:// or https:// address: \"/maps/\""_s;
        QTest::newRow("politeness switch on robots")
            << QStringList{u"robots"_s, u"a.com"_s, u"--no-revalidate"_s} << u"unknown option --no-revalidate for robots"_s;
    }
    void errorsNameWhatIsWrong() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QString error;
        QVERIFY(!parseCommandLine(args, &error));
        QCOMPARE(error, message);
    }

    // 256 is accepted and equals kMaxThreads, so the cap the parser enforces is the one the store
    // clamps to, and the usage text states it.
    void threadCapIsAccepted() {
        const auto r = parseCommandLine({u"crawl"_s, u"a.com"_s, u"--threads"_s, u"256"_s}, nullptr);
        QVERIFY(r);
        QCOMPARE(r->threads.value_or(0), kMaxThreads);
        QVERIFY(usageText().contains(u"--threads takes 1 to 256"_s));
    }

    // --version prints exactly one line, the program name and VELTRANE_VERSION_TEXT, and exits 0.
    void versionExitsZero() {
        QTemporaryDir home;
        const Result r = runCli({u"--version"_s}, home.path());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, u"veltrane-cli "_s + QStringLiteral(VELTRANE_VERSION_TEXT) + u'\n');
        QVERIFY(usageText().contains(u"--version"_s));
    }

    // Rows of a log line meant for the window and the console line it becomes. @DIR@ marks the
    // last-run folder. complete chooses whether finalSitemap.txt or finalSitemap-incomplete.txt is
    // put there, and that file decides which name the final-sitemap line gives.
    void logLinesPointAtTheFilesNotTheTabs_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QString>("expected");
        QTest::newRow("final sitemap") << u"Postprocessing Done. See the results on the \"Final Sitemap\" Tab."_s
                                       << true
                                       << u"Postprocessing Done. The final sitemap list is in @DIR@/finalSitemap.txt."_s;
        QTest::newRow("final sitemap of a cancelled run")
            << u"Postprocessing Done. See the results on the \"Final Sitemap\" Tab."_s << false
            << u"Postprocessing Done. The final sitemap list is in @DIR@/finalSitemap-incomplete.txt."_s;
        QTest::newRow("excluded") << u"3 URLs has been removed by postprocessing rules (see \"Excluded URLs)."_s
                                  << true
                                  << u"3 URLs has been removed by postprocessing rules (listed in nonHTML.txt, robotsNoindex.txt, googlebotNoindex.txt, nonCanonical.txt and notFound.txt in @DIR@)."_s;
        QTest::newRow("broken links") << u"2 broken links found while crawling (see the \"Broken Links\" tab)."_s
                                      << true
                                      << u"2 broken links found while crawling (listed in @DIR@/brokenLinks.txt)."_s;
        QTest::newRow("render failed")
            << u"1 pages could not be rendered; their served HTML was used (see the \"Render Failed\" tab)."_s
            << true
            << u"1 pages could not be rendered; their served HTML was used (listed in @DIR@/renderFailed.txt)."_s;
        QTest::newRow("changes") << u"Since the last run: 1 added, 0 removed, 0 new broken links (see the \"Changes\" tab)."_s
                                 << true
                                 << u"Since the last run: 1 added, 0 removed, 0 new broken links (listed in @DIR@/changes.txt)."_s;
        QTest::newRow("orphan canonical") << u"! (see the \"orphan \"canonical\" tab) and re-run project..."_s
                                          << true
                                          << u"! (listed in @DIR@/orphanCanonical.txt) and re-run project..."_s;
        QTest::newRow("stop button") << u"To cancel postprocessing, click the \"Stop\" button again."_s << true
                                     << u"To cancel postprocessing, press Ctrl-C again."_s;
        // Lines that point at no tab or button pass through unchanged.
        QTest::newRow("other lines unchanged") << u">>> Testing Entry-Points:"_s << true
                                               << u">>> Testing Entry-Points:"_s;
    }
    void logLinesPointAtTheFilesNotTheTabs() {
        QFETCH(QString, line);
        QFETCH(bool, complete);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString lastRun = dir.filePath(u"_LASTRUN"_s);
        QDir().mkpath(lastRun);
        // Only one of the two list files exists, and consoleLogLine gets nothing else to tell a
        // complete run from a cancelled one.
        writeFile(QDir(lastRun).filePath(complete ? u"finalSitemap.txt"_s : u"finalSitemap-incomplete.txt"_s), "");
        // The @DIR@/ form is replaced first, with the native separator after the folder; replacing
        // bare @DIR@ first would leave a forward slash where the native separator belongs.
        expected.replace(u"@DIR@/"_s, QDir::toNativeSeparators(lastRun + u'/'));
        expected.replace(u"@DIR@"_s, QDir::toNativeSeparators(lastRun));
        QCOMPARE(consoleLogLine(line, lastRun), expected);
    }

    void crawlUsesTheProjectOfTheSameSite() {
        TestSite site;
        site.page("/", links({"/a"}));
        site.page("/a", links({"/"}));
        QVERIFY(site.start());
        QTemporaryDir home;
        const QString root = home.filePath(u"projects"_s);
        const QString host = QString::fromStdString(site.server.host());
        // The project exists as "http://host"; the command names the site with a slash.
        ProjectOptions o;
        o.site = u"http://"_s + host;
        o.threads = 3;
        o.delayMs = 50;
        makeProject(root, o);
        const QString txt = home.filePath(u"s.txt"_s);
        const Result r = runCli({u"crawl"_s, u"http://"_s + host + u"/"_s, u"--root"_s, root,
                                 u"--delay"_s, u"0"_s, u"--txt"_s, txt},
                                home.path());
        QVERIFY2(r.exitCode == 0, qPrintable(r.out.right(1500) + r.err));
        // The log opens with a line naming the chosen project and the site it crawls.
        QVERIFY2(r.out.startsWith(u"Using the project http://"_s + host +
                                  u", which crawls the same site (http://"_s + host + u")\n"_s),
                 qPrintable(r.out));
        // One project, whose last run this was; no second folder.
        QCOMPARE(listProjects(root), QStringList{o.site});
        const ProjectFolder folder(projectFolderPath(root, o.site));
        QVERIFY(QFileInfo::exists(QDir(folder.lastRunDir()).filePath(u"finalSitemap.txt"_s)));
        // / and /a make the two lines.
        QCOMPARE(LineFile::read(txt).value_or(QStringList()).size(), 2);
        // The log points at the files of that run, not at tabs of the window.
        QVERIFY2(!r.out.contains(u" Tab."_s) && !r.out.contains(u" tab)"_s), qPrintable(r.out));
        QVERIFY(r.out.contains(u"The final sitemap list is in "_s +
                               QDir::toNativeSeparators(QDir(folder.lastRunDir()).filePath(u"finalSitemap.txt"_s))));
    }
    // Each bad argument set exits 2; the error starts with the program name and the usage follows.
    void badArguments() {
        QFETCH(QStringList, args);
        QTemporaryDir home;
        const Result r = runCli(args, home.path());
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.startsWith(u"veltrane-cli: "_s));
        QVERIFY(r.err.contains(u"Usage:"_s));
    }

    // Every --option in the usage text must have a .TP entry in the man page. Each entry except
    // --help and --version must mention its default. Failures are gathered and reported together.
    void manPageListsEveryOptionWithItsDefault() {
        const QString text = QString::fromUtf8(
            readFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../../packaging/veltrane-cli.1")));
        QVERIFY(!text.isEmpty());
        const QRegularExpression option(u"--[a-z][a-z-]*"_s);
        QStringList missing;
        for (const QRegularExpressionMatch& m : option.globalMatch(usageText())) {
            // In troff a hyphen of an option is written \-; each option has an entry (.TP)
            // whose text names its default.
            QString troff = m.captured();
            // troff writes an option's hyphens as \-, so --xml is searched as \-\-xml.
            troff.replace(u"-"_s, u"\\-"_s);
            qsizetype entry = -1;
            // An entry may start with any of three font macros; the first that matches is used.
            for (const QString& macro : {u".BI "_s, u".B "_s, u".BR "_s})
                if (entry < 0)
                    entry = text.indexOf(u"\n.TP\n"_s + macro + troff);
            if (entry < 0) {
                missing.append(m.captured());
                continue;
            }
            // The entry runs to the next paragraph macro.
            static const QRegularExpression next(u"\n\\.(TP|PP|SS|SH)"_s);
            // entry + 5 skips the entry's own newline, .TP and newline, five characters, so the
            // search finds the next macro and not this one. With none left, the body runs to the
            // end of the page.
            const qsizetype end = text.indexOf(next, entry + 5);
            const QString body = text.mid(entry, end < 0 ? -1 : end - entry);
            if (m.captured() != u"--help" && m.captured() != u"--version" &&
                !body.contains(u"Default"_s))
                missing.append(m.captured() + u" (no default)"_s);
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u", "_s)));
        // The page must also have an exit status section.
        QVERIFY(text.contains(u".SH EXIT STATUS"_s));
    }

    // --help prints the usage, crawl synopsis included, and exits 0, unlike the 2 of a bad
    // argument.
    void helpExitsZero() {
        QTemporaryDir home;
        const Result r = runCli({u"--help"_s}, home.path());
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains(u"veltrane-cli crawl SITE"_s));
    }
};

VELTRANE_TEST(CliTest)
#include "tst_cli.moc"
