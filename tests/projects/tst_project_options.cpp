#include "app/Options.h"
#include "app/main.h"
#include "app/widgets.h"
#include "projects/Unit2.h"
#include "projects/unit_project.h"
#include "tests/support/project_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/window_fixture.h"

#include <QCheckBox>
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

    // The page limit and the two politeness options, as the user sets them in the dialog: what
    // is written to _SETTINGS and what the next Run hands the crawl.
    void laterOptionsAreSavedAndReachTheRun_data() {
        QTest::addColumn<int>("pageLimit");
        QTest::addColumn<bool>("honourCrawlDelay");
        QTest::addColumn<bool>("revalidate");
        QTest::addColumn<QStringList>("files"); // settings files beyond the seven
        QTest::addColumn<int>("windDownCount");
        QTest::newRow("defaults: the seven files only") << 50000 << true << true << QStringList() << 49999;
        QTest::newRow("page limit above the default") << 120000 << true << true
                                                       << QStringList{u"pageLimit.txt"_s} << 119999;
        QTest::newRow("Crawl-delay not honoured") << 50000 << false << true
                                                 << QStringList{u"honourCrawlDelay.txt"_s} << 49999;
        QTest::newRow("cached pages not checked") << 50000 << true << false
                                                 << QStringList{u"revalidate.txt"_s} << 49999;
    }
    void laterOptionsAreSavedAndReachTheRun() {
        QFETCH(int, pageLimit);
        QFETCH(bool, honourCrawlDelay);
        QFETCH(bool, revalidate);
        QFETCH(QStringList, files);
        QFETCH(int, windDownCount);
        OpenProject f;
        whenShown(f.dialog, [&] {
            QCOMPARE(f.dialog->pageLimit->value(), 50000);
            QVERIFY(f.dialog->honourCrawlDelay->isChecked());
            QVERIFY(f.dialog->revalidate->isChecked());
            f.dialog->pageLimit->setValue(pageLimit);
            f.dialog->honourCrawlDelay->setChecked(honourCrawlDelay);
            f.dialog->revalidate->setChecked(revalidate);
            f.dialog->Button1->click();
        });
        f.main()->ToolButton2Click();
        QStringList expected = {u"delay.txt"_s, u"excludePatterns.txt"_s, u"mustFollowPatterns.txt"_s,
                                u"site.txt"_s, u"startPages.txt"_s, u"threads.txt"_s, u"userAgent.txt"_s};
        expected += files;
        expected.sort();
        QCOMPARE(QDir(f.project.settingsDir()).entryList(QDir::Files, QDir::Name), expected);
        const RunInputs in = f.main()->runInputs();
        QCOMPARE(in.pageLimit, pageLimit);
        QCOMPARE(in.windDownCount, windDownCount);
        QCOMPARE(in.honourCrawlDelay, honourCrawlDelay);
        QCOMPARE(in.revalidate, revalidate);

        // Opened again, the project shows what was saved.
        f.main()->Button1->click(); // close
        f.main()->textURL->setEditText(u"a.com"_s);
        f.main()->Button1->click(); // open
        QCOMPARE(f.dialog->pageLimit->value(), pageLimit);
        QCOMPARE(f.dialog->honourCrawlDelay->isChecked(), honourCrawlDelay);
        QCOMPARE(f.dialog->revalidate->isChecked(), revalidate);
    }

    // Opening a project reads the files: an older project without them opens quietly with the
    // defaults; a file with a wrong value gets the default and the log names it.
    void laterOptionsAreReadWhenOpened_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content"); // "-": no file
        QTest::addColumn<int>("pageLimit");
        QTest::addColumn<bool>("honourCrawlDelay");
        QTest::addColumn<bool>("revalidate");
        QTest::addColumn<bool>("named");
        QTest::newRow("older project") << u"pageLimit.txt"_s << QByteArray("-") << 50000 << true << true << false;
        QTest::newRow("page limit") << u"pageLimit.txt"_s << QByteArray("75000\r\n") << 75000 << true << true << false;
        QTest::newRow("page limit invalid") << u"pageLimit.txt"_s << QByteArray("-5\r\n") << 50000 << true << true << true;
        QTest::newRow("Crawl-delay off") << u"honourCrawlDelay.txt"_s << QByteArray("0\r\n") << 50000 << false << true << false;
        QTest::newRow("revalidate off") << u"revalidate.txt"_s << QByteArray("0\r\n") << 50000 << true << false << false;
        QTest::newRow("revalidate invalid") << u"revalidate.txt"_s << QByteArray("off\r\n") << 50000 << true << true << true;
    }
    void laterOptionsAreReadWhenOpened() {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(int, pageLimit);
        QFETCH(bool, honourCrawlDelay);
        QFETCH(bool, revalidate);
        QFETCH(bool, named);
        WindowFixture f;
        ProjectOptions o;
        o.site = u"a.com"_s;
        const ProjectFolder project = makeProject(f.rootDataFolder(), o);
        if (content != "-")
            writeFile(project.settingsFile(file), content);
        f.main()->populateMenu();
        f.main()->textURL->setEditText(u"a.com"_s);
        f.main()->Button1->click();
        TprojectManager* dialog = f.windows->projectManager;
        QCOMPARE(dialog->pageLimit->value(), pageLimit);
        QCOMPARE(dialog->honourCrawlDelay->isChecked(), honourCrawlDelay);
        QCOMPARE(dialog->revalidate->isChecked(), revalidate);
        const QStringList missingLines =
            f.main()->log->lines().filter(u">>> Missing or unreadable project settings"_s);
        QCOMPARE(missingLines.size(), named ? 1 : 0);
        if (named)
            QVERIFY(missingLines.first().endsWith(file));
        const RunInputs in = f.main()->runInputs();
        QCOMPARE(in.pageLimit, pageLimit);
        QCOMPARE(in.honourCrawlDelay, honourCrawlDelay);
        QCOMPARE(in.revalidate, revalidate);
    }

    void delayFieldAcceptsUpTo50000() {
        OpenProject f;
        f.dialog->delay->setValue(60000);
        QCOMPARE(f.dialog->delay->value(), 50000);
    }
};

VELTRANE_TEST(ProjectOptionsTest)
#include "tst_project_options.moc"
