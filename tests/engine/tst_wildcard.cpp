/*
 * Checks wildcardMatch against a table of pattern and text rows; QTest runs matchesWholeText once
 * for each row that matchesWholeText_data adds. The rows show three rules: a pattern must cover
 * the whole text, letters compare without regard to case, and a star may match nothing.
 */
#include "engine/wildcard.h"
#include "tests/support/test_main.h"

#include <QTest>

using veltrane::engine::wildcardMatch;

class WildcardTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void matchesWholeText_data() {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("matches");
        QTest::newRow("exact") << QByteArray("https://a.com/") << QByteArray("https://a.com/") << true;
        QTest::newRow("exact is whole text") << QByteArray("https://a.com/") << QByteArray("https://a.com/x") << false;
        QTest::newRow("extension") << QByteArray("*.zip") << QByteArray("https://a.com/f.zip") << true;
        QTest::newRow("extension upper case") << QByteArray("*.zip") << QByteArray("https://a.com/F.ZIP") << true;
        QTest::newRow("extension not at end") << QByteArray("*.zip") << QByteArray("https://a.com/f.zip?x=1") << false;
        QTest::newRow("folder in middle") << QByteArray("*blog/*") << QByteArray("https://a.com/blog/post") << true;
        QTest::newRow("folder absent") << QByteArray("*blog/*") << QByteArray("https://a.com/blogs") << false;
        QTest::newRow("star matches none") << QByteArray("https://a.com/*") << QByteArray("https://a.com/") << true;
        // The first star takes "xx" and the first "ab" matches, but then the second star must grow
        // to "yyab" so that the pattern's last "ab" lands on the text's last two characters. A
        // matcher that kept its first fit would fail here.
        QTest::newRow("backtracking") << QByteArray("*ab*ab") << QByteArray("xxabyyabab") << true;
        // The text is the same but ends in "ab", so no choice of spans for the two stars can put
        // "abc" at the end.
        QTest::newRow("backtracking fails") << QByteArray("*ab*abc") << QByteArray("xxabyyabab") << false;
        QTest::newRow("only stars") << QByteArray("**") << QByteArray("") << true;
        QTest::newRow("empty pattern, empty text") << QByteArray("") << QByteArray("") << true;
        QTest::newRow("empty pattern, some text") << QByteArray("") << QByteArray("a") << false;
    }
    void matchesWholeText() {
        QFETCH(QByteArray, pattern);
        QFETCH(QByteArray, text);
        QFETCH(bool, matches);
        // Both sides go in as std::string, so each row reaches the matcher byte for byte.
        QCOMPARE(wildcardMatch(pattern.toStdString(), text.toStdString()), matches);
    }
};

VELTRANE_TEST(WildcardTest)
#include "tst_wildcard.moc"
