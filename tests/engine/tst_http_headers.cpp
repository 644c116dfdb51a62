/*
 * Data-driven Qt tests for four header helpers of the engine: the X-Robots-Tag reader, the
 * canonical Link reader, the HTTP-date converter and the header lookup by name. Each `_data` slot
 * adds one row per case. The slot of the same name then fetches the current row, turns any
 * `QStringList` into the `std::vector<std::string>` the engine takes, and compares the engine's
 * result with the expected columns. Rows with an empty expected value stand for input the helper
 * must reject.
 */
#include "engine/http_headers.h"

#include "tests/support/test_main.h"

#include <QTest>

using namespace veltrane::engine;

namespace {

// Keeps the list order, so comparisons of several results also check their order; `QCOMPARE` needs
// the same type on both sides, hence the conversion of expected lists too.
std::vector<std::string> values(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& v : list)
        out.push_back(v.toStdString());
    return out;
}

} // namespace

class HttpHeadersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // `noindex` is the verdict for every crawler and `googlebot` the one for the googlebot group
    // only. A `name:` prefix opens a group that runs until the next group or the end of that
    // header value, so `noindex` inside it counts only for that agent.
    void robotsHeaders_data() {
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<bool>("noindex");
        QTest::addColumn<bool>("googlebot");
        QTest::newRow("noindex") << QStringList{"noindex"} << true << false;
        QTest::newRow("letter case") << QStringList{"NoIndex"} << true << false;
        QTest::newRow("comma list") << QStringList{"nofollow, noindex, noarchive"} << true << false;
        QTest::newRow("none of it") << QStringList{"nofollow, noarchive"} << false << false;
        QTest::newRow("googlebot group") << QStringList{"googlebot: noindex"} << false << true;
        QTest::newRow("googlebot, case and blanks") << QStringList{"GoogleBot :NOINDEX"} << false << true;
        QTest::newRow("group runs to the end") << QStringList{"googlebot: nofollow, noindex"} << false << true;
        QTest::newRow("other agent") << QStringList{"otherbot: noindex"} << false << false;
        // The agent name must equal googlebot as a whole; a longer name that merely starts with it
        // is another agent.
        QTest::newRow("googlebot-news is another agent") << QStringList{"googlebot-news: noindex"} << false << false;
        // The noindex falls in the otherbot group, and the googlebot group holds only nofollow, so
        // both flags stay false.
        QTest::newRow("next group ends the first") << QStringList{"otherbot: noindex, googlebot: nofollow"} << false << false;
        QTest::newRow("second group") << QStringList{"otherbot: nofollow, googlebot: noindex"} << false << true;
        // The googlebot group of the first header does not carry over: the second header starts
        // again for all agents.
        QTest::newRow("each header starts for all") << QStringList{"googlebot: nofollow", "noindex"} << true << false;
        QTest::newRow("two headers") << QStringList{"nofollow", "googlebot: noindex"} << false << true;
        // A directive that has its own colon and value is not read as an agent name, so the
        // following noindex still counts for all.
        QTest::newRow("directive with a value is no agent") << QStringList{"unavailable_after: 25 Jun 2010 15:00:00 PST, noindex"} << true << false;
        QTest::newRow("max-snippet") << QStringList{"max-snippet: 20"} << false << false;
        QTest::newRow("empty") << QStringList{""} << false << false;
    }
    // The whole list of header values is passed in one call, as the crawler would pass every
    // X-Robots-Tag of one response.
    void robotsHeaders() {
        QFETCH(QStringList, headers);
        QFETCH(bool, noindex);
        QFETCH(bool, googlebot);
        const RobotsHeaderVerdict v = readRobotsHeaders(values(headers));
        QCOMPARE(v.noindex, noindex);
        QCOMPARE(v.googlebotNoindex, googlebot);
    }

    // A target is the URI between angle brackets of a link whose `rel` holds canonical as a whole,
    // case-insensitive token, whether quoted or not.
    void canonicalLinks_data() {
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<QStringList>("targets");
        QTest::newRow("quoted rel") << QStringList{R"(<https://a.com/c>; rel="canonical")"} << QStringList{"https://a.com/c"};
        QTest::newRow("token rel, case") << QStringList{"</c>;REL=Canonical"} << QStringList{"/c"};
        QTest::newRow("rel list") << QStringList{R"(</c>; rel="alternate canonical")"} << QStringList{"/c"};
        QTest::newRow("other rel") << QStringList{R"(</c>; rel="alternate"; hreflang="de")"} << QStringList{};
        QTest::newRow("several links in one value")
            << QStringList{R"(</a>; rel="preload", </b>; rel="canonical"; type="text/html")"} << QStringList{"/b"};
        // A comma inside the angle brackets belongs to the URL and does not split the value into
        // two links.
        QTest::newRow("comma inside the URL") << QStringList{R"(</a,b>; rel="canonical")"} << QStringList{"/a,b"};
        // Commas and semicolons inside a quoted parameter value split nothing.
        QTest::newRow("comma and semicolon in a quoted value")
            << QStringList{R"(</a>; title="x, y; z"; rel="canonical")"} << QStringList{"/a"};
        QTest::newRow("only the first rel counts") << QStringList{R"(</a>; rel="next"; rel="canonical")"} << QStringList{};
        QTest::newRow("two headers") << QStringList{R"(</a>; rel="canonical")", R"(</b>; rel=canonical)"} << QStringList{"/a", "/b"};
        QTest::newRow("canonical-ish is not canonical") << QStringList{R"(</a>; rel="canonicalx")"} << QStringList{};
        // Without a URI in angle brackets, or with an unclosed one, the value yields no target.
        QTest::newRow("garbage") << QStringList{"not a link; rel=canonical"} << QStringList{};
        QTest::newRow("unclosed") << QStringList{"</a; rel=canonical"} << QStringList{};
    }
    // The result is compared as a whole vector, so targets from several headers must come back in
    // header order, as in the two-headers row.
    void canonicalLinks() {
        QFETCH(QStringList, headers);
        QFETCH(QStringList, targets);
        QCOMPARE(canonicalLinkTargets(values(headers)), values(targets));
    }

    // Each accepted date comes out in W3C form, always at +00:00; an empty `w3c` means the input
    // is rejected.
    void httpDates_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("w3c");
        QTest::newRow("IMF-fixdate") << "Sun, 06 Nov 1994 08:49:37 GMT" << "1994-11-06T08:49:37+00:00";
        // Two-digit years are widened to four: 94 gives 1994 here, while 24 gives 2024 in the next
        // row.
        QTest::newRow("RFC 850") << "Sunday, 06-Nov-94 08:49:37 GMT" << "1994-11-06T08:49:37+00:00";
        QTest::newRow("RFC 850, this century") << "Monday, 01-Jan-24 00:00:00 GMT" << "2024-01-01T00:00:00+00:00";
        // The asctime form pads a one-digit day with a blank, hence the two blanks before 6.
        QTest::newRow("asctime") << "Sun Nov  6 08:49:37 1994" << "1994-11-06T08:49:37+00:00";
        QTest::newRow("leap day") << "Thu, 29 Feb 2024 23:59:59 GMT" << "2024-02-29T23:59:59+00:00";
        // 2023 is not a leap year, so 29 February is refused instead of rolled into March.
        QTest::newRow("no leap day") << "Tue, 29 Feb 2023 10:00:00 GMT" << "";
        QTest::newRow("bad hour") << "Sun, 06 Nov 1994 24:00:00 GMT" << "";
        QTest::newRow("bad month") << "Sun, 06 Foo 1994 08:49:37 GMT" << "";
        // Only GMT is accepted; any other zone name yields no date.
        QTest::newRow("other zone") << "Sun, 06 Nov 1994 08:49:37 PST" << "";
        QTest::newRow("ISO text") << "1994-11-06T08:49:37Z" << "";
        QTest::newRow("empty") << "" << "";
    }
    void httpDates() {
        QFETCH(QString, date);
        QFETCH(QString, w3c);
        QCOMPARE(QString::fromStdString(w3cDateOfHttpDate(date.toStdString())), w3c);
    }

    // Lines are raw `Name: value` text. The name matches without regard to case, the blank after
    // the colon is optional, blanks around the value are trimmed ("  noindex " gives "noindex"),
    // and no match gives an empty vector.
    void headerValuesByName() {
        const std::vector<std::string> lines = {"Link: </a>; rel=canonical", "last-modified: x",
                                                "LINK:</b>", "X-Robots-Tag:  noindex "};
        QCOMPARE(headerValues(lines, "Link"), (std::vector<std::string>{"</a>; rel=canonical", "</b>"}));
        QCOMPARE(headerValues(lines, "x-robots-tag"), std::vector<std::string>{"noindex"});
        QVERIFY(headerValues(lines, "etag").empty());
    }
};

VELTRANE_TEST(HttpHeadersTest)
#include "tst_http_headers.moc"
