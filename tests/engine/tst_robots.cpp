/*
 * Tests `RobotsRules`: a robots.txt text is parsed for one crawler name, and the resulting rules
 * then decide whether a path may be fetched. The largest table covers group selection,
 * longest-match precedence, wildcards and end anchors, percent-escape normalisation, and lenient
 * reading of damaged files: misspelt keys, missing colons, byte-order marks and odd whitespace.
 * Further slots cover product-token extraction from a User-Agent string, the fixed allow-all and
 * disallow-all rule sets, and the size limits `kMaxParsedBytes` and `kMaxLineBytes`. One slot
 * compares the wildcard matcher with a brute-force backtracking reference over every short pattern
 * and path.
 */
#include "engine/robots.h"
#include "tests/support/test_main.h"

#include <QTest>

#include <functional>
#include <string>
#include <vector>

using veltrane::engine::RobotsRules;

class RobotsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row holds the file text, the name given to `parse`, a path and whether that path is
    // allowed.
    void rules_data() {
        QTest::addColumn<QByteArray>("robots");
        QTest::addColumn<QByteArray>("agent");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("allowed");

        // For /private/open/1 both rules match; Allow /private/open (13 characters) is longer than
        // Disallow /private/ (9), so it decides.
        const QByteArray basic = "User-agent: *\nDisallow: /private/\nAllow: /private/open\n";
        QTest::newRow("no rule matches") << basic << QByteArray("Veltrane") << QByteArray("/public") << true;
        QTest::newRow("disallowed prefix") << basic << QByteArray("Veltrane") << QByteArray("/private/x") << false;
        QTest::newRow("longer allow wins") << basic << QByteArray("Veltrane") << QByteArray("/private/open/1") << true;
        // /robots.txt stays fetchable even under Disallow: /.
        QTest::newRow("robots.txt always allowed")
            << QByteArray("User-agent: *\nDisallow: /\n") << QByteArray("Veltrane") << QByteArray("/robots.txt") << true;

        // With two matching rules of equal length, Allow wins.
        const QByteArray tie = "User-agent: *\nDisallow: /page\nAllow: /page\n";
        QTest::newRow("allow wins a tie") << tie << QByteArray("Veltrane") << QByteArray("/page") << true;

        const QByteArray wild = "User-agent: *\nDisallow: /*.php$\nDisallow: /a*b/\n";
        QTest::newRow("dollar anchors") << wild << QByteArray("Veltrane") << QByteArray("/x/index.php") << false;
        QTest::newRow("dollar anchors, more text") << wild << QByteArray("Veltrane") << QByteArray("/index.php?x=1") << true;
        QTest::newRow("star in the middle") << wild << QByteArray("Veltrane") << QByteArray("/a123b/c") << false;
        QTest::newRow("star needs the rest") << wild << QByteArray("Veltrane") << QByteArray("/a123c/") << true;

        // Group names compare without regard to case, two User-agent lines in a row share one rule
        // set, and every group that names the crawler is merged. Once such a group exists the star
        // group no longer applies, so /page is allowed for Veltrane but not for Someone.
        const QByteArray groups =
            "User-agent: *\nDisallow: /\n\nUser-agent: veltrane\nUser-agent: other\nDisallow: /secret\n"
            "\nUser-Agent: VELTRANE\nAllow: /secret/ok\n";
        QTest::newRow("own group replaces star") << groups << QByteArray("Veltrane") << QByteArray("/page") << true;
        QTest::newRow("own groups merged") << groups << QByteArray("Veltrane") << QByteArray("/secret/ok") << true;
        QTest::newRow("own group rule") << groups << QByteArray("Veltrane") << QByteArray("/secret/no") << false;
        QTest::newRow("other agent falls back to star") << groups << QByteArray("Someone") << QByteArray("/page") << false;

        // Escapes in rules and paths are compared with upper-case hex. Raw non-ASCII bytes in a
        // path are escaped before matching, and an escape of an unreserved character such as %7E
        // is decoded, so /~user matches /%7Euser.
        const QByteArray percent = "User-agent: *\nDisallow: /caf%c3%a9\nDisallow: /%7Euser\n";
        QTest::newRow("escapes compare upper-cased") << percent << QByteArray("Veltrane") << QByteArray("/caf%C3%A9/menu") << false;
        QTest::newRow("raw UTF-8 path is escaped") << percent << QByteArray("Veltrane") << QByteArray("/caf\xC3\xA9") << false;
        QTest::newRow("unreserved escape decoded") << percent << QByteArray("Veltrane") << QByteArray("/~user/x") << false;

        // An empty Disallow matches nothing.
        QTest::newRow("empty disallow allows")
            << QByteArray("User-agent: *\nDisallow:\n") << QByteArray("Veltrane") << QByteArray("/x") << true;
        // Text from # onwards is dropped and CR LF line ends are accepted; the star followed by a
        // comment still names every crawler.
        QTest::newRow("comments and CR LF")
            << QByteArray("User-agent: * # all\r\nDisallow: /tmp # temp\r\n") << QByteArray("Veltrane") << QByteArray("/tmp/a") << false;
        // A rule line before the first User-agent belongs to no group and is ignored.
        QTest::newRow("rules before any group ignored")
            << QByteArray("Disallow: /\nUser-agent: *\nDisallow: /x\n") << QByteArray("Veltrane") << QByteArray("/y") << true;
        // The Sitemap line does not close the group opened by User-agent: a, so the next
        // User-agent line joins it and Disallow: /z also binds Veltrane.
        QTest::newRow("sitemap line keeps the group")
            << QByteArray("User-agent: a\nSitemap: https://x/s.xml\nUser-agent: veltrane\nDisallow: /z\n")
            << QByteArray("Veltrane") << QByteArray("/z") << false;

        // Read as the most widely used crawler reads site owners' files.
        const QByteArray d = "Disallow: /x\n";
        // A whole or cut byte-order mark before the first line is skipped, so User-agent is still
        // recognised.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFUser-agent: *\n" + d) << QByteArray("Veltrane") << QByteArray("/x") << false;
        QTest::newRow("cut byte-order mark EF BB") << QByteArray("\xEF\xBBUser-agent: *\n" + d) << QByteArray("Veltrane") << QByteArray("/x") << false;
        QTest::newRow("cut byte-order mark EF") << QByteArray("\xEFUser-agent: *\n" + d) << QByteArray("Veltrane") << QByteArray("/x") << false;
        // Without a colon, a blank or tab between key and value is enough.
        QTest::newRow("no colon, blank") << QByteArray("User-agent *\nDisallow /x\n") << QByteArray("Veltrane") << QByteArray("/x/1") << false;
        QTest::newRow("no colon, tab") << QByteArray("User-agent\tVeltrane\nDisallow\t/x\n") << QByteArray("Veltrane") << QByteArray("/x") << false;
        // These misspelt keys are taken as User-agent.
        for (const char* key : {"useragent", "user agent", "USERAGENT"})
            QTest::newRow(key) << QByteArray(QByteArray(key) + ": *\n" + d) << QByteArray("Veltrane") << QByteArray("/x") << false;
        // These misspelt keys are taken as Disallow; the next row shows that Alow is not taken as
        // Allow.
        for (const char* key : {"dissallow", "dissalow", "disalow", "diasllow", "disallaw"})
            QTest::newRow(key) << QByteArray("User-agent: *\n" + QByteArray(key) + ": /x\n") << QByteArray("Veltrane") << QByteArray("/x") << false;
        QTest::newRow("alow stays unknown")
            << QByteArray("User-agent: *\nDisallow: /x\nAlow: /x/y\n") << QByteArray("Veltrane") << QByteArray("/x/y") << false;
        // The name in a User-agent line is cut at the first digit or slash, so Veltrane2000 and
        // Veltrane/1.0 both name Veltrane. Their group then replaces the star group's Disallow: /,
        // which leaves /y allowed.
        QTest::newRow("token stops at digits")
            << QByteArray("User-agent: *\nDisallow: /\nUser-agent: Veltrane2000\nDisallow: /x\n") << QByteArray("Veltrane") << QByteArray("/y") << true;
        QTest::newRow("token stops at slash")
            << QByteArray("User-agent: *\nDisallow: /\nUser-agent: Veltrane/1.0\nDisallow: /x\n") << QByteArray("Veltrane") << QByteArray("/y") << true;
        QTest::newRow("star with comment is global")
            << QByteArray("User-agent: * # everyone\n" + d) << QByteArray("Veltrane") << QByteArray("/x") << false;
        // A star followed by more name characters is neither the global group nor a match for
        // Veltrane, so no group applies and everything is allowed.
        QTest::newRow("star-bot names nobody")
            << QByteArray("User-agent: *bot\n" + d) << QByteArray("Veltrane") << QByteArray("/x") << true;
        // A line over `kMaxLineBytes` is shortened instead of dropped: the kept pattern is still a
        // prefix of a path of `kMaxLineBytes - 10` letters, so that path is disallowed.
        QTest::newRow("long line cut and kept")
            << QByteArray("User-agent: *\nDisallow: /" + QByteArray(20000, 'a') + "\n") << QByteArray("Veltrane")
            << QByteArray("/" + QByteArray(int(RobotsRules::kMaxLineBytes) - 10, 'a')) << false;
        // An Allow ending in index.html or index.htm also allows the folder itself, but nothing
        // deeper in it.
        const QByteArray index = "User-agent: *\nDisallow: /dir/\nAllow: /dir/index.html\n";
        QTest::newRow("index.html allows its folder") << index << QByteArray("Veltrane") << QByteArray("/dir/") << true;
        QTest::newRow("index.html, not deeper") << index << QByteArray("Veltrane") << QByteArray("/dir/x") << false;
        QTest::newRow("index.htm allows its folder")
            << QByteArray("User-agent: *\nDisallow: /dir/\nAllow: /dir/index.htm\n") << QByteArray("Veltrane") << QByteArray("/dir/") << true;
        QTest::newRow("index.html$ allows its folder")
            << QByteArray("User-agent: *\nDisallow: /dir/\nAllow: /dir/index.html$\n") << QByteArray("Veltrane") << QByteArray("/dir/") << true;
        QTest::newRow("folder rule weighs its own length")
            << QByteArray("User-agent: *\nDisallow: /dir/*$\nAllow: /dir/index.html\n") << QByteArray("Veltrane") << QByteArray("/dir/") << false;
        // Only Allow rules produce the folder form; a disallowed index.html leaves /d/ open.
        QTest::newRow("disallowed index.html leaves its folder")
            << QByteArray("User-agent: *\nDisallow: /d/index.html\n") << QByteArray("Veltrane") << QByteArray("/d/") << true;
        QTest::newRow("star and more text is global")
            << QByteArray("User-agent: * all robots\n" + d) << QByteArray("Veltrane") << QByteArray("/x") << false;
        // Keys are recognised by their beginning, so Disallowed, User-agents and Allowed work;
        // Allowed: /x/y is longer than /x and wins.
        QTest::newRow("key by its beginning: Disallowed")
            << QByteArray("User-agent: *\nDisallowed: /x\n") << QByteArray("Veltrane") << QByteArray("/x") << false;
        QTest::newRow("key by its beginning: User-agents")
            << QByteArray("User-agents: *\n" + d) << QByteArray("Veltrane") << QByteArray("/x") << false;
        QTest::newRow("key by its beginning: Allowed")
            << QByteArray("User-agent: *\nDisallow: /x\nAllowed: /x/y\n") << QByteArray("Veltrane") << QByteArray("/x/y") << true;
        // A line without a colon that splits into more than two words is ignored, so /a b never
        // becomes a rule.
        QTest::newRow("no colon, three words ignored")
            << QByteArray("User-agent: *\nDisallow /a b\n") << QByteArray("Veltrane") << QByteArray("/a%20b") << true;
        // Vertical tab and form feed count as whitespace, both around the colon and in place of
        // it.
        QTest::newRow("vertical tab and form feed around key and value")
            << QByteArray("User-agent:\v*\f\nDisallow\f:\v/x\v\n") << QByteArray("Veltrane") << QByteArray("/x") << false;
        QTest::newRow("form feed separates key and value without a colon")
            << QByteArray("User-agent: *\n\fDisallow\f/x\n") << QByteArray("Veltrane") << QByteArray("/x") << false;
        QTest::newRow("escaped dots decoded first")
            << QByteArray("User-agent: *\nDisallow: /private/\n") << QByteArray("Veltrane") << QByteArray("/private/%2E/x") << false;
        QTest::newRow("star then anchored tail")
            << QByteArray("User-agent: *\nDisallow: /*a$\n") << QByteArray("Veltrane") << QByteArray("/banana") << false;
        QTest::newRow("anchored tail must end the path")
            << QByteArray("User-agent: *\nDisallow: /*a$\n") << QByteArray("Veltrane") << QByteArray("/bananas") << true;
        QTest::newRow("pieces in order")
            << QByteArray("User-agent: *\nDisallow: /*b*a\n") << QByteArray("Veltrane") << QByteArray("/a/b") << true;
    }
    void rules() {
        QFETCH(QByteArray, robots);
        QFETCH(QByteArray, agent);
        QFETCH(QByteArray, path);
        QFETCH(bool, allowed);
        const RobotsRules rules = RobotsRules::parse(robots.toStdString(), agent.toStdString());
        QCOMPARE(rules.allowed(path.toStdString()), allowed);
    }

    // Inside a "compatible;" list the token is the next item up to a slash; otherwise it is the
    // leading product name up to a slash, or the whole string when there is none.
    void productToken_data() {
        QTest::addColumn<QByteArray>("userAgent");
        QTest::addColumn<QByteArray>("token");
        QTest::newRow("compatible form") << QByteArray("Mozilla/5.0 (compatible; Veltrane; Linux 6.1)") << QByteArray("Veltrane");
        QTest::newRow("compatible with version") << QByteArray("Mozilla/5.0 (compatible; Googlebot/2.1; +http://x)") << QByteArray("Googlebot");
        QTest::newRow("plain product") << QByteArray("MyBot/1.0 (contact)") << QByteArray("MyBot");
        QTest::newRow("no slash") << QByteArray("MyBot") << QByteArray("MyBot");
    }
    void productToken() {
        QFETCH(QByteArray, userAgent);
        QFETCH(QByteArray, token);
        QCOMPARE(QByteArray::fromStdString(RobotsRules::productToken(userAgent.toStdString())), token);
    }

    // /robots.txt stays allowed even under `disallowAll`.
    void allowAllAndDisallowAll() {
        QVERIFY(RobotsRules::allowAll().allowed("/anything"));
        QVERIFY(!RobotsRules::disallowAll().allowed("/anything"));
        QVERIFY(RobotsRules::disallowAll().allowed("/robots.txt"));
    }

    // The matcher against a plain backtracking one, over every pattern and path of a small
    // alphabet: finding pieces at their leftmost place must give the same answers.
    void matcherAgreesWithBacktracking() {
        // A star tries every split point k of the remaining text. An empty pattern matches when
        // unanchored or when the text is used up, which turns the unanchored case into a prefix
        // match, as Disallow rules use it.
        const std::function<bool(std::string_view, std::string_view, bool)> reference =
            [&](std::string_view p, std::string_view t, bool anchored) -> bool {
            if (p.empty())
                return !anchored || t.empty();
            if (p[0] == '*')
                for (size_t k = 0; k <= t.size(); ++k)
                    if (reference(p.substr(1), t.substr(k), anchored))
                        return true;
            return p[0] != '*' && !t.empty() && p[0] == t[0] && reference(p.substr(1), t.substr(1), anchored);
        };
        // Patterns over a, b and * up to length 5 number 1+3+9+27+81+243 = 364; paths over a and b
        // up to length 6 number 127. Each pattern is checked anchored and unanchored, so 364 × 2 ×
        // 127 = 92456 cases.
        const std::string letters = "ab*";
        std::vector<std::string> patterns = {""};
        // `n` is fixed before each pass, so the strings added during the pass are extended only in
        // the next one.
        for (int len = 1; len <= 5; ++len)
            for (size_t i = 0, n = patterns.size(); i < n; ++i)
                if (patterns[i].size() == size_t(len - 1))
                    for (char c : letters)
                        patterns.push_back(patterns[i] + c);
        std::vector<std::string> paths = {""};
        for (int len = 1; len <= 6; ++len)
            for (size_t i = 0, n = paths.size(); i < n; ++i)
                if (paths[i].size() == size_t(len - 1))
                    for (char c : std::string("ab"))
                        paths.push_back(paths[i] + c);
        int checked = 0;
        for (const std::string& body : patterns)
            for (bool anchored : {false, true}) {
                const std::string robots = "User-agent: *\nDisallow: /" + body + (anchored ? "$" : "") + "\n";
                const RobotsRules rules = RobotsRules::parse(robots, "Veltrane");
                for (const std::string& path : paths) {
                    // The file's only rule is a Disallow, so a path is allowed exactly when the
                    // reference finds no match; both sides get the leading slash.
                    const bool expected = !reference("/" + body, "/" + path, anchored);
                    if (rules.allowed("/" + path) != expected)
                        QFAIL(("pattern /" + body + (anchored ? "$" : "") + " path /" + path).c_str());
                    ++checked;
                }
            }
        QVERIFY(checked > 10000);
    }

    // The first line takes 14 bytes and the comment line ends at `kMaxParsedBytes - 11`, so the
    // cut falls 11 bytes into the last line, just after "Disallow: /". Parsing that fragment would
    // block every path; dropping it leaves both paths allowed.
    void cutFileDropsItsLastPartialLine() {
        std::string text = "User-agent: *\n";
        text += std::string(RobotsRules::kMaxParsedBytes - text.size() - 12, '#') + "\n";
        text += "Disallow: /private-area\n"; // the cut falls inside this line
        QVERIFY(text.size() > RobotsRules::kMaxParsedBytes);
        const RobotsRules rules = RobotsRules::parse(text, "Veltrane");
        QVERIFY(rules.allowed("/x"));
        QVERIFY(rules.allowed("/private-area"));
    }

    // The whole Disallow: / line lies beyond `kMaxParsedBytes` and is never read.
    void onlyFirst500KiBParsed() {
        std::string text = "User-agent: *\n";
        text += std::string(RobotsRules::kMaxParsedBytes, '#');
        text += "\nDisallow: /\n";
        QVERIFY(RobotsRules::parse(text, "Veltrane").allowed("/x"));
    }
};

VELTRANE_TEST(RobotsTest)
#include "tst_robots.moc"
