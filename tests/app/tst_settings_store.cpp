/*
 * Checks SettingsStore, which keeps the program settings in a folder as a seven-line settings file
 * plus an exclude file of one pattern per line. load() returns the settings with a state: Missing
 * when there is no file, Loaded when it parsed, and Unreadable when it could not be read. A file
 * that fails to parse is deleted and every value falls back to its default. save() writes both
 * files with CRLF ends, and load() reads them back equal. Values outside the dialog's limits are
 * clamped on load, and the default user agent is built around osDescription().
 */
#include "app/app_settings.h"
#include "projects/line_file.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QSysInfo>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace veltrane;

namespace {

// Writes bytes in place of the file. A failed QVERIFY here returns only from this helper: the
// failure is recorded, but the calling test goes on.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class SettingsStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row is a settings file and whether it is accepted. For rejected rows the expected
    // threads, maximized and clear-cache values are the defaults 4, false and true.
    void readsSettingsFile_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("threads");
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<bool>("clearCache");

        QTest::newRow("seven good lines")
            << QByteArray("UA\r\n8\r\n2000\r\n-1\r\n/data/root\r\n60\r\n0\r\n") << true << 8 << true << false;
        // True and false are read as words in any letter case.
        QTest::newRow("words in any letter case")
            << QByteArray("UA\r\n8\r\n2000\r\nTrue\r\n/r\r\n60\r\nfalse\r\n") << true << 8 << true << false;
        // A number is read as a boolean: any value but 0 is true, so 2 counts as checked just as
        // -1 does.
        QTest::newRow("any number but zero is true")
            << QByteArray("UA\r\n8\r\n2000\r\n2\r\n/r\r\n60\r\n0\r\n") << true << 8 << true << false;
        // Bare LF ends are accepted and lines after the seventh are ignored; -1 on the seventh
        // line turns clear cache on.
        QTest::newRow("LF line ends and extra lines")
            << QByteArray("UA\n3\n2000\n0\n/r\n60\n-1\nmore\nlines\n") << true << 3 << false << true;
        // Six lines are too few, and the whole file is rejected, not only the missing value.
        QTest::newRow("six lines")
            << QByteArray("UA\r\n8\r\n2000\r\n-1\r\n/r\r\n60\r\n") << false << 4 << false << true;
        QTest::newRow("abc on line 2")
            << QByteArray("UA\r\nabc\r\n2000\r\n-1\r\n/r\r\n60\r\n0\r\n") << false << 4 << false << true;
        // A boolean must be a number or true/false in some letter case; yes rejects the file.
        QTest::newRow("boolean that is no word")
            << QByteArray("UA\r\n8\r\n2000\r\nyes\r\n/r\r\n60\r\n0\r\n") << false << 4 << false << true;
    }
    void readsSettingsFile() {
        QFETCH(QByteArray, content);
        QFETCH(bool, accepted);
        QFETCH(int, threads);
        QFETCH(bool, maximized);
        QFETCH(bool, clearCache);

        QTemporaryDir dir;
        SettingsStore store(dir.path());
        writeBytes(store.settingsFile(), content);
        const auto result = store.load();

        // Only the Loaded state counts as accepted.
        QCOMPARE(result.state == SettingsStore::SettingsFileState::Loaded, accepted);
        // A rejected file is deleted; its values are gone, all seven take their defaults.
        QCOMPARE(QFile::exists(store.settingsFile()), accepted);
        QCOMPARE(result.settings.threads, threads);
        QCOMPARE(result.settings.startMaximized, maximized);
        QCOMPARE(result.settings.clearCacheOnClose, clearCache);
        // The default root folder depends on the store's folder, so it is compared through the
        // store rather than as a literal.
        if (!accepted) {
            QCOMPARE(result.settings.userAgent, defaultUserAgent());
            QCOMPARE(result.settings.delayMs, 1000);
            QCOMPARE(result.settings.timeoutSeconds, 180);
            QCOMPARE(result.settings.rootDataFolder, store.defaultRootDataFolder());
        } else {
            QCOMPARE(result.settings.userAgent, u"UA"_s);
            QCOMPARE(result.settings.delayMs, 2000);
        }
    }

    // With neither file present, load() reports Missing and gives every default. It also creates
    // the _DATA root folder under the store's folder, yet writes neither file.
    void noFilesGiveDefaultsAndCreateRootFolderOnly() {
        QTemporaryDir dir;
        SettingsStore store(dir.path());
        const auto result = store.load();
        QCOMPARE(result.state, SettingsStore::SettingsFileState::Missing);
        const AppSettings& s = result.settings;
        QCOMPARE(s.userAgent, defaultUserAgent());
        // The default agent has the form Mozilla/5.0 (compatible; Veltrane; system). Only its ends
        // are checked here; userAgentNamesSystemAndMachineOnly checks it exactly.
        QVERIFY(s.userAgent.startsWith(u"Mozilla/5.0 (compatible; Veltrane; "_s));
        QVERIFY(s.userAgent.endsWith(u')'));
        QCOMPARE(s.threads, 4);
        QCOMPARE(s.delayMs, 1000);
        QCOMPARE(s.timeoutSeconds, 180);
        QCOMPARE(s.startMaximized, false);
        QCOMPARE(s.clearCacheOnClose, true);
        QCOMPARE(s.rootDataFolder, QDir::toNativeSeparators(dir.filePath(u"_DATA"_s)));
        QCOMPARE(s.excludePatterns, builtInExcludePatterns());
        QVERIFY(QDir(dir.filePath(u"_DATA"_s)).exists());
        QVERIFY(!QFile::exists(store.settingsFile()));
        QVERIFY(!QFile::exists(store.excludePatternsFile()));
    }

    // QStringList comparison is ordered, so this pins both the twenty patterns and their order.
    void builtInExcludeListIsTheTwentyPatterns() {
        const QStringList expected = {u"*.exe"_s, u"*.dmg"_s, u"*.bin"_s,  u"*.zip"_s,
                                      u"*.gz"_s,  u"*.bz2"_s, u"*.rar"_s,  u"*.arj"_s,
                                      u"*.tar"_s, u"*.7z"_s,  u"*.mp3"_s,  u"*.wav"_s,
                                      u"*.avi"_s, u"*.mp4"_s, u"*.ogg"_s,  u"*.webm"_s,
                                      u"*.webp"_s, u"*.gif"_s, u"*.jpg"_s, u"*.png"_s};
        QCOMPARE(builtInExcludePatterns(), expected);
    }

    // An empty exclude file means an empty list, not the built-in one: once the file exists, its
    // content is used even when there is none.
    void emptyExcludeFileGivesEmptyList() {
        QTemporaryDir dir;
        SettingsStore store(dir.path());
        writeBytes(store.excludePatternsFile(), QByteArray());
        QCOMPARE(store.load().settings.excludePatterns, QStringList());
    }

    // Blank lines are kept as empty patterns, in their place.
    void excludeFileKeepsBlankLines() {
        QTemporaryDir dir;
        SettingsStore store(dir.path());
        writeBytes(store.excludePatternsFile(), "*.pdf\r\n\r\n*blog/*\r\n");
        QCOMPARE(store.load().settings.excludePatterns,
                 (QStringList{u"*.pdf"_s, u""_s, u"*blog/*"_s}));
    }

    // Unlike a rejected file, an unreadable one is not removed. load() reports Unreadable, uses
    // the defaults (4 threads) and leaves the folder where it is.
    void unreadableSettingsFileIsKeptAndDefaultsUsed() {
        QTemporaryDir dir;
        SettingsStore store(dir.path());
        // A folder in the file's place exists but cannot be read as a file, even by root.
        QVERIFY(QDir().mkdir(store.settingsFile()));
        const auto result = store.load();
        QCOMPARE(result.state, SettingsStore::SettingsFileState::Unreadable);
        QCOMPARE(result.settings.threads, 4);
        QVERIFY(QFileInfo(store.settingsFile()).isDir());
    }

    // Booleans are written as -1 and 0 and text as UTF-8, so the ü becomes the two bytes C3 BC.
    // The exclude file gets one CRLF line per pattern. The final compare, using AppSettings
    // equality, shows load() reads back exactly what save() wrote.
    void saveWritesSevenLinesAndPatterns() {
        QTemporaryDir dir;
        SettingsStore store(dir.path());
        AppSettings s = store.load().settings;
        s.userAgent = u"Agent ü"_s;
        s.threads = 64;
        s.delayMs = 250;
        s.startMaximized = true;
        s.rootDataFolder = u"/srv/projects"_s;
        s.timeoutSeconds = 45;
        s.clearCacheOnClose = false;
        s.excludePatterns = {u"*.pdf"_s};
        QVERIFY(store.save(s));

        QFile f(store.settingsFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(),
                 QByteArray("Agent \xC3\xBC\r\n64\r\n250\r\n-1\r\n/srv/projects\r\n45\r\n0\r\n"));
        QFile p(store.excludePatternsFile());
        QVERIFY(p.open(QIODevice::ReadOnly));
        QCOMPARE(p.readAll(), QByteArray("*.pdf\r\n"));

        QCOMPARE(store.load().settings, s);
    }

    // Out-of-range values are clamped, not rejected: a rejected file would give 4 threads, not 1.
    // Threads 0 becomes 1, delay 20 becomes 50, timeout 5 becomes 30, and 5000 threads becomes
    // kMaxThreads.
    void valuesOutsideFieldLimitsAreBroughtIntoRange() {
        QTemporaryDir dir;
        SettingsStore store(dir.path());
        writeBytes(store.settingsFile(), "UA\r\n0\r\n20\r\n0\r\n/r\r\n5\r\n0\r\n");
        const AppSettings s = store.load().settings;
        QCOMPARE(s.threads, 1);
        QCOMPARE(s.delayMs, 50);
        QCOMPARE(s.timeoutSeconds, 30);
        writeBytes(store.settingsFile(), "UA\r\n5000\r\n20\r\n0\r\n/r\r\n5\r\n0\r\n");
        QCOMPARE(store.load().settings.threads, kMaxThreads);
    }

    // osDescription gives the same text on each call. The default agent wraps it as Mozilla/5.0
    // (compatible; Veltrane; os), closing with a parenthesis.
    void userAgentNamesSystemAndMachineOnly() {
        // "X11; Linux x86_64": no kernel release, which changes with every update.
        const QString os = osDescription();
        QCOMPARE(os, osDescription());
#ifdef Q_OS_LINUX
        QVERIFY2(os.startsWith(u"X11; Linux "_s), qPrintable(os));
        QVERIFY2(!os.contains(QSysInfo::kernelVersion()), qPrintable(os));
        // Two spaces mean three words, so nothing follows the machine name.
        QCOMPARE(os.count(u' '), 2);
#endif
#if defined(Q_OS_LINUX) && defined(Q_PROCESSOR_X86_64)
        QCOMPARE(os, u"X11; Linux x86_64"_s);
#endif
        QCOMPARE(defaultUserAgent(), u"Mozilla/5.0 (compatible; Veltrane; "_s + os + u')');
    }
};

VELTRANE_TEST(SettingsStoreTest)
#include "tst_settings_store.moc"
