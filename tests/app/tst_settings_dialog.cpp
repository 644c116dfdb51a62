/*
 * Drives the options dialog (TSettings) of a fresh WindowFixture and checks what reaches the disk.
 * A test that needs the dialog open first hands whenShown a callback that edits the widgets and
 * ends by pressing OK (Button1), Cancel (Button2) or Return. Only then does it call tbSystemClick
 * on the main window, the button that opens the dialog. Button3Click and Button4Click, which
 * restore the project and program defaults, are also called directly on the widgets without
 * opening anything. Saved files in f.appData are compared byte for byte, and the widgets are read
 * back after the dialog closes.
 */
#include "app/Options.h"
#include "app/main.h"
#include "app/widgets.h"
#include "tests/support/test_main.h"
#include "tests/support/window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace veltrane;
using veltrane::test::WindowFixture;
using veltrane::test::whenShown;

namespace {

// A missing or unopenable file yields an empty array, so the comparisons below fail on content
// rather than stopping at the open.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class SettingsDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // OK writes settings.txt as seven CRLF lines: user agent, threads, delay, maximized, root
    // folder, timeout, clear cache. Checked and unchecked boxes are written as -1 and 0, so here
    // maximized on gives -1 and cache off gives 0. The exclude patterns go one per line to
    // defaultExcludePatterns.txt, and the root folder is written with native separators.
    void okSavesTheFieldsAndReloads() {
        WindowFixture f;
        TSettings* d = f.windows->settings;
        whenShown(d, [&] {
            QCOMPARE(d->windowTitle(), u"Options"_s);
            QCOMPARE(d->PageControl1->currentIndex(), 0);
            d->userAgent->setText(u"MyAgent"_s);
            d->threadsPerSite->setValue(64);
            d->delay->setValue(300);
            d->timeout->setValue(90);
            d->cbMaximized->setChecked(true);
            d->cache->setChecked(false);
            d->excludePatterns->setLines({u"*.pdf"_s, u"*blog/*"_s});
            // Button1 is the OK button: it saves and closes.
            d->Button1->click();
        });
        f.main()->tbSystemClick();

        QCOMPARE(fileBytes(QDir(f.appData).filePath(u"settings.txt"_s)),
                 "MyAgent\r\n64\r\n300\r\n-1\r\n" +
                     QDir::toNativeSeparators(f.rootDataFolder()).toUtf8() + "\r\n90\r\n0\r\n");
        QCOMPARE(fileBytes(QDir(f.appData).filePath(u"defaultExcludePatterns.txt"_s)),
                 QByteArray("*.pdf\r\n*blog/*\r\n"));
        // After closing, the dialog shows the saved values, the two-pattern list included.
        QCOMPARE(d->threadsPerSite->value(), 64);
        QCOMPARE(d->excludePatterns->lines(), (QStringList{u"*.pdf"_s, u"*blog/*"_s}));
    }

    // Return takes the OK path even though Cancel holds the focus: the settings file is written
    // and the typed agent stays in the field.
    void enterPressesOkEvenWithFocusOnCancel() {
        WindowFixture f;
        TSettings* d = f.windows->settings;
        whenShown(d, [&] {
            d->userAgent->setText(u"ByEnter"_s);
            d->Button2->setFocus(); // where a Cancel click leaves the focus
            QTest::keyClick(d, Qt::Key_Return);
        });
        f.main()->tbSystemClick();
        QVERIFY(QFile::exists(QDir(f.appData).filePath(u"settings.txt"_s)));
        QCOMPARE(d->userAgent->text(), u"ByEnter"_s);
    }

    // Cancel after an edit and a restore of defaults writes neither file. With no file saved, the
    // dialog shows the default user agent, not the edit.
    void cancelDiscardsEditsAndWritesNothing() {
        WindowFixture f;
        TSettings* d = f.windows->settings;
        whenShown(d, [&] {
            d->userAgent->setText(u"Edited"_s);
            d->Button3Click(); // restore defaults, then cancel
            d->Button2->click();
        });
        f.main()->tbSystemClick();
        QVERIFY(!QFile::exists(QDir(f.appData).filePath(u"settings.txt"_s)));
        QVERIFY(!QFile::exists(QDir(f.appData).filePath(u"defaultExcludePatterns.txt"_s)));
        QCOMPARE(d->userAgent->text(), defaultUserAgent());
    }

