#include "engine/frontier.h"
#include "engine/spider.h"
#include "tests/support/test_main.h"
#include "tests/support/test_site.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace veltrane::engine;
using namespace veltrane::test;

namespace {

// A site of `sections` sections with `perSection` pages each, every page linking home, its
// section and its neighbours, so the engines meet on the same URLs all the time.
void buildSite(TestSite& site, int sections, int perSection) {
    site.file("/robots.txt", "text/plain", "User-agent: *\nDisallow: /private/\n");
    std::string home = "<html><body>";
    for (int s = 0; s < sections; ++s)
        home += "<a href=\"/s" + std::to_string(s) + "/\">s</a>";
    home += "<a href=\"/private/x\">p</a><a href=\"/gone\">g</a></body></html>";
    site.page("/", home);
    for (int s = 0; s < sections; ++s) {
        const std::string sec = "/s" + std::to_string(s) + "/";
        std::string index = "<a href=\"/\">home</a>";
        for (int p = 0; p < perSection; ++p)
            index += "<a href=\"" + sec + std::to_string(p) + "\">p</a>";
        site.page(sec, index);
        for (int p = 0; p < perSection; ++p) {
            std::string page = "<a href=\"/\">h</a><a href=\"" + sec + "\">s</a>";
            page += "<a href=\"" + sec + std::to_string((p + 1) % perSection) + "\">n</a>";
            page += "<a href=\"/s" + std::to_string((s + 1) % sections) + "/" + std::to_string(p) + "\">o</a>";
            site.page(sec + std::to_string(p), page);
        }
    }
}

struct Crawled {
    std::vector<std::string> pages;
    std::vector<std::string> redirects;
};

// One engine on the shared frontier, crawled as a scan thread does, at most `limit` steps.
Crawled crawlWith(const std::shared_ptr<Frontier>& frontier, const std::string& start,
                  const std::atomic_bool* cancel = nullptr, int limit = 1000) {
    Spider spider;
    spider.setFrontier(frontier);
    spider.setCancelFlag(cancel);
    spider.initialize(start);
    Crawled c;
    for (int i = 0; i < limit && spider.numUnspidered() > 0; ++i) {
        if (!spider.crawlNext())
            break;
        (spider.wasRedirected() ? c.redirects : c.pages).push_back(spider.lastUrl());
    }
    return c;
}

std::set<std::string> crawlInThreads(const std::shared_ptr<Frontier>& frontier, int threads,
                                     const std::string& start, std::vector<Crawled>* each = nullptr) {
    std::vector<std::future<Crawled>> runs;
    for (int t = 0; t < threads; ++t)
        runs.push_back(std::async(std::launch::async, [&] { return crawlWith(frontier, start); }));
    std::set<std::string> all;
    for (auto& r : runs) {
        if (r.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return {}; // a hang fails the comparison of the caller; the destructor still waits
        Crawled c = r.get();
        for (const std::string& p : c.pages)
            all.insert(p);
        if (each)
            each->push_back(std::move(c));
    }
    return all;
}

} // namespace

class FrontierTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A kept verdict comes back as it was given, the page's own canonical target (kept as a
    // bit) included; a URL queued again to be fetched anew forgets it.
    void keptVerdictsComeBackWhole_data() {
        QTest::addColumn<bool>("page");
        QTest::addColumn<bool>("robots");
        QTest::addColumn<bool>("googlebot");
        QTest::addColumn<QStringList>("canonicals");
        const QString self = QStringLiteral("https://a.com/p");
        QTest::newRow("no page") << false << false << false << QStringList{};
        QTest::newRow("page, no canonical") << true << false << false << QStringList{};
        QTest::newRow("itself") << true << false << true << QStringList{self};
        QTest::newRow("another") << true << true << false << QStringList{QStringLiteral("https://a.com/q")};
        QTest::newRow("itself twice") << true << true << true << QStringList{self, self};
        QTest::newRow("two") << true << false << false << QStringList{QStringLiteral("https://a.com/q"), self};
    }
    void keptVerdictsComeBackWhole() {
        QFETCH(bool, page);
        QFETCH(bool, robots);
        QFETCH(bool, googlebot);
        QFETCH(QStringList, canonicals);
        Frontier f;
        const std::string url = "https://a.com/p";
        QVERIFY(!f.storedVerdict(url));
        f.enqueue(url);
        QVERIFY(!f.storedVerdict(url));
        Frontier::StoredVerdict v;
        v.page = page;
        v.robotsNoindex = robots;
        v.googlebotNoindex = googlebot;
        for (const QString& c : canonicals)
            v.canonicals.push_back(c.toStdString());
        f.keepVerdict(url, v);
        f.keepVerdict("https://a.com/unknown", v); // not a URL of the run: nothing kept
        QVERIFY(!f.storedVerdict("https://a.com/unknown"));
        const auto back = f.storedVerdict(url);
        QVERIFY(back);
        QCOMPARE(back->page, page);
        QCOMPARE(back->robotsNoindex, robots);
        QCOMPARE(back->googlebotNoindex, googlebot);
        QCOMPARE(back->canonicals, v.canonicals);
        f.enqueue(url, true);
        QVERIFY(!f.storedVerdict(url));
    }

