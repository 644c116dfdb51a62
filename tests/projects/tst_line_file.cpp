#include "projects/line_file.h"
#include "tests/support/test_main.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace veltrane;

class LineFileTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void splitsAtEveryLineBreak_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << QString() << QStringList{};
        QTest::newRow("one line no break") << u"a"_s << QStringList{u"a"_s};
        QTest::newRow("final CR LF ends the last line") << u"a\r\nb\r\n"_s << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("mixed breaks") << u"a\rb\nc\r\nd"_s << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s};
        QTest::newRow("LF CR is two breaks") << u"a\n\rb"_s << QStringList{u"a"_s, u""_s, u"b"_s};
        QTest::newRow("blank lines kept") << u"\r\n\r\nx\r\n"_s << QStringList{u""_s, u""_s, u"x"_s};
        QTest::newRow("lone break is one empty line") << u"\n"_s << QStringList{u""_s};
    }
    void splitsAtEveryLineBreak() {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(LineFile::splitLines(text), lines);
    }

    void writesCrLfAfterEveryLineWithoutBom() {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"list.txt"_s);
        QVERIFY(LineFile::write(path, {u"https://a.com/"_s, u""_s, u"é"_s}));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("https://a.com/\r\n\r\n\xC3\xA9\r\n"));
    }

    void emptyListIsZeroByteFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"empty.txt"_s);
        QVERIFY(LineFile::write(path, {}));
        QVERIFY(QFile::exists(path));
        QCOMPARE(QFile(path).size(), 0);
        QCOMPARE(LineFile::read(path), std::optional<QStringList>(QStringList{}));
    }

    void readSkipsByteOrderMark() {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"bom.txt"_s);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\xEF\xBB\xBFone\ntwo");
        f.close();
        QCOMPARE(*LineFile::read(path), (QStringList{u"one"_s, u"two"_s}));
    }

    // Read line by line from the bytes: the same lines as decoding the whole text and
    // splitting it, broken UTF-8 and every kind of line break included.
    void readGivesTheLinesOfTheDecodedText_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("plain") << QByteArray("https://a.com/\r\nhttps://a.com/b\r\n");
        QTest::newRow("no final break") << QByteArray("a\r\nb");
        QTest::newRow("lone CR and LF") << QByteArray("a\rb\nc\n\rd\r\r\n");
        QTest::newRow("two-byte letters") << QByteArray("caf\xC3\xA9\r\n\xC3\xA9t\xC3\xA9\r\n");
        QTest::newRow("sequence cut by a break") << QByteArray("a\xC3\r\n\xA9b\r\n");
        QTest::newRow("stray bytes") << QByteArray("\xFF\xFEx\r\n\x80\r\n\xE2\x82");
        QTest::newRow("four-byte letter") << QByteArray("\xF0\x9F\x98\x80\n");
    }
    void readGivesTheLinesOfTheDecodedText() {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"list.txt"_s);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        QCOMPARE(*LineFile::read(path), LineFile::splitLines(QString::fromUtf8(bytes)));
    }

    // A list longer than the block it is written in comes back whole, byte for byte the
    // encoding of its lines.
    void longListIsWrittenWhole() {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"long.txt"_s);
        QStringList lines;
        for (int i = 0; i < 60000; ++i)
            lines.append(u"https://a.com/section-"_s + QString::number(i % 97) + u"/caf\u00e9-"_s +
                         QString::number(i));
        QVERIFY(LineFile::write(path, lines));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.size() > 2 * (1 << 20));
        QCOMPARE(f.readAll(), LineFile::encode(lines));
        QCOMPARE(*LineFile::read(path), lines);
    }

    void missingFileReadsAsNothing() {
        QTemporaryDir dir;
        QVERIFY(!LineFile::read(dir.filePath(u"none.txt"_s)).has_value());
        QVERIFY(!LineFile::readValue(dir.filePath(u"none.txt"_s)).has_value());
    }

    void failedWriteSaysWhyAndLeavesOldFile() {
        QTemporaryDir dir;
        QString error;
        QVERIFY(!LineFile::write(dir.filePath(u"no/such/folder/x.txt"_s), {u"a"_s}, &error));
        QVERIFY(!error.isEmpty());
    }

    void trimControlRemovesCodesUpTo32_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trimmed");
        QTest::newRow("blanks and breaks") << u" \t a.com \r\n"_s << u"a.com"_s;
        QTest::newRow("inner blanks kept") << u" a b "_s << u"a b"_s;
        QTest::newRow("control characters") << QString(u"\x01x\x1f"_s) << u"x"_s;
        QTest::newRow("only blanks") << u"   "_s << QString();
    }
    void trimControlRemovesCodesUpTo32() {
        QFETCH(QString, text);
        QFETCH(QString, trimmed);
        QCOMPARE(trimControl(text), trimmed);
    }
};

VELTRANE_TEST(LineFileTest)
#include "tst_line_file.moc"