    // A file saved beforehand (agent Saved, 7 threads) is what the dialog shows on opening.
    // Restore defaults followed by Cancel must bring the widgets back to those saved values and
    // leave the file's bytes untouched.
    void cancelAfterSaveRestoresSavedValues() {
        WindowFixture f;
        TSettings* d = f.windows->settings;
        SettingsStore store(f.appData);
        AppSettings saved = store.load().settings;
        saved.userAgent = u"Saved"_s;
        saved.threads = 7;
        QVERIFY(store.save(saved));
        // Snapshot of the saved file, compared after Cancel to show nothing was rewritten.
        const QByteArray before = fileBytes(store.settingsFile());
        whenShown(d, [&] {
            QCOMPARE(d->userAgent->text(), u"Saved"_s);
            d->Button3Click();
            QCOMPARE(d->userAgent->text(), defaultUserAgent());
            d->Button2->click();
        });
        f.main()->tbSystemClick();
        QCOMPARE(d->userAgent->text(), u"Saved"_s);
        QCOMPARE(d->threadsPerSite->value(), 7);
        QCOMPARE(fileBytes(store.settingsFile()), before);
    }

    // Button3Click, called without opening the dialog, resets only the project fields. They become
    // the default agent, 4 threads, a 1000 ms delay, a 180 s timeout and the built-in exclude
    // list.
    void restoreProjectDefaults() {
        WindowFixture f;
        TSettings* d = f.windows->settings;
        d->userAgent->setText(u"x"_s);
        d->threadsPerSite->setValue(9);
        d->delay->setValue(60);
        d->timeout->setValue(999);
        // A list with a blank entry; the result below equals the built-in list exactly, so the
        // list is replaced, not merged.
        d->excludePatterns->setLines({u"a"_s, u""_s});
        d->cbMaximized->setChecked(true);
        d->Button3Click();
        QCOMPARE(d->userAgent->text(), defaultUserAgent());
        QCOMPARE(d->threadsPerSite->value(), 4);
        QCOMPARE(d->delay->value(), 1000);
        QCOMPARE(d->timeout->value(), 180);
        QCOMPARE(d->excludePatterns->lines(), builtInExcludePatterns());
        QVERIFY(d->cbMaximized->isChecked()); // the other tab is not touched
    }

    // Button4Click resets the program fields: maximized off, clear cache on, and the root folder
    // back to the fixture's default in native separators. It also creates that folder again, and
    // leaves the user agent alone.
    void restoreProgramDefaultsCreatesRootFolder() {
        WindowFixture f;
        TSettings* d = f.windows->settings;
        // Removing the default folder first makes the exists check below show that Button4Click
        // made it.
        QVERIFY(QDir(f.rootDataFolder()).removeRecursively());
        d->cbMaximized->setChecked(true);
        d->cache->setChecked(false);
        d->rootDataFolder->setText(u"/elsewhere"_s);
        d->userAgent->setText(u"kept"_s);
        d->Button4Click();
        QVERIFY(!d->cbMaximized->isChecked());
        QVERIFY(d->cache->isChecked());
        QCOMPARE(d->rootDataFolder->text(), QDir::toNativeSeparators(f.rootDataFolder()));
        QVERIFY(QDir(f.rootDataFolder()).exists());
        QCOMPARE(d->userAgent->text(), u"kept"_s);
    }

    // Opening the dialog empties the main window's project box, both its items and its typed text.
    // Cancel then closes the dialog.
    void openingEmptiesProjectBox() {
        WindowFixture f;
        f.main()->textURL->addItem(u"a.com"_s);
        f.main()->textURL->setEditText(u"typed.com"_s);
        TSettings* d = f.windows->settings;
        whenShown(d, [&] {
            QCOMPARE(f.main()->textURL->count(), 0);
            QCOMPARE(f.main()->textURL->currentText(), QString());
            d->Button2->click();
        });
        f.main()->tbSystemClick();
    }

    // The spin boxes clamp rather than refuse. Threads 0 becomes 1, delay 10 becomes 50, delay
    // 10001 becomes 10000 and timeout 29 becomes 30, while 64 threads is kept as given.
    void fieldLimits() {
        WindowFixture f;
        TSettings* d = f.windows->settings;
        d->threadsPerSite->setValue(0);
        QCOMPARE(d->threadsPerSite->value(), 1);
        d->threadsPerSite->setValue(64);
        QCOMPARE(d->threadsPerSite->value(), 64);
        d->delay->setValue(10);
        QCOMPARE(d->delay->value(), 50);
        d->delay->setValue(10001);
        QCOMPARE(d->delay->value(), 10000);
        d->timeout->setValue(29);
        QCOMPARE(d->timeout->value(), 30);
    }

    // f.dialogs->fileNames queues the answer the fixture's folder dialog gives. Browsing puts that
    // path in the field with native separators, and the field stays read-only.
    void browsePutsChosenFolder() {
        WindowFixture f;
        TSettings* d = f.windows->settings;
        f.dialogs->fileNames.push_back(f.home.path());
        d->browseRootDataFolder->click();
        QCOMPARE(d->rootDataFolder->text(), QDir::toNativeSeparators(f.home.path()));
        QVERIFY(d->rootDataFolder->isReadOnly());
    }
};

VELTRANE_TEST(SettingsDialogTest)
#include "tst_settings_dialog.moc"
