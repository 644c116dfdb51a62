// A user's way from a new project to a saved sitemap, through the real windows (offscreen), a
// real loopback site and real threads.

#include "app/Options.h"
#include "app/main.h"
#include "app/widgets.h"
#include "crawl/crawl_controller.h"
#include "crawl/page_store.h"
#include "crawl/thread.h"
#include "engine/frontier.h"
#include "projects/line_file.h"
#include "projects/unit_newForm.h"
#include "projects/unit_project.h"
#include "tests/support/project_fixture.h"
#include "tests/support/sitemap_schema.h"
#include "tests/support/test_main.h"
#include "tests/support/test_site.h"
#include "tests/support/window_fixture.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QToolButton>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace Qt::StringLiterals;
using namespace veltrane;
using namespace veltrane::test;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

std::string links(std::initializer_list<std::string> hrefs) {
    std::string html = "<html><head><link rel=\"canonical\" href=\"\"></head><body>\n";
    for (const std::string& h : hrefs)
        html += "<a href=\"" + h + "\">x</a>\n";
    return html + "</body></html>";
}

std::set<QString> asSet(const QStringList& l) { return {l.begin(), l.end()}; }

struct Journey : WindowFixture {
    // What a new user does: the wizard tests the site as typed, the project is created with
    // the given agent and opened.
    bool createWithWizard(const QString& typed, const QString& agent, int threads = 1,
                          bool renderJavaScript = false) {
        TNewProject* wizard = windows->newProject;
        wizard->FormShow();
        wizard->Edit1->setText(typed);
        wizard->Button1Click();
        if (!wizard->Button2->isEnabled())
            return false;
        wizard->userAgent->setText(agent);
        wizard->threadsPerSite->setValue(threads);
        wizard->delay->setValue(0);
        wizard->renderJavaScript->setChecked(renderJavaScript);
        wizard->Button2Click();
        return main()->Button1->text() == u"Close"_s;
    }

    // A project made without the wizard, opened.
    void openProject(const QString& site, const QString& agent = u"Mozilla/5.0 (compatible; Veltrane; Test)"_s) {
        ProjectOptions o;
        o.site = site;
        o.userAgent = agent;
        o.threads = 1;
        o.delayMs = 0;
        makeProject(rootDataFolder(), o);
        main()->populateMenu();
        main()->textURL->setEditText(site);
        main()->Button1->click();
    }

    void run() { pressRun(); }
    bool finish(int seconds = 30) { return tickUntilRunEnded(seconds); }

    // Saves the XML sitemap as the user does and reads its <loc>s back.
    QStringList savedSitemap() {
        const QString file = QDir(home.path()).filePath(u"sitemap.xml"_s);
        dialogs->fileNames.push_back(file);
        main()->Button11Click();
        QStringList locs;
        const QRegularExpression loc(u"<loc>([^<]*)</loc>"_s);
        for (auto m = loc.globalMatch(QString::fromUtf8(readFile(file))); m.hasNext();)
            locs.append(m.next().captured(1));
        return locs;
    }

    QStringList log() const { return main()->log->lines(); }
    CrawlController& crawl() { return main()->crawl(); }
    ProjectFolder folder() const { return ProjectFolder(main()->Edit1->text()); }
};

} // namespace

class JourneyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A site that speaks plain http only, typed as the user finds it in the browser. The wizard
    // keeps the bare host, so Run's https entry point fails; the http start page carries the
    // crawl, with robots.txt read for the http origin and every request under the project's
    // agent.
    void wizardOnPlainHttpSiteMapsEveryPage_data() {
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread") << 1;
        QTest::newRow("four threads") << 4;
    }
    void wizardOnPlainHttpSiteMapsEveryPage() {
        QFETCH(int, threads);
        TestSite site;
        site.file("/robots.txt", "text/plain", "User-agent: *\nDisallow: /private/\n");
        site.page("/", links({"/a", "/b", "/private/p"}));
        site.page("/a", links({"/a1", "/"}));
        site.page("/b", links({"/a"}));
        site.page("/a1", links({}));
        site.page("/private/p", links({}));
        QVERIFY(site.start());
        Journey j;
        const QString agent = u"MyBot/1.0"_s;
        QVERIFY(j.createWithWizard(qs(site.url("/")), agent, threads));
        const std::size_t wizardRequests = site.server.requests().size();
        j.run();
        QVERIFY(j.finish());

        const QString r = qs(site.url(""));
        const std::set<QString> pages = {r + u"/"_s, r + u"/a"_s, r + u"/b"_s, r + u"/a1"_s};
        QVERIFY2(asSet(j.main()->processedLinks->lines()) == pages, qPrintable(j.log().join(u'\n')));
        QCOMPARE(asSet(j.savedSitemap()), pages);
        QCOMPARE(j.savedSitemap().size(), qsizetype(pages.size()));
        QVERIFY(j.log().contains(u"Spiders Job Done: All Possible Pages Downloaded... (See your robots.txt,"_s));
        QCOMPARE(site.hits("/private/p"), 0);
        // The run, its entry-point test and robots.txt included, speaks as one crawler.
        const auto seen = site.server.requests();
        QVERIFY(seen.size() > wizardRequests);
        for (std::size_t i = wizardRequests; i < seen.size(); ++i)
            QCOMPARE(qs(seen[i].userAgent), agent);
        QCOMPARE(site.hits("/robots.txt"), 1);
    }

    // robots.txt as written for the project's own agent holds for the whole run.
    void robotsGroupOfTheProjectsAgentHolds_data() {
        QTest::addColumn<QByteArray>("robots");
        QTest::addColumn<bool>("secretListed");
        QTest::newRow("a group for the agent keeps it out")
            << QByteArray("User-agent: mybot\nDisallow: /secret\n\nUser-agent: *\nDisallow:\n") << false;
        QTest::newRow("everyone else kept out, the agent let in")
            << QByteArray("User-agent: *\nDisallow: /\n\nUser-agent: mybot\nAllow: /\n") << true;
    }
    void robotsGroupOfTheProjectsAgentHolds() {
        QFETCH(QByteArray, robots);
        QFETCH(bool, secretListed);
        TestSite site;
        site.file("/robots.txt", "text/plain", robots.toStdString());
        site.page("/", links({"/page", "/secret"}));
        site.page("/page", links({}));
        site.page("/secret", links({}));
        QVERIFY(site.start());
        Journey j;
        QVERIFY(j.createWithWizard(qs(site.url("/")), u"MyBot/1.0"_s));
        j.run();
        QVERIFY(j.finish());
        const QStringList sitemap = j.savedSitemap();
        QVERIFY(sitemap.contains(qs(site.url("/page"))));
        QCOMPARE(sitemap.contains(qs(site.url("/secret"))), secretListed);
        QCOMPARE(site.hits("/secret"), secretListed ? 1 : 0);
    }

    // A site whose navigation only its script makes: with "Render JavaScript" ticked in the
    // wizard (and a short time-out for rendered pages in Project Options), Run in the real
    // window renders each page and the saved sitemap holds every page the script links to; the
    // rendered page is stored beside the served one. A page whose script never ends is read as
    // served and shown in the Render Failed tab. Unticked, the sitemap holds the entry page
    // alone and the tab stays hidden.
    void renderingInTheWizardMapsScriptBuiltPages_data() {
        QTest::addColumn<bool>("render");
        QTest::newRow("Render JavaScript ticked") << true;
        QTest::newRow("Render JavaScript not ticked") << false;
    }
    void renderingInTheWizardMapsScriptBuiltPages() {
#ifndef VELTRANE_RENDER_PATH
        QSKIP("veltrane-render is not built here (Qt WebEngine was not found)");
#else
        QFETCH(bool, render);
        TestSite site;
        const std::string shell = "<!doctype html><html><head><script src=\"/menu.js\" defer>"
                                  "</script></head><body><nav></nav></body></html>";
        site.file("/menu.js", "text/javascript", R"JS(
const menus = { '/': ['/products', '/about', '/spin'], '/products': ['/products/widget'] };
setTimeout(function () {
    for (const href of menus[location.pathname] || []) {
        const a = document.createElement('a');
        a.href = href; a.textContent = href;
        document.querySelector('nav').appendChild(a);
    }
}, 150);
)JS");
        for (const char* p : {"/", "/products", "/about", "/products/widget"})
            site.page(p, shell);
        site.page("/spin", "<html><body><a href=\"/about\">about</a><script>for (;;) {}</script></body></html>");
        QVERIFY(site.start());
        const QByteArray before = qgetenv("VELTRANE_RENDER_PROGRAM");
        qputenv("VELTRANE_RENDER_PROGRAM", VELTRANE_RENDER_PATH);
        const auto restore = qScopeGuard([&] {
            if (before.isEmpty())
                qunsetenv("VELTRANE_RENDER_PROGRAM");
            else
                qputenv("VELTRANE_RENDER_PROGRAM", before);
        });
        Journey j;
        QVERIFY(j.createWithWizard(qs(site.url("/")), u"MyBot/1.0"_s, 2, render));
        QStringList missing;
        QCOMPARE(j.folder().readOptions(ProjectOptions{}, &missing).renderJavaScript, render);
        TprojectManager* options = j.windows->projectManager;
        test::whenShown(options, [options] {
            options->renderTimeout->setValue(2);
            options->Button1->click(); // OK
        });
        j.main()->ToolButton2->click();
        QTabWidget* tabs = j.main()->PageControl4;
        const int tab = tabs->indexOf(j.main()->renderFailed->parentWidget());
        QCOMPARE(tabs->isTabVisible(tab), render);
        j.run();
        QVERIFY(j.finish(120));

        const QString r = qs(site.url(""));
        std::set<QString> pages = {r + u"/"_s};
        if (render)
            pages.insert({r + u"/products"_s, r + u"/about"_s, r + u"/products/widget"_s,
                          r + u"/spin"_s});
        QCOMPARE(asSet(j.savedSitemap()), pages);
        QCOMPARE(j.log().filter(u">>> Rendering JavaScript: "_s).size(), render ? 1 : 0);
        const auto lastRun = j.folder().readLastRun();
        QVERIFY(lastRun);
        QCOMPARE(j.main()->renderFailedLines(), lastRun->renderFailed);
        QCOMPARE(tabs->isTabVisible(tab), render);
        if (render) {
            QCOMPARE(lastRun->renderFailed.size(), 1);
            QVERIFY2(lastRun->renderFailed[0].startsWith(r + u"/spin\ttimeout"_s),
                     qPrintable(lastRun->renderFailed[0]));
        } else {
            QVERIFY(lastRun->renderFailed.isEmpty());
        }
        QCOMPARE(QFileInfo::exists(PageStore::renderedHtmlFile(j.folder().dataDir(), r + u"/products"_s)),
                 render);
#endif
    }

    // A double click on Run, or F5 twice: one run, which ends, and a window that answers.
    void twoRunPressesInOneTurnMakeOneRun_data() {
        QTest::addColumn<bool>("throughTheHandler");
        QTest::newRow("two clicks queued") << false;
        QTest::newRow("the handler again inside the first run") << true;
    }
    void twoRunPressesInOneTurnMakeOneRun() {
        QFETCH(bool, throughTheHandler);
        TestSite site;
        site.page("/", links({"/a", "/b"}));
        site.page("/a", links({}));
        site.page("/b", links({}));
        QVERIFY(site.start());
        Journey j;
        j.openProject(qs(site.url("/")));
        if (throughTheHandler) {
            QTimer::singleShot(0, j.main(), [&] { j.main()->tbGenerateClick(); });
            j.run();
        } else {
            QMetaObject::invokeMethod(j.main()->tbGenerate, &QToolButton::click, Qt::QueuedConnection);
            QMetaObject::invokeMethod(j.main()->tbGenerate, &QToolButton::click, Qt::QueuedConnection);
            QTest::qWait(100);
            j.main()->masterClock->stop();
        }
        QVERIFY(j.finish());
        QCOMPARE(j.log().filter(u" >>> Crawl Started"_s).size(), 1);
        QCOMPARE(j.log().filter(u"Starting Spider 0: "_s).size(), 1);
        QCOMPARE(j.log().filter(u"Postprocessing Done."_s).size(), 1);
        QCOMPARE(j.main()->finalSitemap->lineCount(), 3);
        QCOMPARE(site.hits("/a"), 1);
        QVERIFY(j.main()->tbGenerate->isEnabled());
    }

    // Stop pressed the moment it can be: the run ends cancelled, keeps what it has and gives
    // the controls back.
    void stopRightAfterRunEndsCancelled() {
        TestSite site;
        site.page("/", links({"/slow", "/a"}));
        site.page("/slow", links({}));
        site.hold("/slow", std::chrono::seconds(20));
        site.page("/a", links({}));
        QVERIFY(site.start());
        Journey j;
        j.openProject(qs(site.url("/")));
        j.run();
        QVERIFY(j.main()->ToolButton3->isEnabled());
        j.main()->ToolButton3->click();
        QVERIFY(j.finish(10));
        QVERIFY(j.log().contains(u"Spider Job CANCELLED: We downloaded what we could but the sitemap is by"_s));
        QVERIFY(QFileInfo::exists(QDir(j.folder().lastRunDir()).filePath(u"finalSitemap-incomplete.txt"_s)));
        QVERIFY(!QFileInfo::exists(QDir(j.folder().lastRunDir()).filePath(u"finalSitemap.txt"_s)));
        QVERIFY(j.main()->tbGenerate->isEnabled());
        QVERIFY(!j.main()->labelCancelled->isHidden());
    }

    // A run that fetched nothing says so and why, not that every page was downloaded.
    void runWithoutPagesSaysWhy_data() {
        QTest::addColumn<bool>("serverUp");
        QTest::addColumn<QString>("reason");
        QTest::newRow("robots.txt keeps the crawler out") << true << u"disallowed by robots.txt"_s;
        QTest::newRow("nothing listens") << false << u"Entry point failed: "_s;
    }
    void runWithoutPagesSaysWhy() {
        QFETCH(bool, serverUp);
        QFETCH(QString, reason);
        TestSite site;
        site.file("/robots.txt", "text/plain", "User-agent: *\nDisallow: /\n");
        site.page("/", links({"/a"}));
        QVERIFY(site.start());
        const QString url = serverUp ? qs(site.url("/"))
                                     : u"http://127.0.0.1:"_s + QString::number(unusedPort()) + u"/"_s;
        Journey j;
        j.openProject(url);
        j.run();
        QVERIFY(j.finish());
        const QStringList log = j.log();
        QVERIFY(!log.contains(u"Spiders Job Done: All Possible Pages Downloaded... (See your robots.txt,"_s));
        QVERIFY(log.contains(u"Spiders Job Done: NO PAGE COULD BE DOWNLOADED, so the sitemap is empty."_s));
        QVERIFY2(!log.filter(reason).isEmpty(), qPrintable(log.join(u'\n')));
    }

    // The page limit counts pages: 404s and redirects do not use it up, a redirect's target
    // counts once it is fetched, and a run that stops at the limit says so.
    void pageLimitCountsPages_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<bool>("limitReached");
        QTest::newRow("room for every page") << 5 << QStringList{u"/"_s, u"/a"_s, u"/b"_s, u"/c"_s, u"/t"_s} << false;
        QTest::newRow("stops at three") << 3 << QStringList{u"/"_s, u"/a"_s, u"/b"_s} << true;
    }
    void pageLimitCountsPages() {
        QFETCH(int, limit);
        QFETCH(QStringList, pages);
        QFETCH(bool, limitReached);
        TestSite site;
        site.page("/", links({"/gone1", "/gone2", "/r", "/a", "/b", "/c"}));
        site.redirect("/r", "/t");
        for (const char* p : {"/a", "/b", "/c", "/t"})
            site.page(p, links({}));
        QVERIFY(site.start());
        Journey j;
        j.openProject(qs(site.url("/")));
        RunInputs in = j.main()->runInputs();
        in.windDownCount = limit;
        QVERIFY(j.crawl().run(in));
        j.main()->masterClock->stop();
        QVERIFY(j.finish());
        QStringList expected;
        for (const QString& p : pages)
            expected.append(qs(site.url("")) + p);
        QCOMPARE(asSet(j.main()->processedLinks->lines()), asSet(expected));
        const QString limitLine =
            u">>> Max limit reached.  This version of the tool only supports sitemaps up to"_s;
        QCOMPARE(j.log().contains(limitLine), limitReached);
        QCOMPARE(!j.log().filter(u"Spiders Job Done: PAGE LIMIT REACHED"_s).isEmpty(), limitReached);
        QCOMPARE(j.log().contains(u"Spiders Job Done: All Possible Pages Downloaded... (See your robots.txt,"_s),
                 !limitReached);
        // The entry-point test adds no more seeds than the run may fetch pages.
        QVERIFY(j.log().filter(u">>> Added to seed"_s).size() <= limit);
    }

    // A site beyond one sitemap file, the user's way: a page limit above the default in the
    // wizard, a run on a loopback site, and Save XML Sitemap with a base URL and gzip, which
    // gives an index and parts, every file valid. The site has nine pages, not 50,001: the
    // window's sitemapFileLimits (a seam for tests) lets a file hold three URLs, so the code
    // that splits at 50,000 splits here.
    void pageLimitAboveTheDefaultSavesAnIndexWithParts() {
        TestSite site;
        site.page("/", links({"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"}));
        for (const char* p : {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"})
            site.page(p, links({"/"}));
        QVERIFY(site.start());
        Journey j;
        TNewProject* wizard = j.windows->newProject;
        wizard->FormShow();
        wizard->Edit1->setText(qs(site.url("/")));
        wizard->Button1Click();
        QVERIFY(wizard->Button2->isEnabled());
        wizard->threadsPerSite->setValue(2);
        wizard->delay->setValue(0);
        wizard->pageLimit->setValue(60000);
        wizard->Button2Click();
        QCOMPARE(j.main()->Button1->text(), u"Close"_s);
        QCOMPARE(readFile(j.folder().settingsFile(u"pageLimit.txt"_s)), QByteArray("60000\r\n"));
        QCOMPARE(j.windows->projectManager->pageLimit->value(), 60000);
        j.run();
        QVERIFY(j.finish());
        QVERIFY(!j.crawl().limitReached());
        QVERIFY(j.log().filter(u">>> Max limit reached."_s).isEmpty());
        const QStringList finalList = j.main()->finalSitemap->lines();
        QCOMPARE(finalList.size(), 9);

        j.main()->sitemapFileLimits = {3, 52428800};
        j.main()->sitemapBase->setText(u"https://cdn.example.com/maps"_s);
        j.main()->gzipParts->setChecked(true);
        const QString index = QDir(j.home.path()).filePath(u"sitemap.xml"_s);
        j.dialogs->fileNames.push_back(index);
        j.main()->Button11Click();
        QCOMPARE(j.dialogs->callsOf(u"error"_s).size(), 0);
        const QByteArray indexXml = readFile(index);
        QCOMPARE(sitemapIndexSchemaErrors(indexXml), QString());
        QStringList expectedLocs;
        for (int i = 1; i <= 3; ++i)
            expectedLocs.append(u"https://cdn.example.com/maps/sitemap-"_s + QString::number(i) + u".xml.gz"_s);
        const QRegularExpression loc(u"<loc>([^<]*)</loc>"_s);
        auto locsOf = [&](const QByteArray& xml) {
            QStringList locs;
            for (auto m = loc.globalMatch(QString::fromUtf8(xml)); m.hasNext();)
                locs.append(m.next().captured(1));
            return locs;
        };
        QCOMPARE(locsOf(indexXml), expectedLocs);
        QStringList together;
        for (int i = 1; i <= 3; ++i) {
            const QByteArray part = gunzip(readFile(
                QDir(j.home.path()).filePath(u"sitemap-"_s + QString::number(i) + u".xml.gz"_s)));
            QCOMPARE(sitemapSchemaErrors(part), QString());
            together += locsOf(part);
        }
        QCOMPARE(together, finalList);
        QCOMPARE(readFile(j.folder().settingsFile(u"gzipParts.txt"_s)), QByteArray("1\r\n"));

        // Again without a base URL and uncompressed: the parts are named at the site root, and
        // the index that exists is replaced after the usual question.
        j.main()->sitemapBase->clear();
        j.main()->gzipParts->setChecked(false);
        j.dialogs->fileNames.push_back(index);
        j.dialogs->answers.push_back(true); // replace sitemap.xml
        j.main()->Button11Click();
        QStringList rootLocs;
        for (int i = 1; i <= 3; ++i)
            rootLocs.append(qs(site.url("/sitemap-")) + QString::number(i) + u".xml"_s);
        QCOMPARE(locsOf(readFile(index)), rootLocs);
        QCOMPARE(sitemapIndexSchemaErrors(readFile(index)), QString());
    }

    // A canonical target that the run asked for and found broken, redirecting or refused is
    // not added to the sitemap; one it never asked for is.
    void orphanTargetsTheCrawlFoundUnfitStayOut() {
        TestSite site;
        site.file("/robots.txt", "text/plain", "User-agent: *\nDisallow: /private/\n");
        site.page("/", links({"/a", "/b", "/c", "/d", "/gone", "/moved", "/private/x"}));
        auto canonicalTo = [](const std::string& target) {
            return "<html><head><link rel=\"canonical\" href=\"" + target + "\"></head></html>";
        };
        site.page("/a", canonicalTo("/gone"));
        site.page("/b", canonicalTo("/moved"));
        site.page("/c", canonicalTo("/private/x"));
        site.page("/d", canonicalTo("/never-linked"));
        site.redirect("/moved", "/");
        QVERIFY(site.start());
        Journey j;
        j.openProject(qs(site.url("/")));
        j.run();
        QVERIFY(j.finish());
        const QString r = qs(site.url(""));
        QCOMPARE(j.main()->orphanCanonical->lines(),
                 (QStringList{r + u"/gone"_s, r + u"/moved"_s, r + u"/private/x"_s, r + u"/never-linked"_s}));
        const QStringList sitemap = j.savedSitemap();
        QCOMPARE(sitemap, (QStringList{r + u"/"_s, r + u"/never-linked"_s}));
        QVERIFY(j.log().contains(u"     Not added to the sitemap: the crawl found it broken (404)"_s));
        QVERIFY(j.log().contains(u"     Not added to the sitemap: the crawl found it a redirect"_s));
        QVERIFY(j.log().contains(u"     Not added to the sitemap: the crawl found it refused by robots.txt"_s));
    }

    // Paths are case-sensitive: two pages whose URLs differ only in letter case are two pages.
    void pathsDifferingInCaseAreTwoPages() {
        TestSite site;
        site.page("/", links({"/FAQ.html", "/faq.html", "/Index.html"}));
        site.page("/FAQ.html", links({}));
        site.page("/faq.html", links({}));
        site.page("/Index.html", links({}));
        QVERIFY(site.start());
        Journey j;
        j.openProject(qs(site.url("/")));
        j.run();
        QVERIFY(j.finish());
        const QString r = qs(site.url(""));
        const std::set<QString> pages = {r + u"/"_s, r + u"/FAQ.html"_s, r + u"/faq.html"_s, r + u"/Index.html"_s};
        QCOMPARE(asSet(j.main()->processedLinks->lines()), pages);
        QCOMPARE(asSet(j.savedSitemap()), pages);
    }

    // Ticks that fall due inside any handler's event processing (a busy machine): the run
    // still ends once, with one post-processing and a final list without repeats.
    void ticksInsideEveryHandlerEndTheRunOnce() {
        TestSite site;
        site.page("/", links({"/a", "/b", "/c"}));
        for (const char* p : {"/a", "/b", "/c"})
            site.page(p, links({}));
        QVERIFY(site.start());
        Journey j;
        j.openProject(qs(site.url("/")));
        // Once the spiders are done, a tick at every turn of the event loop: inside the last
        // bookkeeping's log lines, inside the end of the run.
        QTimer eager;
        eager.setInterval(0);
        bool supervised = false; // ticks come once Run has started the clock
        QObject::connect(&eager, &QTimer::timeout, j.main(), [&] {
            if (supervised && j.crawl().crawling() && j.crawl().runningSpiders() == 0) {
                j.crawl().setIdleSeconds(0);
                j.main()->masterClockTimer();
            }
        });
        eager.start();
        j.main()->tbGenerateClick(); // the window's own clock keeps running
        supervised = true;
        QTRY_VERIFY_WITH_TIMEOUT(!j.crawl().crawling(), 20000);
        eager.stop();
        QCOMPARE(j.log().filter(u"Postprocessing Done."_s).size(), 1);
        QCOMPARE(j.log().filter(u"Starting Postprocessor..."_s).size(), 1);
        const QStringList final = j.main()->finalSitemap->lines();
        QCOMPARE(qsizetype(asSet(final).size()), final.size());
        QCOMPARE(final.size(), 4);
        QCOMPARE(readFile(QDir(j.folder().lastRunDir()).filePath(u"finalSitemap.txt"_s)).count("\r\n"), 4);
    }

    // The post-processor reads pages off the window's thread: with a page whose file cannot
    // be read yet (a pipe nobody writes to), the window still answers and Stop acts at once.
    void postprocessingLeavesTheWindowResponsive() {
        Journey j;
        j.openProject(u"https://a.com"_s);
        const QString page = u"https://a.com/slow"_s;
        const QString dataDir = j.folder().dataDir();
        QVERIFY(QDir().mkpath(dataDir));
        const QByteArray fifo = QFile::encodeName(PageStore::htmlFile(dataDir, page));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        j.main()->setRunList(RunList::ProcessedLinks, {page});

        QElapsedTimer sinceStart;
        qint64 firedAt = -1;
        bool firedWhileReading = false;
        std::thread writer;
        // Once the window shows the page under way (the worker is at its file, which blocks),
        // the window is used: Stop is pressed.
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, j.main(), [&] {
            if (!j.main()->anime->text().contains(u"Checking Page 1 of 1"_s) && sinceStart.elapsed() < 10000)
                return;
            poll.stop();
            firedAt = sinceStart.elapsed();
            firedWhileReading = !j.log().contains(u"Postprocessing Done. See the results on the \"Final Sitemap\" Tab."_s);
            j.main()->ToolButton3Click();
            // Let the page be read now, so the post-processor can end.
            writer = std::thread([fifo] {
                for (int i = 0; i < 1000; ++i) { // a reader is there, or comes soon
                    const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0) {
                        const char html[] = "<html><body>x</body></html>";
                        [[maybe_unused]] const auto n = ::write(fd, html, sizeof html - 1);
                        ::close(fd);
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
        });
        // A safety net: should the read block the window, release it so the test fails
        // instead of hanging.
        std::atomic_bool finished{false};
        std::thread safety([fifo, &finished] {
            for (int i = 0; i < 300 && !finished; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (finished)
                return;
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        });
        sinceStart.start();
        poll.start();
        j.crawl().postprocess(j.folder(), {});
        finished = true;
        if (writer.joinable())
            writer.join();
        safety.join();
        QVERIFY(firedWhileReading);
        // The window answered while the page was still being read (a blocked window would only
        // get here once the safety net released the page, 15 s on).
        QVERIFY2(firedAt >= 0 && firedAt < 10000, qPrintable(QString::number(firedAt)));
        QVERIFY(j.crawl().cancelPostprocessing());
        QVERIFY(j.log().contains(u"Postprocessing Done. See the results on the \"Final Sitemap\" Tab."_s));
    }

    // A weekly re-run with the cache kept: the site is asked whether each page changed, and
    // the run says what changed since the last one.
    void reRunChecksTheCacheAndSaysWhatChanged() {
        struct Page {
            std::string body;
            std::string etag;
        };
        std::mutex mutex;
        std::map<std::string, Page> pages = {
            {"/", {links({"/same", "/changed", "/removed"}), "\"home-1\""}},
            {"/same", {links({}), "\"same-1\""}},
            {"/changed", {links({}), "\"changed-1\""}},
            {"/removed", {links({}), "\"removed-1\""}},
            {"/added", {links({}), "\"added-1\""}},
        };
        TestServer server;
        server.http.Get(R"(.*)", [&](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            const auto it = pages.find(req.path);
            if (it == pages.end()) {
                res.status = 404;
                return;
            }
            res.set_header("ETag", it->second.etag);
            if (req.get_header_value("If-None-Match") == it->second.etag) {
                res.status = 304;
                return;
            }
            res.set_content(it->second.body, "text/html");
        });
        QVERIFY(server.start());
        const QString r = qs(server.url(""));
        Journey j;
        j.openProject(qs(server.url("/")));
        j.windows->settings->cache->setChecked(false); // the cache outlives the project's closing
        j.run();
        QVERIFY(j.finish());
        QVERIFY(j.log().contains(u"Since the last run: nothing to compare, no earlier run of this project is kept."_s));
        QVERIFY(j.main()->changes->lines().isEmpty());

        {
            std::lock_guard lock(mutex);
            pages["/changed"] = {links({"/added"}), "\"changed-2\""};
            pages.erase("/removed");
        }
        const std::size_t before = server.requests().size();
        j.main()->Button1->click(); // close
        j.main()->Button1->click(); // and open again, as next week
        j.run();
        QVERIFY(j.finish());

        QCOMPARE(asSet(j.savedSitemap()),
                 (std::set<QString>{r + u"/"_s, r + u"/same"_s, r + u"/changed"_s, r + u"/added"_s}));
        const QStringList expected = {u"# Sitemap"_s,      u"+ "_s + r + u"/added"_s,
                                      u"- "_s + r + u"/removed"_s, u"# Broken links"_s,
                                      u"+ "_s + r + u"/removed"_s};
        QCOMPARE(j.main()->changes->lines(), expected);
        QCOMPARE(LineFile::read(QDir(j.folder().lastRunDir()).filePath(u"changes.txt"_s)).value_or(QStringList()),
                 expected);
        QVERIFY(j.log().contains(u"Since the last run: 1 added, 1 removed, 1 new broken links (see the \"Changes\" tab)."_s));
        // Asked with the validators of the kept copies: /same answered 304, /changed sent anew.
        std::map<std::string, std::string> conditional;
        for (std::size_t i = before; i < server.requests().size(); ++i)
            conditional[server.requests()[i].path] = server.requests()[i].ifNoneMatch;
        QCOMPARE(conditional["/same"], std::string("\"same-1\""));
        QCOMPARE(conditional["/changed"], std::string("\"changed-1\""));
        QCOMPARE(conditional["/added"], std::string());
        // The page store holds the page as it is now.
        QVERIFY(readFile(PageStore::htmlFile(j.folder().dataDir(), r + u"/changed"_s)).contains("/added"));
    }

    // A stop that comes while the scan thread starts is kept, not overwritten by the thread's
    // first line: the thread ends after what was under way, where a lost stop would crawl the
    // rest of the chain of pages.
    void stopWhileTheThreadStartsIsKept_data() {
        QTest::addColumn<int>("afterMicroseconds");
        QTest::newRow("at once") << 0;
        QTest::newRow("after 1 ms") << 1000;
        QTest::newRow("after 20 ms") << 20000;
    }
    void stopWhileTheThreadStartsIsKept() {
        QFETCH(int, afterMicroseconds);
        constexpr int kChain = 30;
        TestSite site;
        for (int i = 0; i < kChain; ++i)
            site.page("/p" + std::to_string(i), links({"/p" + std::to_string(i + 1)}));
        site.page("/p" + std::to_string(kChain), links({}));
        QVERIFY(site.start());
        QObject receiver;
        QTemporaryDir data;
        QVERIFY(data.isValid());
        for (int attempt = 0; attempt < 20; ++attempt) {
            TScanThread thread(&receiver);
            thread.dataDir = data.path();
            thread.startUrl = qs(site.url("/p0"));
            thread.frontier = std::make_shared<engine::Frontier>();
            thread.startCrawl();
            if (afterMicroseconds > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(afterMicroseconds));
            const std::size_t atStop = site.server.requests().size();
            thread.requestStop();
            QElapsedTimer t;
            t.start();
            while (!thread.wait(QDeadlineTimer(10)) && t.elapsed() < 5000)
                QCoreApplication::processEvents();
            QVERIFY(thread.isFinished());
            // What was under way when the stop came (the robots.txt and a page at most), and
            // nothing after it.
            const std::size_t after = site.server.requests().size() - atStop;
            QVERIFY2(after <= 2, qPrintable(QString::number(after)));
        }
    }
};

VELTRANE_TEST(JourneyTest)
#include "tst_journey.moc"