    void sharedCrawlRequestsEveryPageOnce_data() {
        QTest::addColumn<int>("threads");
        QTest::newRow("two engines") << 2;
        QTest::newRow("four engines") << 4;
    }
    void sharedCrawlRequestsEveryPageOnce() {
        QFETCH(int, threads);
        TestSite alone, shared;
        buildSite(alone, 4, 12);
        buildSite(shared, 4, 12);
        QVERIFY(alone.start() && shared.start());

        const std::set<std::string> one =
            crawlInThreads(std::make_shared<Frontier>(), 1, alone.url("/"));
        std::vector<Crawled> each;
        const std::set<std::string> many =
            crawlInThreads(std::make_shared<Frontier>(), threads, shared.url("/"), &each);

        QCOMPARE(one.size(), size_t(1 + 4 + 4 * 12));
        // The same pages, host aside.
        std::set<std::string> manyPaths, onePaths;
        for (const std::string& u : many)
            manyPaths.insert(u.substr(shared.url("").size()));
        for (const std::string& u : one)
            onePaths.insert(u.substr(alone.url("").size()));
        QCOMPARE(manyPaths, onePaths);
        // Every path requested exactly once, robots.txt and the 404 included; the disallowed
        // folder never.
        std::map<std::string, int> hits;
        for (const auto& r : shared.server.requests())
            ++hits[r.path];
        for (const auto& [path, n] : hits)
            QVERIFY2(n == 1, (path + " requested " + std::to_string(n) + " times").c_str());
        QCOMPARE(hits["/robots.txt"], 1);
        QCOMPARE(hits["/gone"], 1);
        QCOMPARE(hits.count("/private/x"), size_t(0));
        // Each page was reported by exactly one engine.
        size_t reported = 0;
        for (const Crawled& c : each)
            reported += c.pages.size();
        QCOMPARE(reported, many.size());
    }

