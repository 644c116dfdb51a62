#include "engine/robots.h"
#include "tests/support/test_main.h"

#include <QTest>

using veltrane::engine::RobotsRules;

class RobotsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rules_data() {
        QTest::addColumn<QByteArray>("robots");
        QTest::addColumn<QByteArray>("agent");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("allowed");

        const QByteArray basic = "User-agent: *\nDisallow: /private/\nAllow: /private/open\n";
        QTest::newRow("no rule matches") << basic << QByteArray("Veltrane") << QByteArray("/public") << true;
        QTest::newRow("disallowed prefix") << basic << QByteArray("Veltrane") << QByteArray("/private/x") << false;
        QTest::newRow("longer allow wins") << basic << QByteArray("Veltrane") << QByteArray("/private/open/1") << true;
        QTest::newRow("robots.txt always allowed")
            << QByteArray("User-agent: *\nDisallow: /\n") << QByteArray("Veltrane") << QByteArray("/robots.txt") << true;

        const QByteArray tie = "User-agent: *\nDisallow: /page\nAllow: /page\n";
        QTest::newRow("allow wins a tie") << tie << QByteArray("Veltrane") << QByteArray("/page") << true;

        const QByteArray wild = "User-agent: *\nDisallow: /*.php$\nDisallow: /a*b/\n";
        QTest::newRow("dollar anchors") << wild << QByteArray("Veltrane") << QByteArray("/x/index.php") << false;
        QTest::newRow("dollar anchors, more text") << wild << QByteArray("Veltrane") << QByteArray("/index.php?x=1") << true;
        QTest::newRow("star in the middle") << wild << QByteArray("Veltrane") << QByteArray("/a123b/c") << false;
        QTest::newRow("star needs the rest") << wild << QByteArray("Veltrane") << QByteArray("/a123c/") << true;

        const QByteArray groups =
            "User-agent: *\nDisallow: /\n\nUser-agent: veltrane\nUser-agent: other\nDisallow: /secret\n"
            "\nUser-Agent: VELTRANE\nAllow: /secret/ok\n";
        QTest::newRow("own group replaces star") << groups << QByteArray("Veltrane") << QByteArray("/page") << true;
        QTest::newRow("own groups merged") << groups << QByteArray("Veltrane") << QByteArray("/secret/ok") << true;
        QTest::newRow("own group rule") << groups << QByteArray("Veltrane") << QByteArray("/secret/no") << false;
        QTest::newRow("other agent falls back to star") << groups << QByteArray("Someone") << QByteArray("/page") << false;

        const QByteArray percent = "User-agent: *\nDisallow: /caf%c3%a9\nDisallow: /%7Euser\n";
        QTest::newRow("escapes compare upper-cased") << percent << QByteArray("Veltrane") << QByteArray("/caf%C3%A9/menu") << false;
        QTest::newRow("raw UTF-8 path is escaped") << percent << QByteArray("Veltrane") << QByteArray("/caf\xC3\xA9") << false;
        QTest::newRow("unreserved escape decoded") << percent << QByteArray("Veltrane") << QByteArray("/~user/x") << false;

        QTest::newRow("empty disallow allows")
            << QByteArray("User-agent: *\nDisallow:\n") << QByteArray("Veltrane") << QByteArray("/x") << true;
        QTest::newRow("comments and CR LF")
            << QByteArray("User-agent: * # all\r\nDisallow: /tmp # temp\r\n") << QByteArray("Veltrane") << QByteArray("/tmp/a") << false;
        QTest::newRow("rules before any group ignored")
            << QByteArray("Disallow: /\nUser-agent: *\nDisallow: /x\n") << QByteArray("Veltrane") << QByteArray("/y") << true;
        QTest::newRow("sitemap line keeps the group")
            << QByteArray("User-agent: a\nSitemap: https://x/s.xml\nUser-agent: veltrane\nDisallow: /z\n")
            << QByteArray("Veltrane") << QByteArray("/z") << false;
    }
    void rules() {
        QFETCH(QByteArray, robots);
        QFETCH(QByteArray, agent);
        QFETCH(QByteArray, path);
        QFETCH(bool, allowed);
        const RobotsRules rules = RobotsRules::parse(robots.toStdString(), agent.toStdString());
        QCOMPARE(rules.allowed(path.toStdString()), allowed);
    }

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

    void allowAllAndDisallowAll() {
        QVERIFY(RobotsRules::allowAll().allowed("/anything"));
        QVERIFY(!RobotsRules::disallowAll().allowed("/anything"));
        QVERIFY(RobotsRules::disallowAll().allowed("/robots.txt"));
    }

    void onlyFirst500KiBParsed() {
        std::string text = "User-agent: *\n";
        text += std::string(RobotsRules::kMaxParsedBytes, '#');
        text += "\nDisallow: /\n";
        QVERIFY(RobotsRules::parse(text, "Veltrane").allowed("/x"));
    }
};

VELTRANE_TEST(RobotsTest)
#include "tst_robots.moc"
