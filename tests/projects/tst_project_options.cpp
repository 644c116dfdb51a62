#include "app/Options.h"
#include "app/main.h"
#include "app/widgets.h"
#include "projects/Unit2.h"
#include "projects/unit_project.h"
#include "tests/support/project_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/window_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace veltrane;
using namespace veltrane::test;

namespace {

// The window with project a.com open.
struct OpenProject : WindowFixture {
    OpenProject() {
        ProjectOptions o;
        o.site = u"a.com"_s;
        o.userAgent = u"UA"_s;
        o.threads = 2;
        o.delayMs = 700;
        o.excludePatterns = {u"*.zip"_s};
        project = makeProject(rootDataFolder(), o);
        main()->populateMenu();
        main()->textURL->setEditText(u"a.com"_s);
        main()->Button1->click();
        dialog = windows->projectManager;
    }
    ProjectFolder project{QString()};
    TprojectManager* dialog = nullptr;
};

} // namespace

class ProjectOptionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void siteBoxCannotBeEdited() {
        OpenProject f;
        whenShown(f.dialog, [&] {
            QVERIFY(f.dialog->site->isReadOnly());
            QTest::keyClicks(f.dialog->site, u"b.org"_s);
            QTest::keyClick(f.dialog->site, Qt::Key_Backspace);
            QCOMPARE(f.dialog->site->text(), u"a.com"_s);
            f.dialog->Button1->click();
        });
        f.main()->ToolButton2Click();
        QCOMPARE(readFile(f.project.settingsFile(u"site.txt"_s)), QByteArray("a.com\r\n"));
    }

    void enterClosingWithoutSavingIsSaid() {
        OpenProject f;
        const QString hint = u"Enter closes without saving; use OK (Save Changes) to keep your edits"_s;
        QCOMPARE(f.dialog->Button2->toolTip(), hint);
        QVERIFY(f.dialog->enterHintLabel->text().startsWith(hint));
        bool hintShown = false;
        whenShown(f.dialog, [&] {
            hintShown = f.dialog->enterHintLabel->isVisible();
            f.dialog->userAgent->setText(u"Edited"_s);
            QTest::keyClick(f.dialog->userAgent, Qt::Key_Return);
        });
        f.main()->ToolButton2Click();
        QVERIFY(hintShown);
        QCOMPARE(readFile(f.project.settingsFile(u"userAgent.txt"_s)), QByteArray("UA\r\n"));
    }

    void saveCleansLinesAndFillsWaitingList() {
        OpenProject f;
        whenShown(f.dialog, [&] {
            QCOMPARE(f.dialog->PageControl1->currentIndex(), 0);
            f.dialog->startPages->setPlainText(u"  https://a.com/x \n\n\t\nhttps://a.com/y\n  "_s);
            f.dialog->excludePatterns->setPlainText(u" *.pdf \n\n*blog/*"_s);
            f.dialog->mustFollow->setPlainText(u"\n"_s);
            f.dialog->delay->setValue(20000);
            f.dialog->threadsPerSite->setValue(12);
            f.dialog->userAgent->setText(u"New UA"_s);
            f.dialog->Button1->click();
        });
        f.main()->ToolButton2Click();

        const QStringList pages = {u"https://a.com/x"_s, u"https://a.com/y"_s};
        QCOMPARE(readFile(f.project.settingsFile(u"startPages.txt"_s)),
                 QByteArray("https://a.com/x\r\nhttps://a.com/y\r\n"));
        QCOMPARE(readFile(f.project.settingsFile(u"excludePatterns.txt"_s)),
                 QByteArray("*.pdf\r\n*blog/*\r\n"));
        QCOMPARE(QFileInfo(f.project.settingsFile(u"mustFollowPatterns.txt"_s)).size(), 0);
        QCOMPARE(readFile(f.project.settingsFile(u"delay.txt"_s)), QByteArray("20000\r\n"));
        QCOMPARE(readFile(f.project.settingsFile(u"threads.txt"_s)), QByteArray("12\r\n"));
        QCOMPARE(readFile(f.project.settingsFile(u"userAgent.txt"_s)), QByteArray("New UA\r\n"));
        QCOMPARE(f.main()->waitingLinks->lines(), pages);
        QCOMPARE(f.dialog->startPages->lines(), pages);
        QCOMPARE(f.main()->delay->value(), 10000);
        QCOMPARE(f.main()->threadsPerSite->value(), 12);
    }

    void clearThenDiscardKeepsFileAndReloads() {
        OpenProject f;
        const QByteArray before = readFile(f.project.settingsFile(u"excludePatterns.txt"_s));
        whenShown(f.dialog, [&] {
            f.dialog->Button4->click();
            QCOMPARE(f.dialog->excludePatterns->lineCount(), 0);
            f.dialog->Button2->click();
        });
        f.main()->ToolButton2Click();
        QCOMPARE(readFile(f.project.settingsFile(u"excludePatterns.txt"_s)), before);
        QCOMPARE(f.dialog->excludePatterns->lines(), QStringList{u"*.zip"_s});
    }

    void defaultsButtonShowsAppDefaults() {
        OpenProject f;
        f.windows->settings->excludePatterns->setLines({u"*.mine"_s});
        f.dialog->Button5Click();
        QCOMPARE(f.dialog->excludePatterns->lines(), QStringList{u"*.mine"_s});
    }

    void deleteAnsweredNoKeepsEverything() {
        OpenProject f;
        whenShown(f.dialog, [&] {
            f.dialog->Button3->click();
            QVERIFY(f.dialog->isVisible()); // stays open
            f.dialog->Button2->click();
        });
        f.main()->ToolButton2Click();
        QCOMPARE(f.dialogs->callsOf(u"ask"_s).size(), 1);
        QCOMPARE(f.dialogs->callsOf(u"ask"_s)[0].title, u"Delete Project"_s);
        QCOMPARE(f.dialogs->callsOf(u"ask"_s)[0].text,
                 u"Do you want to delete the project and all the data?"_s);
        QVERIFY(f.project.exists());
        QCOMPARE(f.main()->openProjectMarker(), u"a.com"_s);
    }

    void deleteAnsweredYesRemovesFolderAndClosesProject() {
        OpenProject f;
        f.dialogs->answers.push_back(true);
        // The deletion says it is busy ("Processing ...") while it runs, and not after.
        struct ShowCounter : QObject {
            int shown = 0;
            bool eventFilter(QObject*, QEvent* e) override {
                shown += e->type() == QEvent::Show;
                return false;
            }
        } counter;
        f.windows->archive->installEventFilter(&counter);
        whenShown(f.dialog, [&] { f.dialog->Button3->click(); });
        f.main()->ToolButton2Click();
        QCOMPARE(counter.shown, 1);
        QVERIFY(f.windows->archive->isHidden());
        QVERIFY(!QFileInfo::exists(f.project.path()));
        QCOMPARE(f.main()->openProjectMarker(), QString());
        QCOMPARE(f.main()->textURL->currentText(), QString());
        QCOMPARE(f.main()->textURL->count(), 0);
        QCOMPARE(f.main()->Edit1->text(), QString());
        QCOMPARE(f.main()->Button1->text(), u"Create"_s);
        QVERIFY(f.main()->tbManage->isEnabled());
        QVERIFY(QDir(f.rootDataFolder()).exists());
    }

    void deleteGuardRefusesFolderOutsideRoot() {
        OpenProject f;
        const QString outside = QDir(f.home.path()).filePath(u"outside"_s);
        writeFile(QDir(outside).filePath(u"_SETTINGS/site.txt"_s), "x.com");
        f.dialog->site1->setText(outside);
        f.dialogs->answers.push_back(true);
        f.dialog->Button3Click();
        QCOMPARE(f.dialogs->callsOf(u"error"_s).size(), 1);
        QVERIFY(QFile::exists(QDir(outside).filePath(u"_SETTINGS/site.txt"_s)));
        QCOMPARE(f.main()->openProjectMarker(), u"a.com"_s);
    }

    void failedSaveIsReportedAndDialogStaysOpen() {
        OpenProject f;
        QVERIFY(removeFolderRecursively(f.project.settingsDir()));
        f.dialog->show();
        f.dialog->Button1Click();
        QCOMPARE(f.dialogs->callsOf(u"error"_s).size(), 1);
        QVERIFY(f.dialog->isVisible());
        f.dialog->reject();
    }

    void showingForMissingFolderGivesDefaults() {
        OpenProject f;
        QVERIFY(removeFolderRecursively(f.project.path()));
        whenShown(f.dialog, [&] { f.dialog->Button2->click(); });
        f.main()->ToolButton2Click();
        QCOMPARE(f.dialog->site->text(), QString());
        QCOMPARE(f.dialog->site1->text(), QString());
        QCOMPARE(f.dialog->threadsPerSite->value(), 4);
        QCOMPARE(f.dialog->userAgent->text(), defaultUserAgent());
        QCOMPARE(f.dialog->excludePatterns->lineCount(), 0);
    }

    void delayFieldAcceptsUpTo50000() {
        OpenProject f;
        f.dialog->delay->setValue(60000);
        QCOMPARE(f.dialog->delay->value(), 50000);
    }
};

VELTRANE_TEST(ProjectOptionsTest)
#include "tst_project_options.moc"
