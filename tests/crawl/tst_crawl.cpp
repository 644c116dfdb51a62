#include "app/Options.h"
#include "app/list_view.h"
#include "app/main.h"
#include "app/widgets.h"
#include "crawl/crawl_controller.h"
#include "crawl/page_meta_log.h"
#include "crawl/page_store.h"
#include "crawl/thread.h"
#include "engine/disk_cache.h"
#include "engine/frontier.h"
#include "engine/spider.h"
#include "projects/unit_project.h"
#include "tests/support/project_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/test_site.h"
#include "tests/support/window_fixture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QLabel>
#include <QCheckBox>
#include <QDirIterator>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <QRegularExpression>

#include "tests/support/sitemap_schema.h"

#include <map>
#include <set>

using namespace Qt::StringLiterals;
using namespace veltrane;
using namespace veltrane::test;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

std::string links(std::initializer_list<std::string> hrefs) {
    std::string html = "<html><body>\n";
    for (const std::string& h : hrefs)
        html += "<a href=\"" + h + "\">x</a>\n";
    return html + "</body></html>";
}

// A small site: a dozen pages, a redirect, a 404, a PDF, a robots.txt rule and an excluded
// folder.
void buildSite(TestSite& site) {
    site.file("/robots.txt", "text/plain", "User-agent: *\nDisallow: /private/\n");
    site.page("/", links({"/a", "/b", "/c", "/old", "/missing", "/doc.pdf", "/private/p", "/skip/x"}));
    site.page("/a", links({"/a1", "/a2", "/"}));
    site.page("/b", links({"/b1", "/b2"}));
    site.page("/c", links({"/c1"}));
    site.page("/a1", "<p>a1</p>");
    site.page("/a2", "<p>a2</p>\n<p>second line</p>\n");
    site.page("/b1", links({"/a1"}));
    site.page("/b2", "<p>b2</p>");
    site.page("/c1", "<p>c1</p>");
    site.redirect("/old", "/new");
    site.page("/new", "<p>new</p>");
    site.file("/doc.pdf", "application/pdf", "%PDF-1.4");
    site.page("/private/p", "<p>secret</p>");
    site.page("/skip/x", "<p>skipped</p>");
}

struct CrawlFixture : WindowFixture {
    explicit CrawlFixture(const QString& site, int threads = 1, const QStringList& mustFollow = {}) {
        ProjectOptions o;
        o.site = site;
        o.userAgent = u"Mozilla/5.0 (compatible; Veltrane; Test)"_s;
        o.threads = threads;
        o.delayMs = 50;
        o.excludePatterns = {u"*/skip/*"_s, u""_s};
        o.mustFollowPatterns = mustFollow;
        project = makeProject(rootDataFolder(), o);
        main()->populateMenu();
        main()->textURL->setEditText(site);
        main()->Button1->click();
    }

    void run() { pressRun(); }
    bool finish(int seconds = 30) { return tickUntilRunEnded(seconds); }

    QStringList logLines() const { return main()->log->lines(); }
    CrawlController& crawl() { return main()->crawl(); }

    ProjectFolder project{QString()};
};

std::set<QString> asSet(const QStringList& l) { return {l.begin(), l.end()}; }

} // namespace

class CrawlTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void crawlsSmallSite_data() {
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread") << 1;
        QTest::newRow("four threads") << 4;
    }
    void crawlsSmallSite() {
        QFETCH(int, threads);
        TestSite site;
        buildSite(site);
        QVERIFY(site.start());
        const QString root = qs(site.url("/"));
        CrawlFixture f(root, threads);
        f.main()->debug->setChecked(true);
        f.run();
        QVERIFY(f.finish());

        const QString r = qs(site.url(""));
        // Not in the list: the redirect, the 404, the robots.txt rule and the excluded folder.
        const std::set<QString> expected = {r + u"/"_s,  r + u"/a"_s,  r + u"/b"_s,
                                            r + u"/c"_s, r + u"/new"_s, r + u"/doc.pdf"_s,
                                            r + u"/a1"_s, r + u"/a2"_s, r + u"/b1"_s,
                                            r + u"/b2"_s, r + u"/c1"_s};
        QCOMPARE(asSet(f.main()->processedLinks->lines()), expected);
        QCOMPARE(f.crawl().processedLinks().size(), qsizetype(expected.size()));
        // The view shows the pages as rows, in report order, its caret on the newest.
        UrlListView* pages = f.main()->processedLinks;
        pages->lineModel()->publish();
        QCOMPARE(pages->lineModel()->rowCount(), int(expected.size()));
        for (int row = 0; row < pages->lineModel()->rowCount(); ++row)
            QCOMPARE(pages->lineModel()->index(row).data().toString(), f.crawl().processedLinks().at(row));
        QCOMPARE(pages->caretLine(), int(expected.size()) - 1);
        QCOMPARE(f.main()->redirects->lines(), QStringList{r + u"/old  >>>>>  "_s + r + u"/new"_s});
        QCOMPARE(f.main()->linksFound1->text(), u"1"_s);
        QCOMPARE(f.main()->linksFound->text(), QString::number(expected.size()));
        QCOMPARE(site.hits("/private/p"), 0);
        QCOMPARE(site.hits("/skip/x"), 0);
        // The threads share one crawl: every URL is asked for once in the run, the entry-point
        // test included (what it fetched is in the cache for the spiders).
        std::map<std::string, int> hits;
        for (const auto& req : site.server.requests())
            ++hits[req.path];
        for (const auto& [path, n] : hits)
            QVERIFY2(n == 1, (path + " requested " + std::to_string(n) + " times").c_str());
        QCOMPARE(hits.size(), size_t(14)); // robots.txt, 11 listed, /old and /missing
        // The 404 is a broken link of the home page, in the tab and in _LASTRUN.
        const QStringList broken{r + u"/missing\t404\t"_s + r + u"/"_s};
        QCOMPARE(f.main()->brokenLinkLines(), broken);
        QCOMPARE(LineFile::read(QDir(f.project.lastRunDir()).filePath(u"brokenLinks.txt"_s)), broken);
        QCOMPARE(qs(site.server.requests().back().userAgent),
                 u"Mozilla/5.0 (compatible; Veltrane; Test)"_s);

        // Page store: two files per page (URL, HTML), CR LF lines, the URL exactly as
        // reported; what the answers said is in the meta logs.
        const QString data = f.project.dataDir();
        QCOMPARE(QDir(data).entryList(QDir::Files).size(), int(expected.size() * 2));
        QCOMPARE(PageStore::storedMeta(data, r + u"/a2"_s).status, u"200"_s);
        QCOMPARE(readFile(PageStore::htmlFile(data, r + u"/a2"_s)),
                 QByteArray("<p>a2</p>\r\n<p>second line</p>\r\n"));
        QCOMPARE(readFile(QDir(data).filePath(PageStore::storeName(r + u"/a2"_s) + u".url"_s)),
                 (r + u"/a2\r\n"_s).toUtf8());
        QCOMPARE(QFileInfo(PageStore::htmlFile(data, r + u"/doc.pdf"_s)).size(), 0);

        const QStringList log = f.logLines();
        QCOMPARE(log.mid(0, 2), (QStringList{u"Project: "_s + root, u"Folder:  "_s + f.project.path()}));
        QVERIFY(log[3].startsWith(u">>> "_s) && log[3].endsWith(u" >>> Crawl Started"_s));
        QVERIFY(log.contains(u">>> Testing Entry-Points:"_s));
        QVERIFY(log.contains(u">>> Added to seed (\"waiting\") list: "_s + r + u"/a"_s));
        QVERIFY(log.contains(u">>> Some good entry points found, starting scan now..."_s));
        QVERIFY(log.contains(u"Starting Spider 0: "_s + root));
        QVERIFY(log.contains(u"Spiders Job Done: All Possible Pages Downloaded... (See your robots.txt,"_s));
        QVERIFY(log.contains(QString(73, u'-')));
        const qsizetype total = log.indexOf(QRegularExpression(u"^Start Time: .* \\| End Time: .* \\| Total: \\d+ links found$"_s));
        QVERIFY(total > 0);
        QVERIFY(log[total].endsWith(u"| Total: "_s + QString::number(expected.size()) + u" links found"_s));
        // Links that never report (the 404, robots, excluded) stay waiting and restart spiders;
        // every start and restart ends in exactly one termination.
        const qsizetype starts = log.filter(QRegularExpression(u"^(Re)?[sS]tarting Spider \\d+: "_s)).size();
        QCOMPARE(log.filter(u"Terminating Spider.. "_s).size(), starts);
        QCOMPARE(log.filter(QRegularExpression(u"^Starting Spider "_s)).size(), qsizetype(threads));
        QVERIFY(log.contains(u"Terminating Spider.. 0"_s));
        QVERIFY(!f.main()->labelCancelled->isVisibleTo(f.main()));
        QVERIFY(f.main()->tbGenerate->isEnabled());
        QVERIFY(f.main()->Panel2->isHidden());
        QCOMPARE(f.crawl().runningSpiders(), 0);
        for (const auto& s : f.crawl().spiders())
            QVERIFY(!s);

        // The post-processor ran at the end: the PDF is no HTML page, the rest is the sitemap.
        std::set<QString> sitemap = expected;
        sitemap.erase(r + u"/doc.pdf"_s);
        QCOMPARE(asSet(f.main()->finalSitemap->lines()), sitemap);
        QCOMPARE(f.main()->nonHTML->lines(), QStringList{r + u"/doc.pdf"_s});
        QVERIFY(f.logLines().contains(u"Postprocessing Done. See the results on the \"Final Sitemap\" Tab."_s));
        QVERIFY(f.logLines().contains(u"1 URLs has been removed by postprocessing rules (see \"Excluded URLs)."_s));
        const QDir last(f.project.lastRunDir());
        QCOMPARE(readFile(last.filePath(u"processedLinks.txt"_s)),
                 LineFile::encode(f.main()->processedLinks->lines()));
        QCOMPARE(readFile(last.filePath(u"finalSitemap.txt"_s)),
                 LineFile::encode(f.main()->finalSitemap->lines()));
        QVERIFY(!QFile::exists(last.filePath(u"finalSitemap-incomplete.txt"_s)));
        QCOMPARE(readFile(last.filePath(u"redirects.txt"_s)),
                 LineFile::encode(f.main()->redirects->lines()));
        QCOMPARE(last.entryList(QDir::Files).size(), 14);
        QVERIFY(f.logLines().contains(u"1 broken links found while crawling (see the \"Broken Links\" tab)."_s));
        // Read back when the project opens again.
        f.windows->settings->cache->setChecked(false); // closing keeps the run folders
        f.main()->Button1->click();
        QCOMPARE(f.main()->Button1->text(), u"Open"_s);
        f.main()->setBrokenLinks({});
        f.main()->Button1->click();
        QCOMPARE(f.main()->brokenLinkLines(), (QStringList{r + u"/missing\t404\t"_s + r + u"/"_s}));
    }

    // A project folder as earlier versions left it: no .meta files beside the pages, version 1
    // cache entries, no brokenLinks.txt. It opens as before, and a run from its cache asks the
    // site for no page and ends with the same sitemap.
    void projectFromBeforeAnswerFactsOpensAndRunsAsBefore() {
        TestSite site;
        buildSite(site);
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")));
        f.run();
        QVERIFY(f.finish());
        const QStringList finalBefore = f.main()->finalSitemap->lines();

        // Take the folder back to the old layout. Earlier versions kept every page's body in
        // the cache as well; now the page store keeps it alone.
        const engine::DiskCache oldCache(f.project.cacheDir().toStdString());
        QDirIterator urlFiles(f.project.dataDir(), {u"*.url"_s}, QDir::Files);
        while (urlFiles.hasNext()) {
            const QString page = LineFile::read(urlFiles.next()).value_or(QStringList{}).value(0);
            if (const auto answer = PageStore::loadAnswer(f.project.dataDir(), page.toStdString()))
                QVERIFY(oldCache.store(page.toStdString(), *answer));
        }
        QVERIFY(QDir(PageMetaLog::folderOf(f.project.dataDir())).removeRecursively());
        QDirIterator entries(f.project.cacheDir(), QDir::Files, QDirIterator::Subdirectories);
        int converted = 0;
        while (entries.hasNext()) {
            const QString path = entries.next();
            QByteArray bytes = readFile(path);
            QList<QByteArray> head;
            qsizetype at = 0;
            for (int i = 0; i < 6; ++i) { // magic, URL, status, type, target, header count
                const qsizetype end = bytes.indexOf('\n', at);
                head.append(bytes.mid(at, end - at));
                at = end + 1;
            }
            QCOMPARE(head[0], QByteArray("VELTRANE-CACHE 2"));
            for (int i = head[5].toInt(); i > 0; --i)
                at = bytes.indexOf('\n', at) + 1; // the header lines
            head[0] = "VELTRANE-CACHE 1";
            head.removeLast();
            writeFile(path, head.join('\n') + '\n' + bytes.mid(at));
            QFile entry(path); // written by an earlier run, as far as the next run can tell
            QVERIFY(entry.open(QIODevice::ReadWrite));
            QVERIFY(entry.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                      QFileDevice::FileModificationTime));
            ++converted;
        }
        QVERIFY(converted >= 10);
        QVERIFY(QFile::remove(QDir(f.project.lastRunDir()).filePath(u"brokenLinks.txt"_s)));

        f.windows->settings->cache->setChecked(false); // closing keeps the run folders
        f.main()->Button1->click();
        f.main()->Button1->click();
        QCOMPARE(f.main()->finalSitemap->lines(), finalBefore);
        QVERIFY(f.main()->brokenLinkLines().isEmpty());
        for (const QString& line : f.logLines())
            QVERIFY2(!line.contains(u"could not"_s) && !line.contains(u"Missing"_s), qPrintable(line));

        const int pageHitsBefore = site.hits("/a") + site.hits("/b1") + site.hits("/c1");
        f.run();
        QVERIFY(f.finish());
        // The kept cache is checked with the site: old entries know no validators, so each
        // page is asked for once more.
        QCOMPARE(site.hits("/a") + site.hits("/b1") + site.hits("/c1"), 2 * pageHitsBefore);
        QCOMPARE(asSet(f.main()->finalSitemap->lines()), asSet(finalBefore));
        // The 404 is asked for again (failures are not cached) and listed.
        QCOMPARE(f.main()->brokenLinkLines().size(), 1);
    }

    void commandLineAndDesktopLeaveTheSameLastRun() {
        TestSite site;
        buildSite(site);
        site.page("/c1", "<link rel=\"canonical\" href=\"/orphan\"><p>c1</p>");
        QVERIFY(site.start());
        const QString root = qs(site.url("/"));
        CrawlFixture f(root, 1);
        f.run();
        QVERIFY(f.finish());

        QTemporaryDir home;
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"appdata"_s, home.path());
        cli.setProcessEnvironment(env);
        const QString cliRoot = home.filePath(u"projects"_s);
        const QString xml = home.filePath(u"sitemap.xml"_s);
        const QString broken = home.filePath(u"broken.txt"_s);
        cli.start(QStringLiteral(VELTRANE_CLI_PATH),
                  {u"crawl"_s, root, u"--threads"_s, u"1"_s, u"--delay"_s, u"0"_s, u"--exclude"_s,
                   u"*/skip/*"_s, u"--root"_s, cliRoot, u"--xml"_s, xml, u"--lastmod"_s,
                   u"--broken"_s, broken});
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitCode(), 0);

        const QDir desktop(f.project.lastRunDir());
        const QDir command(ProjectFolder(projectFolderPath(cliRoot, root)).lastRunDir());
        const QStringList files = desktop.entryList(QDir::Files, QDir::Name);
        QCOMPARE(command.entryList(QDir::Files, QDir::Name), files);
        QCOMPARE(files.size(), 14); // eleven lists, the broken links, the final list, the changes
        for (const QString& name : files)
            QVERIFY2(readFile(desktop.filePath(name)) == readFile(command.filePath(name)), qPrintable(name));
        // The XML lists exactly the final list, each URL once.
        const QString xmlText = QString::fromUtf8(readFile(xml));
        QStringList locs;
        for (const QString& part : xmlText.split(u"<loc>"_s).mid(1))
            locs.append(part.left(part.indexOf(u"</loc>"_s)));
        QCOMPARE(LineFile::encode(locs), readFile(desktop.filePath(u"finalSitemap.txt"_s)));
        QVERIFY(locs.contains(qs(site.url("/orphan"))));
        // --broken writes what brokenLinks.txt holds; --lastmod keeps the file schema-valid.
        QCOMPARE(readFile(broken), readFile(desktop.filePath(u"brokenLinks.txt"_s)));
        QVERIFY(readFile(broken).startsWith((qs(site.url("/missing")) + u"\t404\t"_s).toUtf8()));
        QCOMPARE(sitemapSchemaErrors(readFile(xml)), QString());
    }

    // Answer headers count like the tags they stand for: X-Robots-Tag as robots meta tags, a
    // Link with rel "canonical" as a canonical link; Last-Modified becomes <lastmod> on request.
    void answerHeadersDecideLikeTags() {
        using Headers = std::vector<std::pair<std::string, std::string>>;
        struct Row {
            const char* path;
            Headers headers;
            const char* html;
            QStringList lists; // where the page lands
        };
        const std::string self = "<link rel=\"canonical\" href=\"\">"; // canonical to itself
        const Row rows[] = {
            {"/xr-noindex", {{"X-Robots-Tag", "noindex"}}, "", {u"robotsNoindex"_s}},
            {"/xr-case-list", {{"X-Robots-Tag", "NoFollow, NOINDEX"}}, "", {u"robotsNoindex"_s}},
            {"/xr-googlebot", {{"X-Robots-Tag", "googlebot: noindex"}}, "", {u"googlebotNoindex"_s}},
            {"/xr-two-headers", {{"X-Robots-Tag", "nofollow"}, {"X-Robots-Tag", "googlebot: noindex, nofollow"}}, "", {u"googlebotNoindex"_s}},
            {"/xr-other-agent", {{"X-Robots-Tag", "otherbot: noindex"}}, "", {u"finalSitemap"_s}},
            {"/xr-unavailable", {{"X-Robots-Tag", "unavailable_after: 25 Jun 2010 15:00:00 PST"}}, "", {u"finalSitemap"_s}},
            {"/link-other", {{"Link", "</target>; rel=\"canonical\""}}, "", {u"nonCanonical"_s}},
            {"/link-self", {{"Link", "</link-self>; rel=canonical"}}, "", {u"finalSitemap"_s}},
            {"/link-and-tag", {{"Link", "</link-and-tag>; rel=\"canonical\""}}, "<link rel=canonical href=\"/target\">", {u"multipleCanonical"_s, u"nonCanonical"_s}},
            {"/link-alternate", {{"Link", "</de>; rel=\"alternate\"; hreflang=\"de\""}}, "", {u"missingCanonical"_s, u"finalSitemap"_s}},
            {"/lastmod", {{"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}}, "", {u"finalSitemap"_s}},
        };
        TestSite site;
        std::string home;
        for (const Row& row : rows) {
            home += "<a href=\"" + std::string(row.path) + "\">x</a>\n";
            // The /link rows have only what the row gives; the others name themselves canonical.
            const bool ownTag = std::string(row.path).rfind("/link", 0) != 0;
            const std::string own = ownTag ? self : std::string();
            site.pageWithHeaders(row.path, own + row.html + "<p>page</p>", row.headers);
        }
        site.page("/", self + home);
        site.page("/target", self);
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")));
        f.run();
        QVERIFY(f.finish());

        TsiteCrawler* w = f.main();
        const std::map<QString, UrlListView*> lists = {
            {u"robotsNoindex"_s, w->robotsNoindex}, {u"googlebotNoindex"_s, w->googlebotNoindex},
            {u"nonCanonical"_s, w->nonCanonical}, {u"multipleCanonical"_s, w->multipleCanonical},
            {u"missingCanonical"_s, w->missingCanonical}, {u"finalSitemap"_s, w->finalSitemap}};
        for (const Row& row : rows) {
            const QString url = qs(site.url(row.path));
            for (const auto& [name, view] : lists) {
                const bool expected = row.lists.contains(name);
                QVERIFY2(view->lines().contains(url) == expected,
                         qPrintable(url + (expected ? u" missing from "_s : u" wrongly on "_s) + name));
            }
        }
        QCOMPARE(w->canonicalRedirects->lines(),
                 (QStringList{qs(site.url("/target")), qs(site.url("/target"))}));

        // <lastmod> only on request, only where the server sent the date, and schema-valid.
        for (const bool on : {false, true}) {
            const QString xml = QDir(f.home.path()).filePath(on ? u"with.xml"_s : u"without.xml"_s);
            w->lastmodBox->setChecked(on);
            f.dialogs->fileNames.push_back(xml);
            w->Button11Click();
            const QByteArray bytes = readFile(xml);
            QCOMPARE(sitemapSchemaErrors(bytes), QString());
            QCOMPARE(bytes.count("<lastmod>"), on ? 1 : 0);
            if (on)
                QVERIFY(bytes.contains(("<url><loc>" + site.url("/lastmod") +
                                        "</loc><lastmod>1994-11-06T08:49:37+00:00</lastmod></url>").c_str()));
        }
        // The choice is the project's: read again when it is opened.
        QCOMPARE(LineFile::readValue(f.project.settingsFile(u"lastmod.txt"_s)), std::optional<QString>(u"1"_s));
        w->lastmodBox->setChecked(false);
        w->Button1->click(); // close
        w->lastmodBox->setChecked(true); // no project open: nothing is written
        w->Button1->click(); // open
        QVERIFY(!w->lastmodBox->isChecked());
    }

    // The post-processing that ends a run takes what the spiders kept of the pages they stored
    // instead of reading the files back; it must find exactly what a reading of the files
    // finds (the post-processor run again from the button reads them).
    void keptVerdictsGiveTheListsTheStoredFilesGive() {
        const std::string self = "<link rel=\"canonical\" href=\"\">";
        TestSite site;
        const std::vector<std::pair<std::string, std::string>> pages = {
            {"/meta-noindex", self + "<meta name=\"robots\" content=\"NoIndex, follow\">"},
            {"/meta-googlebot", self + "<meta name=\"googlebot\" content=\"noindex\">"},
            {"/both-noindex", "<meta name=\"robots\" content=\"noindex\"><meta name=\"googlebot\" content=\"noindex\">"},
            {"/canon-other", "<link rel=\"canonical\" href=\"/target\">"},
            {"/canon-two", "<link rel=\"canonical\" href=\"/target\"><link rel=\"canonical\" href=\"/canon-two\">"},
            {"/canon-orphan", "<link rel=\"canonical\" href=\"/never\">"},
            {"/canon-offsite", "<link rel=\"canonical\" href=\"https://elsewhere.example/x\">"},
            {"/canon-base", "<base href=\"/sub/\"><link rel=\"canonical\" href=\"x\">"},
            {"/canon-case", "<link rel=\"canonical\" href=\"/CANON-CASE\">"},
            {"/canon-newline", "<link rel=\"canonical\" href=\"/tar\nget\">"},
            {"/no-canonical", "<p>plain</p>"},
            {"/target", self},
        };
        std::string home = self;
        for (const auto& [path, html] : pages) {
            site.page(path, "<html><head>" + html + "</head><body><p>page</p></body></html>");
            home += "<a href=\"" + path + "\">x</a>\n";
        }
        site.pageWithHeaders("/xr-noindex", "<p>x</p>", {{"X-Robots-Tag", "noindex"}});
        site.pageWithHeaders("/link-other", "<p>x</p>", {{"Link", "</target>; rel=\"canonical\""}});
        site.pageWithHeaders("/link-and-tag", "<link rel=canonical href=\"/link-and-tag\">",
                             {{"Link", "</link-and-tag>; rel=\"canonical\""}});
        site.page("/binary", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
        site.file("/doc.pdf", "application/pdf", "%PDF-1.4");
        site.page("/empty", "");
        site.file("/latin1", "text/html; charset=windows-1252",
                  "<html><head><link rel=\"canonical\" href=\"/caf\xE9\"></head></html>");
        for (const char* path : {"/xr-noindex", "/link-other", "/link-and-tag", "/binary", "/doc.pdf",
                                 "/empty", "/latin1"})
            home += "<a href=\"" + std::string(path) + "\">x</a>\n";
        site.page("/", home);
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")));
        f.run();
        QVERIFY(f.finish());

        // The spiders kept verdicts: the end of the run did not read these pages' files.
        for (const char* path : {"/meta-noindex", "/canon-other", "/canon-two", "/xr-noindex", "/binary", "/doc.pdf"})
            QVERIFY2(f.crawl().frontier()->storedVerdict(site.url(path)), path);
        const auto lists = [&] {
            std::map<QString, QStringList> m;
            for (const QString& name : LastRun::listNames())
                m[name] = LineFile::read(QDir(f.project.lastRunDir()).filePath(name + u".txt"_s))
                              .value_or(QStringList{u"(missing)"_s});
            return m;
        };
        const auto kept = lists();
        const QStringList finalKept = f.main()->finalSitemap->lines();
        QCOMPARE(kept.at(u"nonCanonical"_s).size(), 8);
        QVERIFY(!kept.at(u"robotsNoindex"_s).isEmpty());
        QVERIFY(!kept.at(u"nonHTML"_s).isEmpty());

        f.main()->postprocessorBtnClick(); // reads every stored page
        const auto read = lists();
        for (const auto& [name, lines] : kept)
            QCOMPARE(read.at(name), lines);
        QCOMPARE(f.main()->finalSitemap->lines(), finalKept + finalKept); // appended, as ever

        // Run again from the kept cache without asking the site: the spiders read the pages
        // back from the store and keep their verdicts too, and the lists are the same.
        // A page read back whole gets back a .url file that went missing.
        f.windows->projectManager->revalidate->setChecked(false);
        const QString urlFile = QDir(f.project.dataDir()).filePath(PageStore::storeName(qs(site.url("/meta-noindex"))) + u".url"_s);
        QVERIFY(QFile::remove(urlFile));
        const int pageHits = site.hits("/meta-noindex") + site.hits("/xr-noindex");
        f.run();
        QVERIFY(f.finish());
        QCOMPARE(site.hits("/meta-noindex") + site.hits("/xr-noindex"), pageHits);
        QCOMPARE(LineFile::read(urlFile), QStringList{qs(site.url("/meta-noindex"))});
        for (const char* path : {"/meta-noindex", "/canon-other", "/canon-base", "/xr-noindex", "/link-and-tag"})
            QVERIFY2(f.crawl().frontier()->storedVerdict(site.url(path)), path);
        const auto again = lists();
        for (const auto& [name, lines] : kept)
            QCOMPARE(asSet(again.at(name)), asSet(lines));
    }

    // A site that never answers "not modified" has every page stored again in every run: the
    // records of earlier runs are rewritten into one log before a run, so the logs stay few,
    // and every run gives the same sitemap.
    void pagesStoredAgainInEveryRunKeepFewLogs() {
        TestSite site;
        buildSite(site);
        QVERIFY(site.start());
        const int threads = 2;
        CrawlFixture f(qs(site.url("/")), threads);
        f.windows->projectManager->revalidate->setChecked(true);
        const QDir logs(PageMetaLog::folderOf(f.project.dataDir()));
        QStringList firstSitemap;
        int mostLogs = 0;
        for (int run = 0; run < 8; ++run) {
            const int pageHits = site.hits("/a1");
            f.run();
            QVERIFY(f.finish());
            QCOMPARE(site.hits("/a1"), pageHits + 1); // asked again and answered anew
            QStringList sitemap = LineFile::read(QDir(f.project.lastRunDir()).filePath(u"finalSitemap.txt"_s))
                                      .value_or(QStringList{u"(missing)"_s});
            sitemap.sort();
            if (run == 0)
                firstSitemap = sitemap;
            QCOMPARE(sitemap, firstSitemap);
            mostLogs = std::max(mostLogs, int(logs.entryList({u"*.pagelog"_s}, QDir::Files).size()));
        }
        QCOMPARE(firstSitemap.size(), 10); // the pages of the crawl test above but the PDF
        // Without the rewriting: a log per thread per run, up to 16.
        QVERIFY2(mostLogs <= 1 + 3 * threads, qPrintable(QString::number(mostLogs)));

        // A rewriting that fails (its new log cannot be made) says so, and the run goes on
        // with the logs as they were.
        QVERIFY(logs.mkdir(u"compacting-%1-0"_s.arg(QCoreApplication::applicationPid())));
        bool said = false;
        for (int run = 0; run < 3; ++run) {
            f.run();
            QVERIFY(f.finish());
            said = said || f.logLines().join(u'\n').contains(u"Could not rewrite the page records, the run goes on: "_s);
            QStringList sitemap = LineFile::read(QDir(f.project.lastRunDir()).filePath(u"finalSitemap.txt"_s))
                                      .value_or(QStringList{u"(missing)"_s});
            sitemap.sort();
            QCOMPARE(sitemap, firstSitemap);
        }
        QVERIFY(said);
    }

    void statusBarShowsRateWaitingAndPostprocessingProgress() {
        TestSite site;
        buildSite(site);
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")), 1);
        f.run();
        f.main()->masterClockTimer();
        f.main()->masterClock->stop();
        QVERIFY2(QRegularExpression(u"^ \\| [0-9.]+ pages/s \\| \\d+ waiting$"_s)
                     .match(f.main()->rateLabel->text())
                     .hasMatch(),
                 qPrintable(f.main()->rateLabel->text()));
        // During post-processing a progress bar stands beside "Checking Page i of N".
        int shownAt = -1, maximum = -1;
        QTimer watcher;
        watcher.setInterval(0);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (f.crawl().postprocessing() && f.main()->postprocessProgress->isVisible() && shownAt < 0) {
                shownAt = f.main()->postprocessProgress->value();
                maximum = f.main()->postprocessProgress->maximum();
            }
        });
        watcher.start();
        QVERIFY(f.finish());
        QVERIFY(shownAt >= 1);
        QCOMPARE(maximum, int(f.main()->processedLinks->lineCount()));
        QVERIFY(!f.main()->postprocessProgress->isVisible());
        QCOMPARE(f.main()->rateLabel->text(), QString());
    }

    void redirectsLeaveNoTraceWithoutDebug() {
        TestSite site;
        site.page("/", links({"/old"}));
        site.redirect("/old", "/new");
        site.page("/new", "<p>new</p>");
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")));
        f.run();
        QVERIFY(f.finish());
        QCOMPARE(f.main()->redirects->lineCount(), 0);
        QCOMPARE(f.main()->linksFound1->text(), u"0"_s);
        QVERIFY(f.main()->processedLinks->lines().contains(qs(site.url("/new"))));
        QVERIFY(!f.main()->processedLinks->lines().contains(qs(site.url("/old"))));
        QCOMPARE(QFileInfo(f.project.lastRunDir() + u"/redirects.txt"_s).size(), 0);
    }

    void mustFollowPatternsHoldForEntryPointLinks() {
        // The entry page's links used to bypass the patterns: the entry-point test put them all
        // on the waiting list and spiders were restarted on each.
        TestSite site;
        site.page("/", links({"/p1", "/p2", "/p1/a", "/p2/b", "/long"}));
        site.page("/p1", links({"/p1/c"}));
        site.page("/p1/a", "<p>a</p>");
        site.page("/p1/c", "<p>c</p>");
        site.page("/p2", "<p>p2</p>");
        site.page("/p2/b", "<p>b</p>");
        site.page("/long", links({"/p1/" + std::string(3000, 'x')}));
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")), 2, {u"*/p1*"_s});
        f.run();
        QVERIFY(f.finish());
        const QString r = qs(site.url(""));
        QCOMPARE(asSet(f.main()->processedLinks->lines()),
                 (std::set<QString>{r + u"/"_s, r + u"/p1"_s, r + u"/p1/a"_s, r + u"/p1/c"_s}));
        QCOMPARE(site.hits("/p2") + site.hits("/p2/b") + site.hits("/long"), 0);
    }

    void urlsOverTheSitemapLimitAreNotCrawled() {
        TestSite site;
        const std::string longPath = "/" + std::string(2100, 'x');
        site.page("/", links({longPath, "/ok"}));
        site.page(longPath, "<p>long</p>");
        site.page("/ok", "<p>ok</p>");
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")));
        f.run();
        QVERIFY(f.finish());
        QCOMPARE(asSet(f.main()->processedLinks->lines()),
                 (std::set<QString>{qs(site.url("/")), qs(site.url("/ok"))}));
        QCOMPARE(site.hits(longPath), 0);
    }

    void entryUrlWithoutSchemeGetsHttps() {
        CrawlFixture f(u"127.0.0.1:1"_s); // nothing listens: the test fails fast
        f.run();
        const QStringList log = f.logLines();
        QVERIFY(log.contains(
            u">>> No protocol means \"https://\" (because this spider is SEO aware) so we gonna scan: https://127.0.0.1:1"_s));
        QVERIFY(log.contains(u">>> https://127.0.0.1:1 failed (removed from seed)."_s));
        QVERIFY(log.contains(u">>> Bad entry points (no links found). Crawling anyway..."_s));
        QVERIFY(log.contains(u"Starting Spider 0: "_s));
        QVERIFY(f.finish());
    }

    void trailingSlashesAddShortForm() {
        TestSite site;
        site.page("/", "<p>no links</p>");
        QVERIFY(site.start());
        const QString entry = qs(site.url("")) + u"//"_s;
        CrawlFixture f(entry);
        f.run();
        // Both forms are tested, the short one (appended last) first: it yields no links and
        // stays; the form as typed names the path "//", which fails.
        QVERIFY(f.logLines().contains(u">>> "_s + entry + u" failed (removed from seed)."_s));
        QVERIFY(f.logLines().contains(u"Starting Spider 0: "_s + qs(site.url(""))));
        QVERIFY(f.finish());
    }

    void idleTimeoutEndsRunAsDone() {
        TestSite site;
        site.page("/", "<p>x</p>");
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")));
        f.run();
        f.crawl().setIdleSeconds(f.windows->settings->timeout->value() - 1);
        f.main()->masterClockTimer();
        const QStringList log = f.logLines();
        QVERIFY(log.contains(u">>> Timeout. No new pages found in more than 180 seconds so we"_s));
        QVERIFY(log.contains(u">>> assume there is nothing more to crawl... "_s));
        QCOMPARE(f.crawl().idleSeconds(), 0);
        QVERIFY(f.finish());
        QVERIFY(f.logLines().contains(u"Spiders Job Done: All Possible Pages Downloaded... (See your robots.txt,"_s));
        QVERIFY(!f.logLines().contains(u"Stop Button Clicked"_s));
        QVERIFY(f.main()->labelCancelled->isHidden());
    }

    // Up to the default page limit the run stops at more than that many URLs or at 50 MB of
    // them (one sitemap file); above it only the count stops it, since the sitemap is then
    // saved in parts that each stay under 50 MB.
    void limitDecision_data() {
        QTest::addColumn<int>("pageLimit");
        QTest::addColumn<qsizetype>("lines");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("over");
        const qint64 mb50 = 50LL * 1024 * 1024;
        QTest::newRow("default, exactly 50,000") << 50000 << qsizetype(50000) << qint64(1000) << false;
        QTest::newRow("default, 50,001") << 50000 << qsizetype(50001) << qint64(1000) << true;
        QTest::newRow("default, exactly 50 MB") << 50000 << qsizetype(10) << mb50 << false;
        QTest::newRow("default, a byte over 50 MB") << 50000 << qsizetype(10) << mb50 + 1 << true;
        QTest::newRow("120,000, 50,001 URLs") << 120000 << qsizetype(50001) << qint64(1000) << false;
        QTest::newRow("120,000, 60 MB of URLs") << 120000 << qsizetype(100000) << 60 * 1024 * 1024LL << false;
        QTest::newRow("120,000, exactly 120,000") << 120000 << qsizetype(120000) << qint64(1000) << false;
        QTest::newRow("120,000, 120,001") << 120000 << qsizetype(120001) << qint64(1000) << true;
        QTest::newRow("1,000, 1,001") << 1000 << qsizetype(1001) << qint64(1000) << true;
        QTest::newRow("1,000, over 50 MB") << 1000 << qsizetype(900) << mb50 + 1 << true;
    }
    void limitDecision() {
        QFETCH(int, pageLimit);
        QFETCH(qsizetype, lines);
        QFETCH(qint64, bytes);
        QFETCH(bool, over);
        QCOMPARE(CrawlController::overLimit(pageLimit, lines, bytes), over);
    }

    void limitLines_data() {
        QTest::addColumn<int>("pageLimit");
        QTest::addColumn<QString>("second");
        QTest::newRow("default, as ever") << 50000 << u">>> 50 000 links and under 50MB in filesize... "_s;
        QTest::newRow("above") << 120000 << u">>> 120 000 links... "_s;
        QTest::newRow("millions") << 2000000 << u">>> 2 000 000 links... "_s;
        QTest::newRow("below") << 500 << u">>> 500 links... "_s;
    }
    void limitLines() {
        QFETCH(int, pageLimit);
        QFETCH(QString, second);
        const QStringList lines = CrawlController::limitLines(pageLimit);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], pageLimit == 50000
                               ? u">>> Max limit reached.  This version of the tool only supports sitemaps up to"_s
                               : u">>> Max limit reached.  This project's page limit (Project Options, \"Page limit\") is"_s);
        QCOMPARE(lines[1], second);
    }

    // The tick with a page limit above the default, set in the project options: more than
    // 50,000 URLs go on, more than the limit stop the run with lines that name it.
    void urlLimitFollowsThePageLimit() {
        TestSite site;
        site.page("/", "<p>x</p>");
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")));
        f.windows->projectManager->pageLimit->setValue(60000);
        f.run();
        QStringList many;
        for (int i = 0; i < 60000; ++i)
            many.append(u"https://a.com/"_s + QString::number(i));
        f.main()->setRunList(RunList::ProcessedLinks, many);
        f.main()->masterClockTimer();
        QVERIFY(f.logLines().filter(u">>> Max limit reached."_s).isEmpty());
        QVERIFY(!f.crawl().limitReached());
        many.append(u"https://a.com/one-more"_s);
        f.main()->setRunList(RunList::ProcessedLinks, many);
        f.main()->masterClockTimer();
        QVERIFY(f.logLines().contains(
            u">>> Max limit reached.  This project's page limit (Project Options, \"Page limit\") is"_s));
        QVERIFY(f.logLines().contains(u">>> 60 000 links... "_s));
        QVERIFY(!f.logLines().contains(u">>> 50 000 links and under 50MB in filesize... "_s));
        QVERIFY(f.crawl().limitReached());
        QVERIFY(f.finish());
        QVERIFY(!f.logLines().filter(u"Spiders Job Done: PAGE LIMIT REACHED"_s).isEmpty());
    }

    void urlLimitActsAboveFiftyThousand() {
        TestSite site;
        site.page("/", "<p>x</p>");
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")));
        f.run();
        QStringList many;
        for (int i = 0; i < 50000; ++i)
            many.append(u"https://a.com/"_s + QString::number(i));
        f.main()->setRunList(RunList::ProcessedLinks, many);
        f.main()->masterClockTimer();
        const QString limitLine =
            u">>> Max limit reached.  This version of the tool only supports sitemaps up to"_s;
        QVERIFY(!f.logLines().contains(limitLine));
        many.append(u"https://a.com/one-more"_s);
        f.main()->setRunList(RunList::ProcessedLinks, many);
        f.main()->masterClockTimer();
        QVERIFY(f.logLines().contains(limitLine));
        QVERIFY(f.logLines().contains(u">>> 50 000 links and under 50MB in filesize... "_s));
        QVERIFY(f.crawl().limitReached());
        QVERIFY(f.finish());
        // Not every page was downloaded, and the summary does not claim it.
        QVERIFY(!f.logLines().contains(u"Spiders Job Done: All Possible Pages Downloaded... (See your robots.txt,"_s));
        QVERIFY(!f.logLines().filter(u"Spiders Job Done: PAGE LIMIT REACHED"_s).isEmpty());
    }

    void stopCancelsRun() {
        TestSite site;
        site.page("/", links({"/1", "/2", "/3"}));
        for (const char* p : {"/1", "/2", "/3"})
            site.page(p, links({"/"}));
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")));
        f.main()->delay->setValue(5000); // the spider is pausing when Stop comes
        f.run();
        f.main()->ToolButton3->click();
        QVERIFY(!f.main()->labelCancelled->isHidden());
        QVERIFY(f.logLines().filter(u" >>> Stop Button Clicked"_s).size() == 1);
        QElapsedTimer t;
        t.start();
        QVERIFY(f.finish(10));
        QVERIFY(t.elapsed() < 4000); // the pause ends early on Stop
        const QStringList log = f.logLines();
        QVERIFY(log.contains(u"Spider Job CANCELLED: We downloaded what we could but the sitemap is by"_s));
        QVERIFY(log.contains(u"To cancel postprocessing, click the \"Stop\" button again."_s));
        QCOMPARE(f.crawl().stopClicks(), 1);
        // A cancelled run keeps its final list as the incomplete one.
        QVERIFY(QFile::exists(QDir(f.project.lastRunDir()).filePath(u"finalSitemap-incomplete.txt"_s)));
        QVERIFY(!QFile::exists(QDir(f.project.lastRunDir()).filePath(u"finalSitemap.txt"_s)));
        QVERIFY(!f.main()->labelCancelled->isHidden());
    }

    void restartsFromWaitingList() {
        TestSite site;
        for (const char* p : {"/", "/p1", "/p2", "/p3", "/p4", "/p5"})
            site.page(p, "<p>leaf</p>");
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")), 2);
        QStringList starts;
        for (const char* p : {"/p1", "/p2", "/p3", "/p4", "/p5"})
            starts.append(qs(site.url(p)));
        f.windows->projectManager->startPages->setLines(starts);
        f.run();
        QVERIFY(f.finish());
        const QStringList log = f.logLines();
        QVERIFY(log.contains(u"Starting Spider 0: "_s + starts[0]));
        QVERIFY(log.contains(u"Starting Spider 1: "_s + starts[1]));
        QCOMPARE(log.filter(u"Restarting Spider "_s).size(), 4); // p3, p4, p5 and the entry URL
        QVERIFY(!log.filter(QRegularExpression(u"^Restarting Spider [01]: "_s + QRegularExpression::escape(starts[4]) + u"$"_s)).isEmpty());
        QCOMPARE(f.main()->processedLinks->lineCount(), 6);
        QCOMPARE(f.main()->waitingLinks->lineCount(), 0);
    }

    void blankFirstWaitingLineIsLeftAndRunEndsByTimeout() {
        TestSite site;
        site.page("/", "<p>leaf</p>");
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")));
        f.run();
        QTest::qWait(300);
        f.main()->setRunList(RunList::WaitingLinks, {u"  "_s, qs(site.url("/x"))});
        for (int i = 0; i < 20; ++i) {
            QTest::qWait(20);
            f.main()->masterClockTimer();
        }
        QCOMPARE(f.main()->waitingLinks->lineCount(), 2);
        QVERIFY(f.main()->ToolButton3->isEnabled());
        f.crawl().setIdleSeconds(1000);
        f.main()->masterClockTimer();
        QVERIFY(f.finish());
        QVERIFY(f.logLines().filter(u"Restarting Spider"_s).isEmpty());
    }

    void closingWindowDuringCrawlStopsAndClosesProject() {
        TestSite site;
        site.page("/", links({"/1", "/2"}));
        site.page("/1", links({"/"}));
        site.page("/2", links({"/"}));
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")), 2);
        f.main()->delay->setValue(3000);
        f.run();
        QElapsedTimer t;
        t.start();
        f.dialogs->answers.push_back(true); // "A crawl is running. Stop it and close?"
        f.main()->close();
        QVERIFY(t.elapsed() < 5000);
        for (const auto& s : f.crawl().spiders())
            QVERIFY(!s || s->isFinished());
        QCOMPARE(f.main()->openProjectMarker(), QString());
        QVERIFY(!QFileInfo::exists(f.project.cacheDir())); // cleared on close
    }

    void closingWindowDuringPostprocessingClosesProjectAfterIt() {
        TestSite site;
        site.page("/", links({"/1", "/2"}));
        site.page("/1", "<p>1</p>");
        site.page("/2", "<p>2</p>");
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")));
        QTimer closer;
        closer.setInterval(0);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (f.crawl().postprocessing() && f.main()->isVisible()) {
                closer.stop();
                f.dialogs->answers.push_back(true); // "A crawl is running. Stop it and close?"
        f.main()->close();
            }
        });
        closer.start();
        f.run();
        QVERIFY(f.finish());
        // The close waits until the post-processor's handler has returned.
        QTRY_VERIFY_WITH_TIMEOUT(!f.main()->isVisible(), 5000);
        QVERIFY(f.crawl().cancelPostprocessing());
        QCOMPARE(f.main()->openProjectMarker(), QString());
        // The project closed after the post-processor had written its lists, so clearing the
        // cache on close left no last run without its page store.
        QVERIFY(!QFileInfo::exists(f.project.lastRunDir()));
        QVERIFY(!QFileInfo::exists(f.project.dataDir()));
    }

    // Closing must end the crawl and the window within seconds wherever it lands; it used to
    // wait for a spider that was waiting for the very report the close ran in.
    void closingInsideAPageReportEnds() {
        TestSite site;
        std::vector<std::string> hrefs;
        for (int i = 0; i < 300; ++i)
            hrefs.push_back("/p" + std::to_string(i));
        std::string home = "<html><body>";
        for (const std::string& h : hrefs)
            home += "<a href=\"" + h + "\">x</a>";
        site.page("/", home + "</body></html>");
        for (const std::string& h : hrefs)
            site.page(h, "<p>page</p><a href=\"/\">home</a>");
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")), 4);
        f.main()->delay->setValue(0);
        f.run();
        QVERIFY(f.finish(60)); // fills the disk cache: the next run reports at full speed
        QTimer closer;
        closer.setInterval(0);
        bool closedInReport = false;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (f.crawl().inHandler() && f.crawl().processedLinks().size() > 20 && f.main()->isVisible()) {
                closer.stop();
                closedInReport = true;
                f.dialogs->answers.push_back(true); // "A crawl is running. Stop it and close?"
        f.main()->close();
            }
        });
        QElapsedTimer t;
        t.start();
        closer.start();
        f.main()->tbGenerateClick();
        QTRY_VERIFY_WITH_TIMEOUT(!f.main()->isVisible(), 8000);
        QVERIFY(closedInReport);
        QVERIFY(t.elapsed() < 8000);
        for (const auto& s : f.crawl().spiders())
            QVERIFY(!s || s->isFinished());
        QCOMPARE(f.main()->openProjectMarker(), QString());
    }

    void closingDuringEntryTestAbandonsTheRequest() {
        // The entry page never answers (a server that accepts and waits): the close ends the
        // test's request at once instead of after the 30 s time-out.
        TestSite site;
        site.page("/", "<p>late</p>");
        site.hold("/", std::chrono::seconds(20));
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")), 2);
        QTimer::singleShot(300, f.main(), [&] {
            f.dialogs->answers.push_back(true);
            f.main()->close();
        });
        QElapsedTimer t;
        t.start();
        f.main()->tbGenerateClick();
        QTRY_VERIFY_WITH_TIMEOUT(!f.main()->isVisible(), 5000);
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(f.crawl().spiders().empty()); // no spider started into the closed project
        QCOMPARE(f.main()->openProjectMarker(), QString());
    }

    void closingDuringRunsPauseStartsNothingMore() {
        TestSite site;
        site.page("/", links({"/1"}));
        site.set("/1", {200, "text/html", "<p>slow</p>", {}, 3000, {}});
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")), 2);
        QTimer closer;
        closer.setInterval(0);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (!f.crawl().spiders().empty() && f.main()->isVisible()) {
                closer.stop();
                f.dialogs->answers.push_back(true); // "A crawl is running. Stop it and close?"
        f.main()->close();
            }
        });
        closer.start();
        QElapsedTimer t;
        t.start();
        f.main()->tbGenerateClick();
        QVERIFY(t.elapsed() < 2500); // the pause ended early
        QTRY_VERIFY_WITH_TIMEOUT(!f.main()->isVisible(), 5000);
        for (const auto& s : f.crawl().spiders())
            QVERIFY(!s || s->isFinished());
        QCOMPARE(f.main()->openProjectMarker(), QString());
    }

    void entryTestStopsAtFirstLinkWithLinks() {
        TestSite site;
        site.page("/e", links({"/x", "/A", "/a"}));
        site.page("/b", "<p>no links</p>");
        site.redirect("/r", "/e");
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")));
        const QString a = qs(site.url("/a")), b = qs(site.url("/b")), e = qs(site.url("/e"));
        // Tested from the last line: /missing fails, /r redirects to /e, /e yields links and
        // the test ends; /b and /a (a start page) are never fetched. /A is a page of its own:
        // paths are case-sensitive.
        f.main()->setRunList(RunList::WaitingLinks, {a, b, qs(site.url("/r")), qs(site.url("/missing"))});
        f.main()->fixWaitingListClick();
        QCOMPARE(f.main()->waitingLinks->lines(),
                 (QStringList{a, b, e, qs(site.url("/A")), qs(site.url("/x"))}));
        const QStringList log = f.logLines();
        QVERIFY(log.contains(u">>> "_s + qs(site.url("/missing")) + u" failed (removed from seed)."_s));
        QVERIFY(log.contains(u">>> "_s + qs(site.url("/r")) + u" redirects to "_s + e));
        // Found in reverse engine order; the one already listed is logged but not listed twice.
        QVERIFY(log.contains(u">>> Added to seed (\"waiting\") list: "_s + a));
        QVERIFY(log.contains(u">>> Added to seed (\"waiting\") list: "_s + qs(site.url("/A"))));
        QVERIFY(log.indexOf(u">>> Added to seed (\"waiting\") list: "_s + qs(site.url("/A"))) <
                log.indexOf(u">>> Added to seed (\"waiting\") list: "_s + qs(site.url("/x"))));
        QCOMPARE(site.hits("/b"), 0);
        QCOMPARE(log.last(), QString());
        QCOMPARE(log[log.size() - 2], u">>> Some good entry points found, starting scan now..."_s);
    }

    void entryRedirectLoopIsBounded() {
        // Two hosts that send each other back and forth: each test ends at the first hop to the
        // other host, so only the replacement bound ends it.
        TestSite a, b;
        QVERIFY(a.start() && b.start());
        a.redirect("/loop", b.url("/loop"));
        b.redirect("/loop", a.url("/loop"));
        CrawlFixture f(qs(a.url("/")));
        f.main()->setRunList(RunList::WaitingLinks, {qs(a.url("/loop"))});
        f.main()->fixWaitingListClick();
        QCOMPARE(f.main()->waitingLinks->lineCount(), 0);
        QCOMPARE(f.logLines().filter(u" redirects to "_s).size(), CrawlController::kMaxEntryRedirects + 1);
        QVERIFY(!f.logLines().filter(u"keeps redirecting (removed from seed after 10 redirects)."_s).isEmpty());
        QVERIFY(f.logLines().contains(u">>> Bad entry points (no links found). Crawling anyway..."_s));
    }

    void entryRedirectToItselfIsBounded() {
        TestSite site;
        site.redirect("/loop", "/loop");
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")));
        f.main()->setRunList(RunList::WaitingLinks, {qs(site.url("/loop"))});
        f.main()->fixWaitingListClick();
        QCOMPARE(f.main()->waitingLinks->lineCount(), 0);
        QVERIFY(!f.logLines().filter(u"keeps redirecting (removed from seed after 10 redirects)."_s).isEmpty());
        QCOMPARE(site.hits("/loop"), CrawlController::kMaxEntryRedirects + 1);
    }

    void missingProjectFolderStopsRun() {
        TestSite site;
        QVERIFY(site.start());
        CrawlFixture f(qs(site.url("/")));
        QVERIFY(removeFolderRecursively(f.project.path()));
        f.main()->tbGenerateClick();
        QVERIFY(f.logLines().last().startsWith(u"Non-existing project folder: "_s));
        QVERIFY(!f.main()->masterClock->isActive());
        QVERIFY(f.crawl().spiders().empty());
        QVERIFY(!f.crawl().busy());
    }
};

VELTRANE_TEST(CrawlTest)
#include "tst_crawl.moc"