    void slowPageHoldsOneEngineOnly() {
        TestSite site;
        buildSite(site, 2, 10);
        site.page("/", "<a href=\"/slow\">s</a><a href=\"/s0/\">a</a><a href=\"/s1/\">b</a>");
        // The slow page answers only once every other page has been served (or after 10 s):
        // with the work shared, the other engine fetches the rest meanwhile.
        std::mutex m;
        std::condition_variable cv;
        std::atomic_bool othersDone{false};
        const size_t others = 2 + 2 * 10;
        site.page("/slow", "<p>slow</p>");
        site.hook("/slow", [&] {
            std::unique_lock lock(m);
            othersDone = cv.wait_for(lock, std::chrono::seconds(10), [&] {
                std::set<std::string> paths;
                for (const auto& r : site.server.requests())
                    if (r.path != "/" && r.path != "/slow" && r.path != "/robots.txt")
                        paths.insert(r.path);
                return paths.size() >= others;
            });
        });
        std::atomic_bool stopPolling{false};
        std::thread poller([&] {
            for (int i = 0; i < 2000 && !stopPolling; ++i) {
                cv.notify_all();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        QVERIFY(site.start());
        const auto all = crawlInThreads(std::make_shared<Frontier>(), 2, site.url("/"));
        stopPolling = true;
        poller.join();
        site.server.stop();
        QVERIFY(othersDone);
        QCOMPARE(all.size(), 1 + 1 + others);
    }

    void restartOnSeenUrlMakesNoRequest() {
        TestSite site;
        buildSite(site, 2, 3);
        QVERIFY(site.start());
        auto frontier = std::make_shared<Frontier>();
        QCOMPARE(crawlWith(frontier, site.url("/")).pages.size(), size_t(1 + 2 + 6));
        const size_t requests = site.server.requests().size();
        // A later spider of the run, started on a URL the run has fetched (in another spelling
        // of the same canonical URL, as the slash-less entry URL is).
        Spider again;
        again.setFrontier(frontier);
        again.initialize(site.url(""));
        QCOMPARE(again.numUnspidered(), 0);
        QVERIFY(!again.crawlNext());
        QCOMPARE(site.server.requests().size(), requests);
        QVERIFY(frontier->done(canonicalUrlForTest(site.url(""))));
    }

    void stopWakesEngineWaitingForWork() {
        TestSite site;
        site.page("/", "<a href=\"/slow\">s</a>");
        site.set("/slow", {200, "text/html", "late", {}, 3000, {}});
        QVERIFY(site.start());
        auto frontier = std::make_shared<Frontier>();
        std::atomic_bool stopFirst{false}, stopSecond{false};
        Spider first;
        first.setFrontier(frontier);
        first.setCancelFlag(&stopFirst);
        first.initialize(site.url("/"));
        QVERIFY(first.crawlNext()); // "/" queues /slow
        auto slow = std::async(std::launch::async, [&] { return first.crawlNext(); });
        // Wait (bounded) until the slow fetch is under way and the queue is empty.
        for (int i = 0; i < 200 && !(frontier->waiting() == 0 && frontier->pending() == 1); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QCOMPARE(frontier->pending(), size_t(1));

        Spider second;
        second.setFrontier(frontier);
        second.setCancelFlag(&stopSecond);
        auto waiting = std::async(std::launch::async, [&] { return second.crawlNext(); });
        QCOMPARE(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        const auto stoppedAt = std::chrono::steady_clock::now();
        stopSecond = true;
        frontier->wake();
        QCOMPARE(waiting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
        QVERIFY(std::chrono::steady_clock::now() - stoppedAt < std::chrono::milliseconds(500));
        QVERIFY(!waiting.get());
        stopFirst = true;
        QCOMPARE(slow.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }

    // The count is of pages: 404s, redirects and refused URLs do not use it up, and what was
    // found beyond it stays queued, so the run knows it left pages out.
    void windDownCountHoldsOverTheRun() {
        TestSite site;
        buildSite(site, 4, 12);
        QVERIFY(site.start());
        auto frontier = std::make_shared<Frontier>(10);
        const auto all = crawlInThreads(frontier, 3, site.url("/"));
        QCOMPARE(all.size(), size_t(10));
        QCOMPARE(frontier->pagesFetched(), 10);
        QVERIFY(frontier->atPageLimit());
        QVERIFY(frontier->woundDown());
        QVERIFY(frontier->waiting() > 0);
        size_t pageRequests = 0;
        for (const auto& r : site.server.requests())
            pageRequests += r.path != "/robots.txt" && r.path != "/gone";
        QCOMPARE(pageRequests, all.size());
    }

    void windDownCountsPagesNotRedirectsOrFailures() {
        TestSite site;
        site.page("/", "<a href=\"/gone1\">1</a><a href=\"/gone2\">2</a><a href=\"/r\">r</a>"
                       "<a href=\"/a\">a</a>");
        site.redirect("/r", "/t");
        site.page("/a", "a");
        site.page("/t", "t");
        QVERIFY(site.start());
        auto frontier = std::make_shared<Frontier>(3);
        const auto all = crawlInThreads(frontier, 1, site.url("/"));
        // Two 404s and a redirect queued before the target: none of them takes a page's place.
        QCOMPARE(all, (std::set<std::string>{site.url("/"), site.url("/a"), site.url("/t")}));
        QVERIFY(!frontier->woundDown());
    }

    // robots.txt belongs to an origin: an https origin without an answer refuses only its own
    // URLs, not those of the same host over http.
    void robotsRulesBelongToAnOrigin() {
        TestSite site;
        site.file("/robots.txt", "text/plain", "User-agent: *\nDisallow: /private/\n");
        site.page("/", "<a href=\"/a\">a</a><a href=\"/private/x\">p</a>");
        site.page("/a", "a");
        QVERIFY(site.start());
        const std::string https = "https://" + site.server.host() + "/";
        auto frontier = std::make_shared<Frontier>();
        Spider secure;
        secure.setFrontier(frontier);
        secure.initialize(https); // a plain-http server: TLS fails, so does its robots.txt
        QVERIFY(!secure.crawlNext());
        QVERIFY(!secure.allowedByRobots(https));
        const auto plain = crawlWith(frontier, site.url("/"));
        QCOMPARE(plain.pages, (std::vector<std::string>{site.url("/"), site.url("/a")}));
        QCOMPARE(site.hits("/private/x"), 0);
        QCOMPARE(frontier->refusedCount(), size_t(2)); // the https page and /private/x
    }

    // Rules are read for the engine's own agent; rules read for another one (the entry-point
    // test's, before it sent the project's agent) are not taken over.
    void robotsRulesAreReadForTheEnginesAgent_data() {
        QTest::addColumn<QByteArray>("robots");
        QTest::addColumn<bool>("secretAllowed");
        QTest::addColumn<bool>("pageAllowed");
        QTest::newRow("group for the agent disallows") << QByteArray("User-agent: mybot\nDisallow: /secret\n\nUser-agent: *\nDisallow:\n") << false << true;
        QTest::newRow("all disallowed but the agent") << QByteArray("User-agent: *\nDisallow: /\n\nUser-agent: mybot\nAllow: /\n") << true << true;
        QTest::newRow("star group with words after it") << QByteArray("User-agent: * all robots\nDisallow: /secret\n") << false << true;
    }
    void robotsRulesAreReadForTheEnginesAgent() {
        QFETCH(QByteArray, robots);
        QFETCH(bool, secretAllowed);
        QFETCH(bool, pageAllowed);
        TestSite site;
        site.file("/robots.txt", "text/plain", robots.toStdString());
        QVERIFY(site.start());
        Spider other; // another crawler looked first
        other.setUserAgent("OtherBot/2.0");
        other.initialize(site.url("/"));
        QVERIFY(!other.fetchRobotsText().empty());
        auto run = std::make_shared<Frontier>();
        run->adoptFrom(*other.frontier());
        Spider mine;
        mine.setFrontier(run);
        mine.setUserAgent("Mozilla/5.0 (compatible; MyBot/1.0)");
        QCOMPARE(mine.allowedByRobots(site.url("/secret")), secretAllowed);
        QCOMPARE(mine.allowedByRobots(site.url("/page")), pageAllowed);
        for (const auto& r : site.server.requests())
            if (r.path == "/robots.txt" && r.userAgent.find("MyBot") != std::string::npos)
                return; // asked for with its own agent
        QFAIL("robots.txt was not asked for with the engine's agent");
    }

    void delayPacesEveryRequestOfAnEngine() {
        std::mutex m;
        std::vector<std::chrono::steady_clock::time_point> startedAt;
        TestSite site;
        site.status("/robots.txt", 404);
        site.page("/", "<a href=\"/a\">a</a><a href=\"/missing\">m</a><a href=\"/b\">b</a>");
        site.page("/a", "a");
        site.status("/missing", 404);
        site.page("/b", "b");
        for (const char* path : {"/robots.txt", "/", "/a", "/missing", "/b"})
            site.hook(path, [&] {
                std::lock_guard lock(m);
                startedAt.push_back(std::chrono::steady_clock::now());
            });
        QVERIFY(site.start());
        Spider spider;
        spider.setDelayMs(150);
        spider.initialize(site.url("/"));
        for (int i = 0; i < 10 && spider.numUnspidered() > 0 && spider.crawlNext(); ++i) {
        }
        site.server.stop();
        // robots.txt, /, /a, /missing, /b: the failed /missing is followed by a pause too.
        QCOMPARE(startedAt.size(), size_t(5));
        for (size_t i = 1; i < startedAt.size(); ++i)
            QVERIFY2(startedAt[i] - startedAt[i - 1] >= std::chrono::milliseconds(145),
                     std::to_string(i).c_str());
    }

private:
    static std::string canonicalUrlForTest(const std::string& url) {
        Spider s;
        return s.canonicalizeUrl(url);
    }
};

VELTRANE_TEST(FrontierTest)
#include "tst_frontier.moc"
