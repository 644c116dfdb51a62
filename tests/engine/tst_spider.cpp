/*
 * Exercises the Spider crawl engine against a local TestSite and checks what each step reports and
 * which requests reach the server. The crawl helper drives a Spider through crawlNext until its
 * queue empties, recording each step's URL, redirect, body and cache origin as an Event. The pages
 * helper keeps only the non-redirect steps, and links builds anchor-only HTML. Each test serves
 * pages, optional robots.txt, redirects and statuses, then compares the fetch order, broken links,
 * cache hits and server hit counts with the expected values.
 */
#include "engine/disk_cache.h"
#include "engine/frontier.h"
#include "engine/spider.h"
#include "tests/support/test_main.h"
#include "tests/support/test_site.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>
#include <thread>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace veltrane::engine;
using namespace veltrane::test;

namespace {

// One crawl step as read from the Spider right after crawlNext returned true; final and html are
// compared only where the step was a redirect or a page.
struct Event {
    std::string url;
    bool redirected = false;
    std::string final;
    std::string html;
    bool fromCache = false;
};

// Crawls until the engine has nothing left, at most `limit` steps.
std::vector<Event> crawl(Spider& spider, int limit = 200) {
    // The loop stops on whichever comes first: limit steps, an empty queue, or crawlNext returning
    // false.
    std::vector<Event> events;
    for (int i = 0; i < limit && spider.numUnspidered() > 0; ++i) {
        if (!spider.crawlNext())
            break;
        events.push_back({spider.lastUrl(), spider.wasRedirected(), spider.finalRedirectUrl(),
                          spider.lastHtml(), spider.lastFromCache()});
    }
    return events;
}

// Redirect steps carry no body, so dropping them leaves the URLs actually fetched as pages, in
// crawl order.
std::vector<std::string> pages(const std::vector<Event>& events) {
    std::vector<std::string> urls;
    for (const Event& e : events)
        if (!e.redirected)
            urls.push_back(e.url);
    return urls;
}

// Each href goes into the markup unescaped, so callers pass plain relative, absolute or fragment
// links.
std::string links(std::initializer_list<const char*> hrefs) {
    std::string html = "<html><body>";
    for (const char* h : hrefs)
        html += std::string("<a href=\"") + h + "\">x</a>";
    return html + "</body></html>";
}

} // namespace

class SpiderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void crawlsSiteBreadthFirstAndRecordsOutbound() {
        TestSite site;
        // Covers relative resolution ("b" becomes /b), an off-site link, a fragment that must
        // collapse onto /a, and a query that is kept while the server answers it through the /c
        // path.
        site.page("/", links({"/a", "b", "https://elsewhere.example/x", "/a#frag", "/c?x=1"}));
        site.page("/a", links({"/", "/d"}));
        site.page("/b", links({"/a"}));
        site.page("/c", links({}));
        site.page("/d", links({}));
        QVERIFY(site.start());
        Spider spider;
        spider.initialize(site.url("/"));
        const auto events = crawl(spider);
        // Breadth-first order: every link of "/" comes before /d, which is only found on /a.
        const std::vector<std::string> expected = {site.url("/"), site.url("/a"), site.url("/b"),
                                                   site.url("/c?x=1"), site.url("/d")};
        QCOMPARE(pages(events), expected);
        QCOMPARE(spider.outboundLinks(), std::vector<std::string>{"https://elsewhere.example/x"});
        QCOMPARE(site.hits("/a"), 1); // queued once although linked three times
        // Once the queue is empty, crawlNext returns false and records that as an unsuccessful
        // call.
        QVERIFY(!spider.crawlNext());
        QVERIFY(!spider.lastMethodSuccess());
    }

    void baseHrefAndNofollow() {
        TestSite site;
        // The base href makes "p" resolve to /sub/p, and the rel="nofollow" anchor is never
        // queued.
        site.page("/", "<html><head><base href=\"/sub/\"></head><body>"
                       "<a href=\"p\">p</a><a rel=\"nofollow\" href=\"/hidden\">h</a></body></html>");
        // The robots meta tag with nofollow keeps this page's links out of the queue even though
        // the page itself is fetched.
        site.page("/sub/p", "<meta name=\"robots\" content=\"nofollow\"><a href=\"/never\">n</a>");
        QVERIFY(site.start());
        Spider spider;
        spider.initialize(site.url("/"));
        crawl(spider);
        QCOMPARE(site.hits("/sub/p"), 1);
        QCOMPARE(site.hits("/hidden"), 0);
        QCOMPARE(site.hits("/never"), 0);
    }

    void patterns() {
        TestSite site;
        site.page("/", links({"/blog/post", "/img/a.PNG", "/file.zip", "/shop/item", "/shop/"}));
        site.page("/blog/post", "");
        site.page("/shop/item", "");
        site.page("/shop/", "");
        QVERIFY(site.start());

        Spider avoid;
        // "*.png" must also reject "/img/a.PNG", so matching ignores case; the empty pattern must
        // not block every URL, or "/" would be the only page left.
        for (const char* p : {"*.png", "*.zip", "*blog/*", ""})
            avoid.addAvoidPattern(p);
        avoid.initialize(site.url("/"));
        QCOMPARE(pages(crawl(avoid)),
                 (std::vector<std::string>{site.url("/"), site.url("/shop/item"), site.url("/shop/")}));

        Spider must;
        // Only URLs under /shop/ may be queued; the added empty pattern must not widen that to
        // everything.
        must.addMustMatchPattern(site.url("/shop/*"));
        must.addMustMatchPattern("");
        must.initialize(site.url("/")); // fetched although it does not match
        QCOMPARE(pages(crawl(must)),
                 (std::vector<std::string>{site.url("/"), site.url("/shop/item"), site.url("/shop/")}));
    }

    void robotsGroups() {
        TestSite site;
        site.file("/robots.txt", "text/plain",
                  "User-agent: *\nDisallow: /\n\nUser-agent: veltrane\nDisallow: /private\n");
        site.page("/", links({"/private/x", "/public"}));
        site.page("/public", "");
        site.page("/private/x", "");
        QVERIFY(site.start());
        Spider spider;
        spider.setUserAgent("Mozilla/5.0 (compatible; Veltrane; Test)");
        spider.initialize(site.url("/"));
        QCOMPARE(pages(crawl(spider)), (std::vector<std::string>{site.url("/"), site.url("/public")}));
        QCOMPARE(site.hits("/private/x"), 0);
        QCOMPARE(site.hits("/robots.txt"), 1);
        // robots.txt is the first request of the run and is read only once, before any page.
        QCOMPARE(site.server.requests().front().path, std::string("/robots.txt"));
        QCOMPARE(site.server.requests().back().userAgent,
                 std::string("Mozilla/5.0 (compatible; Veltrane; Test)"));

        Spider other;
        // This agent matches only the "*" group, so even the entry page is refused and the first
        // step fails.
        other.setUserAgent("OtherBot/1.0");
        other.initialize(site.url("/"));
        QVERIFY(!other.crawlNext());
    }

    void robotsAnswerStatuses_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("crawled");
        // 4xx answers count as "no rules", 5xx answers as "refuse all"; in every row
        // fetchRobotsText stays empty because no rules text was read.
        QTest::newRow("404 allows everything") << 404 << true;
        QTest::newRow("403 allows everything") << 403 << true;
        QTest::newRow("500 allows nothing") << 500 << false;
        QTest::newRow("503 allows nothing") << 503 << false;
    }
    void robotsAnswerStatuses() {
        QFETCH(int, status);
        QFETCH(bool, crawled);
        TestSite site;
        site.status("/robots.txt", status);
        site.page("/", "");
        QVERIFY(site.start());
        Spider spider;
        spider.initialize(site.url("/"));
        QCOMPARE(spider.crawlNext(), crawled);
        QCOMPARE(site.hits("/"), crawled ? 1 : 0);
        QCOMPARE(spider.fetchRobotsText(), std::string());
    }

    // A robots.txt that could not be read refuses its origin for the run (the crawler's
    // engines); with a retry time (the renderer's), it is read again once that has passed and
    // its new answer counts, while a readable one is never read again.
    void unreadableRobotsTxtIsReadAgainOnlyWithARetryTime_data() {
        QTest::addColumn<QString>("first"); // "refused": nothing listens yet; else a status
        QTest::addColumn<int>("later");     // the status robots.txt answers afterwards
        QTest::addColumn<int>("retryMs");   // 0: kept for the run
        QTest::addColumn<bool>("firstAllowed");
        QTest::addColumn<bool>("laterAllowed");
        QTest::addColumn<int>("reads");     // robots.txt requests that reached the server
        QTest::newRow("404, crawler") << u"404"_s << 500 << 0 << true << true << 1;
        QTest::newRow("404, renderer") << u"404"_s << 500 << 1000 << true << true << 1;
        QTest::newRow("500 then 404, crawler") << u"500"_s << 404 << 0 << false << false << 1;
        QTest::newRow("500 then 404, renderer") << u"500"_s << 404 << 1000 << false << true << 2;
        QTest::newRow("503 throughout, renderer") << u"503"_s << 503 << 1000 << false << false << 2;
        QTest::newRow("refused then 404, crawler") << u"refused"_s << 404 << 0 << false << false << 0;
        QTest::newRow("refused then 404, renderer") << u"refused"_s << 404 << 1000 << false << true << 1;
    }
    void unreadableRobotsTxtIsReadAgainOnlyWithARetryTime() {
        QFETCH(QString, first);
        QFETCH(int, later);
        QFETCH(int, retryMs);
        QFETCH(bool, firstAllowed);
        QFETCH(bool, laterAllowed);
        QFETCH(int, reads);
        TestSite site;
        site.page("/page", "<p>page</p>");
        const bool refused = first == u"refused"_s;
        // The support helper makes robots.txt give the first answer, or leaves the port closed for
        // "refused", and returns the port that the later answer will use.
        const int port = startWithFirstRobotsAnswer(site, first.toStdString());
        QVERIFY(port > 0);
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/page";
        Spider spider;
        // Zero keeps the first verdict for the run; a positive time lets an unreadable file be
        // read again once that time has passed.
        spider.setRetryUnreadableRobots(std::chrono::milliseconds(retryMs));
        QCOMPARE(spider.allowedByRobots(url), firstAllowed);
        // Right after, the verdict stands without another reading.
        QCOMPARE(spider.allowedByRobots(url), firstAllowed);
        QCOMPARE(site.hits("/robots.txt"), refused ? 0 : 1);

        // From here on robots.txt answers with `later`; the 1100 ms sleep outlasts the 1000 ms
        // retry time. Row "500 then 404, renderer": 500 refuses, the retry reads 404 and allows,
        // giving two reads.
        QVERIFY(robotsAnswerLater(site, first.toStdString(), port, later));
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        QCOMPARE(spider.allowedByRobots(url), laterAllowed);
        QCOMPARE(spider.allowedByRobots(url), laterAllowed);
        QCOMPARE(site.hits("/robots.txt"), reads);
    }

    void robotsTextAndRedirect() {
        TestSite site;
        // robots.txt is followed through a redirect, and the rules it leads to are both returned
        // as text and applied.
        site.redirect("/robots.txt", "/real-robots.txt");
        site.file("/real-robots.txt", "text/plain", "User-agent: *\nDisallow: /x\n");
        QVERIFY(site.start());
        Spider spider;
        spider.initialize(site.url("/"));
        QCOMPARE(spider.fetchRobotsText(), std::string("User-agent: *\nDisallow: /x\n"));
        QVERIFY(!spider.allowedByRobots(site.url("/x/1")));
        Spider none;
        // With no start URL there is no origin, so there is no robots.txt to fetch and the text is
        // empty.
        none.initialize("");
        QCOMPARE(none.fetchRobotsText(), std::string());
    }

    void redirects() {
        TestSite site;
        site.file("/robots.txt", "text/plain", "User-agent: *\nDisallow: /private/\n");
        site.page("/", links({"/old", "/away", "/loop1", "/hidden"}));
        site.redirect("/old", "/new");
        site.page("/new", links({"/old"}));
        site.redirect("/away", "https://elsewhere.example/");
        // The 302 and 307 codes check that temporary redirects are treated the same as the default
        // status.
        site.redirect("/loop1", "/loop2", 302);
        site.redirect("/loop2", "/loop1", 307);
        // The redirect target sits under the folder robots.txt disallows.
        site.redirect("/hidden", "/private/page");
        site.page("/private/page", "secret");
        QVERIFY(site.start());
        Spider spider;
        spider.initialize(site.url("/"));
        const auto events = crawl(spider);
        // "/", then each redirect as one step, then what they led to on the site.
        QCOMPARE(events.size(), size_t(7));
        QVERIFY(events[1].redirected);
        QCOMPARE(events[1].url, site.url("/old"));
        QCOMPARE(events[1].final, site.url("/new"));
        QVERIFY(events[1].html.empty());
        QVERIFY(events[2].redirected); // a hop off the site is reported, not followed
        QCOMPARE(events[2].final, std::string("https://elsewhere.example/"));
        // /loop1 is a redirect step whose target /loop2 is queued like a link; /loop2 later points
        // back at the already fetched /loop1, which closes the loop.
        QCOMPARE(events[3].url, site.url("/loop1"));
        QVERIFY(events[4].redirected); // a hop into a disallowed folder is reported, not followed
        QCOMPARE(events[4].url, site.url("/hidden"));
        QCOMPARE(events[4].final, site.url("/private/page"));
        QCOMPARE(site.hits("/private/page"), 0);
        QCOMPARE(events[5].url, site.url("/new")); // crawled once, as a page of its own
        QVERIFY(!events[5].redirected);
        QCOMPARE(events[6].url, site.url("/loop2"));
        QCOMPARE(events[6].final, site.url("/loop1"));
        // Every URL is asked for once: the target of a redirect is a link like any other.
        for (const char* path : {"/old", "/new", "/loop1", "/loop2", "/hidden"})
            QCOMPARE(site.hits(path), 1);
        QVERIFY(spider.failedUrls().empty());
        // The loop is a broken link where it closes.
        QCOMPARE(spider.frontier()->brokenStatus(site.url("/loop2")), std::string("too-many-redirects"));
    }

    // A redirect to a page the run has fetched already, or queued, asks nothing more of the
    // server; a chain of more redirects than kMaxRedirects is cut and listed as broken.
    void redirectTargetsAreRequestedOnce() {
        TestSite site;
        std::string home = "<a href=\"/page\">p</a><a href=\"/to-page\">t</a><a href=\"/r0\">c</a>";
        site.page("/", home);
        site.page("/page", "<p>page</p>");
        site.redirect("/to-page", "/page");
        // Builds the chain /r0 -> /r1 -> ... -> /r(kMaxRedirects + 2), two links longer than the
        // allowed count.
        for (int i = 0; i < Spider::kMaxRedirects + 2; ++i)
            site.redirect("/r" + std::to_string(i), "/r" + std::to_string(i + 1));
        QVERIFY(site.start());
        Spider spider;
        spider.initialize(site.url("/"));
        crawl(spider);
        QCOMPARE(site.hits("/page"), 1);
        QCOMPARE(site.hits("/to-page"), 1);
        // /r0 through /r(kMaxRedirects - 1) are each requested once; reaching /r(kMaxRedirects)
        // exceeds the limit, so it is marked broken and never requested.
        const std::string cut = site.url("/r" + std::to_string(Spider::kMaxRedirects));
        QCOMPARE(spider.frontier()->brokenStatus(cut), std::string("too-many-redirects"));
        QCOMPARE(site.hits("/r" + std::to_string(Spider::kMaxRedirects)), 0);
        QCOMPARE(site.hits("/r" + std::to_string(Spider::kMaxRedirects - 1)), 1);
    }

    void brokenLinkDoesNotEndCrawl() {
        TestSite site;
        site.page("/", links({"/missing", "/error", "/ok"}));
        site.status("/error", 500);
        site.page("/ok", "");
        QVERIFY(site.start());
        Spider spider;
        spider.initialize(site.url("/"));
        QCOMPARE(pages(crawl(spider)), (std::vector<std::string>{site.url("/"), site.url("/ok")}));
        // /missing has no route, so the server answers it with an error, just as /error answers
        // 500; failed URLs are listed in the order they were tried.
        QCOMPARE(spider.failedUrls(), (std::vector<std::string>{site.url("/missing"), site.url("/error")}));
    }

    // Every failed fetch is a broken link with its status, or a word for a transport failure,
    // and the first page linking it (or redirecting to it); a redirect loop is reported where
    // it closes. What
    // robots.txt refuses is not fetched, so it is no broken link.
    void brokenLinksCarryStatusAndReferrer() {
        TestSite site;
        site.page("/", links({"/gone", "/410", "/500", "/slow", "/big", "/moved", "/loop",
                              "/private/x", "/page"}));
        site.page("/page", links({"/gone", "/deep-missing"}));
        site.status("/410", 410);
        site.status("/500", 500);
        site.page("/slow", "late");
        site.hold("/slow", std::chrono::seconds(20)); // answers once the test is over
        // One byte more than kMaxBodyBytes, so the body limit is exceeded by the smallest possible
        // amount.
        site.file("/big", "text/html", std::string(kMaxBodyBytes + 1, 'x'));
        // /moved itself is not broken; its target /missing is, with /moved as referrer.
        site.redirect("/moved", "/missing");
        // A redirect to itself is the shortest loop.
        site.redirect("/loop", "/loop");
        site.file("/robots.txt", "text/plain", "User-agent: *\nDisallow: /private/\n");
        QVERIFY(site.start());
        Spider spider;
        // Time enough for 10 MiB under the sanitizers, not for a server that does not answer.
        spider.setTimeouts(5, 3);
        spider.initialize(site.url("/"));
        crawl(spider);

        // Compared as a set of (url, status, referrer), so the order of discovery does not matter.
        std::set<std::tuple<std::string, std::string, std::string>> broken;
        for (const auto& link : spider.frontier()->brokenLinks())
            broken.insert({link.url, link.status, link.referrer});
        const std::string home = site.url("/");
        const std::set<std::tuple<std::string, std::string, std::string>> expected = {
            {site.url("/gone"), "404", home},
            {site.url("/410"), "410", home},
            {site.url("/500"), "500", home},
            {site.url("/slow"), "timeout", home},
            {site.url("/big"), "too-large", home},
            {site.url("/missing"), "404", site.url("/moved")}, // found through the redirect
            {site.url("/loop"), "too-many-redirects", home},
            {site.url("/deep-missing"), "404", site.url("/page")},
        };
        QCOMPARE(broken, expected);
        QCOMPARE(site.hits("/private/x"), 0);
    }

    // A page keeps its status, the headers the crawler reads and its referrer, from the network
    // and again from the disk cache.
    void answerFactsSurviveTheCache() {
        QTemporaryDir cache;
        TestSite site;
        site.page("/", links({"/a"}));
        // Last-Modified, X-Robots-Tag, Link and ETag are headers the crawler must keep; Server is
        // a header it must drop.
        site.pageWithHeaders("/a", "<p>a</p>",
                             {{"Last-Modified", "Tue, 15 Nov 1994 12:45:26 GMT"},
                              {"X-Robots-Tag", "googlebot: noindex"},
                              {"X-Robots-Tag", "nofollow"},
                              {"Link", "</c>; rel=\"canonical\""},
                              {"ETag", "\"v1\""},
                              {"Server", "not kept"}});
        QVERIFY(site.start());
        // The server may send them in any order; the two X-Robots-Tag lines keep theirs.
        const std::multiset<std::string> kept = {"Last-Modified: Tue, 15 Nov 1994 12:45:26 GMT",
                                               "X-Robots-Tag: googlebot: noindex",
                                               "X-Robots-Tag: nofollow",
                                               "Link: </c>; rel=\"canonical\"",
                                               "ETag: \"v1\""}; // for revalidation
        // Both passes share one cache folder: the first fetches /a and stores it, the second must
        // serve it from disk with the same status, headers and referrer.
        for (const bool fromCache : {false, true}) {
            Spider spider;
            spider.setCacheDir(cache.path().toStdString());
            spider.setFetchFromCache(true);
            spider.setUpdateCache(true);
            spider.initialize(site.url("/"));
            QVERIFY(spider.crawlNext());
            // The entry page was reached by no link, so it has no referrer.
            QCOMPARE(spider.lastReferrer(), std::string());
            QVERIFY(spider.crawlNext());
            QCOMPARE(spider.lastUrl(), site.url("/a"));
            QCOMPARE(spider.lastFromCache(), fromCache);
            QCOMPARE(spider.lastStatus(), 200L);
            const auto& lines = spider.lastHeaderLines();
            QCOMPARE(std::multiset<std::string>(lines.begin(), lines.end()), kept);
            QCOMPARE(spider.lastReferrer(), site.url("/"));
        }
        // A single network request for /a across both passes proves the second pass used the
        // cache.
        QCOMPARE(site.hits("/a"), 1);
    }

    void latin1PageAndPdf() {
        TestSite site;
        site.page("/", links({"/latin", "/doc.pdf"}));
        // The body is declared iso-8859-1, and the engine must hand it on as UTF-8, as the
        // expected string for this page shows.
        site.file("/latin", "text/html; charset=iso-8859-1", "<p>caf\xE9</p>");
        site.file("/doc.pdf", "application/pdf", "%PDF-1.4 binary");
        QVERIFY(site.start());
        Spider spider;
        spider.initialize(site.url("/"));
        const auto events = crawl(spider);
        QCOMPARE(events.size(), size_t(3));
        QCOMPARE(events[1].html, std::string("<p>caf\xC3\xA9</p>"));
        QCOMPARE(events[2].url, site.url("/doc.pdf"));
        // A non-HTML body is reported as a step but yields no text.
        QVERIFY(events[2].html.empty());
    }

    // A NUL byte does not make a page binary (browsers read it as U+FFFD); a binary file served
    // as HTML is kept without text, as the post-processor will judge it.
    void nulByteInPageAndBinaryServedAsHtml() {
        TestSite site;
        site.page("/", links({"/nul", "/png"}));
        // 47 is the full length including the embedded NUL, which std::string would otherwise stop
        // at; "<html><body>a" is 13 bytes, so the NUL sits at index 13.
        site.page("/nul", std::string("<html><body>a\0b<a href=\"/c\">c</a></body></html>", 47));
        // Binary bytes served as text/html hide an anchor, which must never be followed because
        // the body gets no text.
        site.page("/png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR<a href=/hidden>", 32));
        site.page("/c", links({}));
        QVERIFY(site.start());
        Spider spider;
        spider.initialize(site.url("/"));
        const auto events = crawl(spider);
        QCOMPARE(pages(events), (std::vector<std::string>{site.url("/"), site.url("/nul"),
                                                          site.url("/png"), site.url("/c")}));
        // The NUL survives in the text at its original index, and the /c link after it is still
        // followed.
        QCOMPARE(events[1].html.find('\0'), size_t(13));
        QVERIFY(events[2].html.empty());
        QCOMPARE(site.hits("/hidden"), 0);
    }

    void cacheServesWithoutNetwork() {
        QTemporaryDir cache;
        TestSite site;
        site.page("/", links({"/a", "/old"}));
        site.page("/a", "<p>a</p>");
        site.redirect("/old", "/a");
        QVERIFY(site.start());
        {
            Spider first;
            first.setCacheDir(cache.path().toStdString());
            first.setFetchFromCache(true);
            first.setUpdateCache(true);
            first.initialize(site.url("/"));
            crawl(first);
        }
        // Requests are counted from here, so only the second run's traffic is measured.
        const auto before = site.server.requests().size();
        Spider second;
        second.setCacheDir(cache.path().toStdString());
        second.setFetchFromCache(true);
        second.setUpdateCache(true);
        second.initialize(site.url("/"));
        const auto events = crawl(second);
        QCOMPARE(events.size(), size_t(3));
        for (const Event& e : events)
            QVERIFY(e.fromCache);
        // The three cached steps are "/", /a and the /old redirect, which is replayed from the
        // cache with its target.
        QCOMPARE(events[1].html, std::string("<p>a</p>"));
        QVERIFY(events[2].redirected);
        QCOMPARE(events[2].final, site.url("/a"));
        // Only robots.txt went to the network.
        QCOMPARE(site.server.requests().size(), before + 1);
        QCOMPARE(site.server.requests().back().path, std::string("/robots.txt"));
    }

    // A run whose cache held nothing before it looks up only what its entry-point test stored
    // (the frontier adopted its answers): that page comes from the cache, and any other entry
    // found in the folder is not this run's and is not used.
    void cacheOfAFreshRunHoldsOnlyTheEntryTestsPages() {
        QTemporaryDir cache;
        TestSite site;
        site.page("/", links({"/a"}));
        site.page("/a", "<p>served</p>");
        QVERIFY(site.start());
        // An entry the run did not store (as from a cache nobody cleared).
        DiskCache(cache.path().toStdString()).store(site.url("/a"), {200, "text/html", "<p>stale</p>", {}, {}});
        auto frontier = std::make_shared<Frontier>();
        {
            Spider test; // the entry-point test: fetches the entry page and stores it
            test.setCacheDir(cache.path().toStdString());
            test.setUpdateCache(true);
            test.initialize(site.url("/"));
            QVERIFY(test.crawlNext());
            // The main run's frontier takes over what the entry-point test fetched and stored.
            frontier->adoptFrom(*test.frontier());
        }
        const auto before = site.hits("/");
        Spider spider;
        spider.setFrontier(frontier);
        spider.setCacheDir(cache.path().toStdString());
        spider.setFetchFromCache(true);
        spider.setUpdateCache(true);
        // Limits cache lookups to entries this run stored, so "/" is a hit but the stale /a entry
        // is ignored.
        spider.setCacheHoldsOnlyThisRun(true);
        spider.initialize(site.url("/"));
        const auto events = crawl(spider);
        QCOMPARE(events.size(), size_t(2));
        QVERIFY(events[0].fromCache);
        QCOMPARE(site.hits("/"), before);
        QVERIFY(!events[1].fromCache);
        // The served body, not the stale one, proves /a went to the network.
        QCOMPARE(events[1].html, std::string("<p>served</p>"));
    }

    void cacheEntryLengthMustMatchTheFile_data() {
        QTest::addColumn<QByteArray>("length");
        QTest::addColumn<bool>("hit");
        // The body is four bytes long, so only a declared length of 4 matches; a shorter, a
        // longer, an oversized or a non-numeric length must all miss.
        QTest::newRow("exact") << QByteArray("4") << true;
        QTest::newRow("ten gigabytes") << QByteArray("10000000000") << false;
        QTest::newRow("one byte short") << QByteArray("3") << false;
        QTest::newRow("one byte over") << QByteArray("5") << false;
        QTest::newRow("not a number") << QByteArray("x") << false;
    }
    void cacheEntryLengthMustMatchTheFile() {
        QFETCH(QByteArray, length);
        QFETCH(bool, hit);
        QTemporaryDir folder;
        const DiskCache cache(folder.path().toStdString());
        const std::string url = "https://a.com/";
        // The entry is written by hand at the path the cache itself computes for the URL, so load
        // looks exactly there.
        std::filesystem::create_directories(std::filesystem::path(cache.entryPath(url)).parent_path());
        {
            std::ofstream out(cache.entryPath(url), std::ios::binary);
            // Lines in order: a header with version, the URL, the status, the content type, an
            // empty line, the declared body length, then the body with no trailing newline.
            out << "VELTRANE-CACHE 1\n" << url << "\n200\ntext/html\n\n" << length.toStdString() << "\nbody";
        }
        const auto answer = cache.load(url);
        QCOMPARE(bool(answer), hit);
        if (hit)
            QCOMPARE(answer->body, std::string("body"));
    }

    void damagedCacheEntryIsRefetched() {
        QTemporaryDir cache;
        TestSite site;
        site.page("/", "<p>fresh</p>");
        QVERIFY(site.start());
        Spider first;
        first.setCacheDir(cache.path().toStdString());
        first.setUpdateCache(true);
        first.initialize(site.url("/"));
        QVERIFY(first.crawlNext());
        // Cut every cache entry short.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(cache.path().toStdString()))
            if (entry.is_regular_file())
                std::filesystem::resize_file(entry.path(), entry.file_size() - 3);
        Spider second;
        second.setCacheDir(cache.path().toStdString());
        second.setFetchFromCache(true);
        second.initialize(site.url("/"));
        QVERIFY(second.crawlNext());
        // The damaged entry is not served; the page is fetched again and its fresh body returned.
        QVERIFY(!second.lastFromCache());
        QCOMPARE(second.lastHtml(), std::string("<p>fresh</p>"));
    }

    void windDown() {
        TestSite site;
        site.page("/", links({"/1", "/2"}));
        site.page("/1", links({"/3"}));
        site.page("/2", links({"/4"}));
        site.page("/3", "");
        QVERIFY(site.start());
        Spider spider;
        // Counts queued plus fetched URLs; once the count is reached, newly found links are no
        // longer queued.
        spider.setWindDownCount(3);
        spider.initialize(site.url("/"));
        // Queued plus fetched URLs count: "/" with /1 and /2 reaches 3, so /3 and /4 are never
        // queued.
        QCOMPARE(pages(crawl(spider)),
                 (std::vector<std::string>{site.url("/"), site.url("/1"), site.url("/2")}));
        QCOMPARE(site.hits("/3"), 0);
        QCOMPARE(site.hits("/4"), 0);
    }

    void cancelFlagEndsSlowFetchAndPause() {
        TestSite site;
        site.page("/", links({"/slow"}));
        // /slow is set up to answer too slowly to finish inside the 2000 ms bound checked below.
        site.set("/slow", {200, "text/html", "late", {}, 3000, {}});
        QVERIFY(site.start());
        std::atomic_bool cancel{false};
        Spider spider;
        spider.setCancelFlag(&cancel);
        spider.initialize(site.url("/"));
        // The first step fetches "/" and queues /slow before the cancel flag is set.
        QVERIFY(spider.crawlNext());
        // Sets the flag 200 ms later, while the second crawlNext is waiting on /slow.
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            cancel = true;
        });
        QElapsedTimer t;
        t.start();
        QVERIFY(!spider.crawlNext()); // the slow page is abandoned, not waited for
        QVERIFY(t.elapsed() < 2000);
        QVERIFY(!spider.crawlNext()); // and nothing more is fetched once stopped
        stopper.join();
        t.restart();
        // The flag is still set, so a 5000 ms pause must return at once instead of sleeping.
        spider.sleepMs(5000);
        QVERIFY(t.elapsed() < 500);
    }

    void bareDomainMeansHttpsAndUnspideredList() {
        Spider spider;
        // Surrounding spaces are trimmed, and a bare host gains the https scheme and a trailing
        // slash.
        spider.initialize("  example.invalid  ");
        QCOMPARE(spider.numUnspidered(), 1);
        QCOMPARE(spider.unspideredUrl(0), std::string("https://example.invalid/"));
        // An index past the end of the queue gives an empty string rather than failing.
        QCOMPARE(spider.unspideredUrl(5), std::string());
    }

    void unspideredAreTheLinksOfTheFirstPage() {
        TestSite site;
        // /x appears twice and /y is avoided, so after the first page the queue holds a single /x.
        site.page("/", links({"/x", "/y", "/x"}));
        QVERIFY(site.start());
        Spider spider;
        spider.addAvoidPattern("*/y");
        spider.initialize(site.url("/"));
        QVERIFY(spider.crawlNext());
        QCOMPARE(spider.numUnspidered(), 1);
        QCOMPARE(spider.unspideredUrl(0), site.url("/x"));
    }
};

VELTRANE_TEST(SpiderTest)
#include "tst_spider.moc"
