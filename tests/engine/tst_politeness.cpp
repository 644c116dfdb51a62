// How the crawler treats a server that asks it to slow down, fails now and then, or sets a
// crawl delay.

#include "engine/frontier.h"
#include "engine/http_headers.h"
#include "engine/robots.h"
#include "engine/spider.h"
#include "tests/support/test_main.h"
#include "tests/support/test_site.h"

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace veltrane::engine;
using namespace veltrane::test;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

std::string links(std::initializer_list<std::string> hrefs) {
    std::string html = "<html><body>";
    for (const std::string& h : hrefs)
        html += "<a href=\"" + h + "\">x</a>";
    return html + "</body></html>";
}

// A server that records when each request started.
struct TimedServer {
    TestServer server;
    std::mutex mutex;
    std::vector<std::pair<std::string, Clock::time_point>> started;

    void note(const std::string& path) {
        std::lock_guard lock(mutex);
        started.emplace_back(path, Clock::now());
    }
    std::vector<Clock::time_point> timesOf(const std::string& path) {
        std::lock_guard lock(mutex);
        std::vector<Clock::time_point> times;
        for (const auto& [p, t] : started)
            if (p == path)
                times.push_back(t);
        return times;
    }
};

// The engines of one run on a shared frontier, each crawling until the run's work is over.
std::set<std::string> crawlTogether(const std::shared_ptr<Frontier>& frontier, const std::string& start,
                                    int engines, bool honourCrawlDelay = true) {
    std::vector<std::future<std::vector<std::string>>> runs;
    for (int e = 0; e < engines; ++e)
        runs.push_back(std::async(std::launch::async, [&, honourCrawlDelay] {
            Spider spider;
            spider.setFrontier(frontier);
            spider.setHonourCrawlDelay(honourCrawlDelay);
            spider.setTimeouts(2, 2);
            spider.initialize(start);
            std::vector<std::string> pages;
            for (int i = 0; i < 100 && spider.numUnspidered() > 0 && spider.crawlNext(); ++i)
                if (!spider.wasRedirected())
                    pages.push_back(spider.lastUrl());
            return pages;
        }));
    std::set<std::string> all;
    for (auto& r : runs) {
        if (r.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            return {};
        for (const std::string& p : r.get())
            all.insert(p);
    }
    return all;
}

// A bare TCP server for what cpp-httplib cannot do: it answers connection i with scripts[i]
// ("" drops the connection without a word, as a reset).
class ScriptedTcpServer {
public:
    explicit ScriptedTcpServer(std::vector<std::string> scripts) : scripts_(std::move(scripts)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            for (const std::string& script : scripts_) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0)
                    return;
                char buffer[4096];
                [[maybe_unused]] const auto n = ::recv(client, buffer, sizeof buffer, 0);
                ++served_;
                if (script.empty()) {
                    linger hard{1, 0}; // closing sends a reset
                    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                } else {
                    [[maybe_unused]] const auto sent = ::send(client, script.data(), script.size(), 0);
                }
                ::close(client);
            }
        });
    }
    ~ScriptedTcpServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int served() const { return served_; }

    static std::string answer(const std::string& status, const std::string& body) {
        return "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

private:
    std::vector<std::string> scripts_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> served_{0};
    std::thread thread_;
};

} // namespace

class PolitenessTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void retryAfterIsReadAsSecondsOrDate_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<long long>("seconds"); // -1: no wait given
        // now = 2026-12-14T00:00:00Z
        QTest::newRow("seconds") << QByteArray("7") << 7LL;
        QTest::newRow("zero") << QByteArray("0") << 0LL;
        QTest::newRow("blanks around") << QByteArray("  3 ") << 3LL;
        QTest::newRow("date ahead") << QByteArray("Mon, 14 Dec 2026 00:01:30 GMT") << 90LL;
        QTest::newRow("date past") << QByteArray("Sun, 13 Dec 2026 23:00:00 GMT") << 0LL;
        QTest::newRow("negative") << QByteArray("-5") << -1LL;
        QTest::newRow("words") << QByteArray("soon") << -1LL;
        QTest::newRow("empty") << QByteArray("") << -1LL;
    }
    void retryAfterIsReadAsSecondsOrDate() {
        QFETCH(QByteArray, value);
        QFETCH(long long, seconds);
        const long long now = 1797206400; // 2026-12-14T00:00:00Z
        const auto wait = retryAfterSeconds(value.toStdString(), now);
        QCOMPARE(wait.value_or(-1), seconds);
    }

    // 429 with Retry-After: the page is asked again after the wait, and while it waits the
    // other engines of the run leave the server alone.
    void tooManyRequestsWaitsAndHoldsTheRun() {
        TimedServer t;
        std::atomic<int> aHits{0};
        t.server.http.Get(R"(.*)", [&](const httplib::Request& req, httplib::Response& res) {
            t.note(req.path);
            if (req.path == "/")
                return res.set_content(links({"/a", "/b", "/c", "/d"}), "text/html");
            if (req.path == "/a" && aHits++ == 0) {
                res.status = 429;
                res.set_header("Retry-After", "1");
                return;
            }
            if (req.path == "/robots.txt") {
                res.status = 404;
                return;
            }
            res.set_content(links({}), "text/html");
        });
        QVERIFY(t.server.start());
        auto frontier = std::make_shared<Frontier>();
        const auto pages = crawlTogether(frontier, t.server.url("/"), 2);
        QVERIFY(pages.count(t.server.url("/a")));
        const auto a = t.timesOf("/a");
        QCOMPARE(a.size(), std::size_t(2));
        QVERIFY(a[1] - a[0] >= milliseconds(950));
        // Nothing else was asked of the server while it was held.
        std::lock_guard lock(t.mutex);
        for (const auto& [path, when] : t.started)
            QVERIFY2(!(when > a[0] + milliseconds(50) && when < a[0] + milliseconds(950)), path.c_str());
        bool noticed = false;
        for (const std::string& line : frontier->takeNotices())
            noticed |= line.find("429") != std::string::npos && line.find("slows down") != std::string::npos;
        QVERIFY(noticed);
    }

    // A server that stays unavailable: three tries, then a broken link that says so.
    void unavailableForeverIsBrokenAfterThreeTries() {
        TimedServer t;
        t.server.http.Get(R"(.*)", [&](const httplib::Request& req, httplib::Response& res) {
            t.note(req.path);
            if (req.path == "/")
                return res.set_content(links({"/busy"}), "text/html");
            res.status = req.path == "/busy" ? 503 : 404;
            if (req.path == "/busy")
                res.set_header("Retry-After", "0");
        });
        QVERIFY(t.server.start());
        Spider spider;
        spider.initialize(t.server.url("/"));
        for (int i = 0; i < 10 && spider.numUnspidered() > 0 && spider.crawlNext(); ++i) {
        }
        QCOMPARE(t.timesOf("/busy").size(), std::size_t(Spider::kMaxTries));
        QCOMPARE(spider.frontier()->brokenStatus(t.server.url("/busy")), std::string("503 after 3 tries"));
    }

    // A one-off failure gets one more try; a 404 never does.
    void transientFailuresAreTriedOnceMore_data() {
        QTest::addColumn<int>("firstStatus");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("page");
        QTest::newRow("502 then 200") << 502 << 2 << true;
        QTest::newRow("504 then 200") << 504 << 2 << true;
        QTest::newRow("404 stays") << 404 << 1 << false;
        QTest::newRow("410 stays") << 410 << 1 << false;
        QTest::newRow("500 stays") << 500 << 1 << false;
    }
    void transientFailuresAreTriedOnceMore() {
        QFETCH(int, firstStatus);
        QFETCH(int, requests);
        QFETCH(bool, page);
        TestSite site;
        std::atomic<int> hits{0};
        site.page("/", links({"/flaky"}));
        site.page("/flaky", "<p>ok</p>");
        site.server.http.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
            if (req.path == "/flaky" && hits++ == 0) {
                res.status = firstStatus;
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        QVERIFY(site.start());
        Spider spider;
        spider.initialize(site.url("/"));
        bool fetched = false;
        for (int i = 0; i < 10 && spider.numUnspidered() > 0 && spider.crawlNext(); ++i)
            fetched |= spider.lastUrl() == site.url("/flaky");
        QCOMPARE(hits.load(), requests);
        QCOMPARE(fetched, page);
    }

    // A connection dropped by a server that has answered before is asked once more.
    void resetConnectionIsTriedOnceMore() {
        ScriptedTcpServer server({ScriptedTcpServer::answer("404 Not Found", ""), // robots.txt
                                  "",                                              // reset
                                  ScriptedTcpServer::answer("200 OK", "<p>back</p>")});
        Spider spider;
        spider.initialize(server.url("/"));
        QVERIFY(spider.crawlNext());
        QCOMPARE(spider.lastUrl(), server.url("/"));
        QCOMPARE(server.served(), 3);
    }

    // Crawl-delay spaces the requests to the origin, whatever the number of engines; the
    // engines can be told to ignore it.
    //
    // The server notes a request when its handler runs: after the engine's slot, and after the
    // engine's and the server's threads got the CPU. On a loaded machine one request is noted
    // a hundred milliseconds late or more and the next one on time, so a gap can fall short of
    // the delay by that much. The gaps are held to three quarters of the delay: engines that
    // ignored it would ask for both linked pages at once. The run that ignores the delay is
    // given a long one, so that its bound (one delay for all three requests) says whether the
    // delay was kept, not how fast the machine is.
    void crawlDelaySpacesTheRunsRequests_data() {
        QTest::addColumn<bool>("honour");
        QTest::addColumn<int>("delaySeconds");
        QTest::newRow("honoured") << true << 2;
        QTest::newRow("ignored") << false << 20;
    }
    void crawlDelaySpacesTheRunsRequests() {
        QFETCH(bool, honour);
        QFETCH(int, delaySeconds);
        TimedServer t;
        const std::string robots = "User-agent: *\nCrawl-delay: " + std::to_string(delaySeconds) + "\n";
        t.server.http.Get(R"(.*)", [&](const httplib::Request& req, httplib::Response& res) {
            t.note(req.path);
            if (req.path == "/robots.txt")
                return res.set_content(robots, "text/plain");
            if (req.path == "/")
                return res.set_content(links({"/a", "/b"}), "text/html");
            res.set_content(links({}), "text/html");
        });
        QVERIFY(t.server.start());
        auto frontier = std::make_shared<Frontier>();
        QCOMPARE(crawlTogether(frontier, t.server.url("/"), 3, honour).size(), std::size_t(3));
        std::vector<Clock::time_point> pages;
        {
            std::lock_guard lock(t.mutex);
            for (const auto& [path, when] : t.started)
                if (path != "/robots.txt")
                    pages.push_back(when);
        }
        QCOMPARE(pages.size(), std::size_t(3));
        std::sort(pages.begin(), pages.end());
        const auto ms = [](Clock::duration d) {
            return std::to_string(std::chrono::duration_cast<milliseconds>(d).count()) + " ms";
        };
        const milliseconds delay = std::chrono::seconds(delaySeconds);
        if (honour) {
            for (std::size_t i = 1; i < pages.size(); ++i)
                QVERIFY2(pages[i] - pages[i - 1] >= delay * 3 / 4,
                         ("gap " + ms(pages[i] - pages[i - 1])).c_str());
        } else {
            QVERIFY2(pages.back() - pages.front() < delay, ("span " + ms(pages.back() - pages.front())).c_str());
        }
        bool noticed = false;
        for (const std::string& line : frontier->takeNotices())
            noticed |= line.find("Crawl-delay") != std::string::npos;
        QCOMPARE(noticed, honour);
    }

    void crawlDelayIsReadForTheGroupThatApplies_data() {
        QTest::addColumn<QByteArray>("robots");
        QTest::addColumn<int>("milliseconds"); // -1: none
        QTest::newRow("global group") << QByteArray("User-agent: *\nCrawl-delay: 2\n") << 2000;
        QTest::newRow("fraction") << QByteArray("User-agent: *\nCrawl-delay: 0.5\n") << 500;
        QTest::newRow("own group wins") << QByteArray("User-agent: *\nCrawl-delay: 9\nDisallow: /x\n\nUser-agent: mybot\nCrawl-delay: 1\nDisallow: /y\n") << 1000;
        QTest::newRow("other agent's only") << QByteArray("User-agent: otherbot\nCrawl-delay: 5\n") << -1;
        QTest::newRow("not a number") << QByteArray("User-agent: *\nCrawl-delay: soon\n") << -1;
        QTest::newRow("capped") << QByteArray("User-agent: *\nCrawl-delay: 86400\n") << RobotsRules::kMaxCrawlDelaySeconds * 1000;
        QTest::newRow("between agent lines") << QByteArray("User-agent: a\nCrawl-delay: 3\nUser-agent: mybot\nDisallow: /x\n") << 3000;
    }
    void crawlDelayIsReadForTheGroupThatApplies() {
        QFETCH(QByteArray, robots);
        QFETCH(int, milliseconds);
        const RobotsRules rules = RobotsRules::parse(robots.toStdString(), "mybot");
        const auto delay = rules.crawlDelay();
        QCOMPARE(delay ? int(delay->count()) : -1, milliseconds);
    }
};

VELTRANE_TEST(PolitenessTest)
#include "tst_politeness.moc"
