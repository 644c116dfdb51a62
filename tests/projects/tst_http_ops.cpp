#include "app/app_settings.h"
#include "projects/http_ops.h"
#include "tests/support/test_main.h"
#include "tests/support/test_server.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace veltrane;
using namespace veltrane::test;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

void redirect(httplib::Response& res, int status, const std::string& to) {
    res.status = status;
    res.set_header("Location", to);
}

} // namespace

class HttpOpsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void getGivesStatusHeadersAndBodyOf200() {
        TestServer server;
        server.http.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Test", "yes");
            res.set_content("line1\r\nline2\n", "text/plain");
        });
        QVERIFY(server.start());
        const HttpGetResult r = httpGet(qs(server.url("/page")), u"Agent/1"_s);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, u"line1\nline2"_s);
        const QStringList headers = r.headerText.split(u'\n');
        QCOMPARE(headers.first(), u"HTTP/1.1 200 OK"_s);
        QVERIFY(headers.contains(u"X-Test: yes"_s));
        QCOMPARE(server.requests().back().userAgent, std::string("Agent/1"));
    }

    void bodyOnlyFor200AndNoRedirectFollowed() {
        TestServer server;
        server.http.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            redirect(res, 301, "/target");
            res.set_content("moved body", "text/plain");
        });
        QVERIFY(server.start());
        const HttpGetResult r = httpGet(qs(server.url("/moved")), u"UA"_s);
        QCOMPARE(r.status, 301);
        QVERIFY(r.body.isEmpty());
        QCOMPARE(server.count("/target"), 0);
    }

    void urlWithoutSchemeMeansPlainHttp() {
        TestServer server;
        server.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("ok", "text/plain");
        });
        QVERIFY(server.start());
        QCOMPARE(httpGet(qs(server.host()), u"UA"_s).status, 200);
    }

    void emptyUserAgentSendsDefault() {
        TestServer server;
        server.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("ok", "text/plain");
        });
        QVERIFY(server.start());
        httpGet(qs(server.url("/")), QString());
        QCOMPARE(qs(server.requests().back().userAgent), defaultUserAgent());
    }

    void noAnswerGives500AndAttemptedRequest() {
        const int port = unusedPort();
        const QString url = u"http://127.0.0.1:"_s + QString::number(port) + u"/x?y=1"_s;
        const HttpGetResult r = httpGet(url, u"Agent/2"_s);
        QCOMPARE(r.status, 500);
        QCOMPARE(r.headerText.split(u'\n'),
                 (QStringList{u"GET /x?y=1 HTTP/1.1"_s,
                              u"Host: 127.0.0.1:"_s + QString::number(port),
                              u"User-Agent: Agent/2"_s}));
    }

    void otherSchemesAreFailedRequests() {
        QCOMPARE(httpGet(u"file:///etc/passwd"_s, u"UA"_s).status, 500);
        QCOMPARE(httpGet(u"ftp://127.0.0.1/"_s, u"UA"_s).status, 500);
    }

    void oversizedBodyCountsAsFailed() {
        TestServer server;
        server.http.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(11 * 1024 * 1024, 'x'), "text/plain");
        });
        QVERIFY(server.start());
        QCOMPARE(httpGet(qs(server.url("/big")), u"UA"_s).status, 500);
    }

    void locationHeaderRules_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("value");
        QTest::newRow("usual form") << QStringList{u"HTTP/1.1 301"_s, u"Location: https://a.com/"_s}
                                    << u"https://a.com/"_s;
        QTest::newRow("lower case name") << QStringList{u"location: https://b.com/"_s}
                                         << u"https://b.com/"_s;
        QTest::newRow("last one wins")
            << QStringList{u"Location: https://one/"_s, u"X: y"_s, u"LOCATION: https://two/"_s}
            << u"https://two/"_s;
        QTest::newRow("none") << QStringList{u"Content-Type: text/html"_s} << QString();
        QTest::newRow("ten characters or fewer") << QStringList{u"Location: "_s} << QString();
        QTest::newRow("not trimmed") << QStringList{u"Location:  /x "_s} << u" /x "_s;
    }
    void locationHeaderRules() {
        QFETCH(QStringList, lines);
        QFETCH(QString, value);
        QCOMPARE(locationHeader(lines), value);
    }

    void twoHopChainEndsAtLastAddress() {
        TestServer server;
        server.http.Get("/a", [&](const httplib::Request&, httplib::Response& res) {
            redirect(res, 302, server.url("/b"));
        });
        server.http.Get("/b", [&](const httplib::Request&, httplib::Response& res) {
            redirect(res, 307, server.url("/c"));
        });
        server.http.Get("/c", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("end", "text/plain");
        });
        QVERIFY(server.start());
        QCOMPARE(followRedirects(qs(server.url("/a")), u"UA"_s), qs(server.url("/c")));
    }

    void otherRedirectStatusesEndTheChain_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("303") << 303;
        QTest::newRow("308") << 308;
    }
    void otherRedirectStatusesEndTheChain() {
        QFETCH(int, status);
        TestServer server;
        server.http.Get("/a", [&](const httplib::Request&, httplib::Response& res) {
            redirect(res, 301, server.url("/b"));
        });
        server.http.Get("/b", [&](const httplib::Request&, httplib::Response& res) {
            redirect(res, status, server.url("/c"));
        });
        QVERIFY(server.start());
        HttpGetResult last;
        QCOMPARE(followRedirects(qs(server.url("/a")), u"UA"_s, &last), qs(server.url("/b")));
        QCOMPARE(last.status, status);
        QCOMPARE(server.count("/c"), 0);
    }

    void relativeLocationIsResolved() {
        TestServer server;
        server.http.Get("/a/b", [](const httplib::Request&, httplib::Response& res) {
            redirect(res, 301, "../c");
        });
        server.http.Get("/c", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("end", "text/plain");
        });
        QVERIFY(server.start());
        QCOMPARE(followRedirects(qs(server.url("/a/b")), u"UA"_s), qs(server.url("/c")));
    }

    void redirectLoopEndsAtBound() {
        TestServer server;
        server.http.Get("/loop", [&](const httplib::Request&, httplib::Response& res) {
            redirect(res, 302, server.url("/loop"));
        });
        QVERIFY(server.start());
        QCOMPARE(followRedirects(qs(server.url("/loop")), u"UA"_s), qs(server.url("/loop")));
        QCOMPARE(server.count("/loop"), kMaxRedirectHops + 1);
    }
};

VELTRANE_TEST(HttpOpsTest)
#include "tst_http_ops.moc"
