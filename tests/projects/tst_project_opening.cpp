#include "app/Options.h"
#include "app/main.h"
#include "app/widgets.h"
#include "projects/unit_newForm.h"
#include "projects/unit_project.h"
#include "tests/support/project_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/window_fixture.h"

#include <QAction>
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

ProjectOptions projectOptions(const QString& site) {
    ProjectOptions o;
    o.site = site;
    o.userAgent = u"Project UA"_s;
    o.threads = 3;
    o.delayMs = 2500;
    o.startPages = {u"https://a.com/start"_s};
    o.excludePatterns = {u"*.pdf"_s};
    o.mustFollowPatterns = {u"*a.com*"_s};
    return o;
}

void typeSite(TsiteCrawler* w, const QString& site) {
    w->populateMenu();
    w->textURL->setEditText(site);
}

struct Expected {
    QString marker;
    bool boxEnabled;
    QString caption;
    bool pagesShown;
    bool runAndOptions;
    bool newOpenSettings;
    bool saveAndExport;
    bool import;
};

void checkState(TsiteCrawler* w, const Expected& e) {
    QCOMPARE(w->openProjectMarker(), e.marker);
    QCOMPARE(w->textURL->isEnabled(), e.boxEnabled);
    QCOMPARE(w->Button1->text(), e.caption);
    QCOMPARE(!w->PageControl1->isHidden(), e.pagesShown);
    QCOMPARE(w->tbGenerate->isEnabled(), e.runAndOptions);
    QCOMPARE(w->ToolButton2->isEnabled(), e.runAndOptions);
    QCOMPARE(w->tbManage->isEnabled(), e.newOpenSettings);
    QCOMPARE(w->ToolButton1->isEnabled(), e.newOpenSettings);
    QCOMPARE(w->tbSystem->isEnabled(), e.newOpenSettings);
    QCOMPARE(w->MenuItem4->isEnabled(), e.saveAndExport);
    QCOMPARE(w->MenuItem2->isEnabled(), e.saveAndExport);
    QCOMPARE(w->MenuItem1->isEnabled(), e.saveAndExport);
    QCOMPARE(w->MenuItem3->isEnabled(), e.import);
    QVERIFY(!w->ToolButton3->isEnabled());
}

} // namespace

class ProjectOpeningTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void openAndCloseStates() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        const ProjectFolder p = makeProject(f.rootDataFolder(), projectOptions(u"a.com"_s));
        typeSite(w, u"a.com"_s);
        QCOMPARE(w->Button1->text(), u"Open"_s);
        QCOMPARE(w->Edit1->text(), p.path());
        w->Button1->click();
        checkState(w, {u"a.com"_s, false, u"Close"_s, true, true, false, true, false});
        QCOMPARE(w->log->lines(),
                 (QStringList{u"Project: a.com"_s, u"Folder:  "_s + p.path()}));
        TprojectManager* o = f.windows->projectManager;
        QCOMPARE(o->site->text(), u"a.com"_s);
        QCOMPARE(o->site1->text(), p.path());
        QCOMPARE(o->options().userAgent, u"Project UA"_s);
        QCOMPARE(o->options().startPages, QStringList{u"https://a.com/start"_s});
        QCOMPARE(w->threadsPerSite->value(), 3);
        QCOMPARE(w->delay->value(), 2500);

        w->Button1->click();
        checkState(w, {QString(), true, u"Open"_s, false, false, true, false, true});
        QCOMPARE(w->log->lineCount(), 2 + 3); // the lists and log keep their content; cache cleared
    }

    void otherLetterCaseFailsToOpen() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        makeProject(f.rootDataFolder(), projectOptions(u"a.com"_s));
        typeSite(w, u"A.COM"_s);
        QCOMPARE(w->Button1->text(), u"Open"_s);
        w->Button1->click();
        checkState(w, {u"A.COM"_s, false, u"Close"_s, false, false, false, false, true});
        QCOMPARE(w->Edit1->text(), QString());
        w->Button1->click();
        checkState(w, {QString(), true, u"Open"_s, false, false, true, false, true});
    }

    void typedKnownSiteShowsOpenWithoutDropDown() {
        WindowFixture f(false);
        makeProject(f.rootDataFolder(), projectOptions(u"a.com"_s));
        f.main()->show(); // the list is filled at start
        f.main()->textURL->setEditText(u"a.com"_s);
        QCOMPARE(f.main()->Button1->text(), u"Open"_s);
    }

    void unknownSiteShowsCreate() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        typeSite(w, u"new.com"_s);
        QCOMPARE(w->Button1->text(), u"Create"_s);
        QCOMPARE(w->Edit1->text(), QString());
    }

    void createWithBlankBoxDoesNothing() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        typeSite(w, u"   "_s);
        w->Button1->click();
        QCOMPARE(QDir(f.rootDataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(w->Button1->text(), u"Create"_s);
        QCOMPARE(w->openProjectMarker(), QString());
    }

    void createMakesAndOpensProjectWithDefaults() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        typeSite(w, u"new.com"_s);
        w->Button1->click();
        const ProjectFolder p(projectFolderPath(f.rootDataFolder(), u"new.com"_s));
        QVERIFY(p.exists());
        QCOMPARE(readFile(p.settingsFile(u"site.txt"_s)), QByteArray("new.com\r\n"));
        QCOMPARE(readFile(p.settingsFile(u"threads.txt"_s)), QByteArray("4\r\n"));
        QCOMPARE(readFile(p.settingsFile(u"delay.txt"_s)), QByteArray("1000\r\n"));
        QCOMPARE(LineFile::read(p.settingsFile(u"excludePatterns.txt"_s)).value(),
                 builtInExcludePatterns());
        QCOMPARE(w->openProjectMarker(), u"new.com"_s);
        QCOMPARE(w->Button1->text(), u"Close"_s);
        QVERIFY(!f.windows->newProject->isVisible());
        QVERIFY(f.dialogs->calls.isEmpty());
    }

    void unusableCacheIsClearedOnOpening() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        const ProjectFolder p = makeProject(f.rootDataFolder(), projectOptions(u"a.com"_s));
        writeFile(QDir(p.dataDir()).filePath(u"x.html"_s), "x");
        writeFile(QDir(p.lastRunDir()).filePath(u"finalSitemap.txt"_s), "https://a.com/\r\n");
        typeSite(w, u"a.com"_s);
        w->Button1->click();
        QCOMPARE(w->log->lines().mid(2),
                 (QStringList{QString(), u">>> Unusable Cache Found."_s, QString(),
                              u">>> Disk Cache Cleared. Spiders will have to re-crawl the site from scratch."_s,
                              QString()}));
        QVERIFY(!QFileInfo::exists(p.dataDir()));
        QVERIFY(!QFileInfo::exists(p.lastRunDir()));
        QCOMPARE(w->finalSitemap->lineCount(), 0);
    }

    void usableCacheAndCancelledLastRunAreShown() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        const ProjectFolder p = makeProject(f.rootDataFolder(), projectOptions(u"a.com"_s));
        QDir().mkpath(p.cacheDir());
        QDir().mkpath(p.dataDir());
        const QDir last(p.lastRunDir());
        for (const QString& n : LastRun::listNames())
            writeFile(last.filePath(n + u".txt"_s), QByteArray());
        writeFile(last.filePath(u"processedLinks.txt"_s), "https://a.com/\r\nhttps://a.com/b\r\n");
        writeFile(last.filePath(u"finalSitemap-incomplete.txt"_s), "https://a.com/\r\n");
        typeSite(w, u"a.com"_s);
        w->Button1->click();
        QCOMPARE(w->log->lines().mid(2),
                 (QStringList{QString(),
                              u">>> Disk Cache Found. Next \"RUN\" will use the cached files. "_s,
                              u">>> To re-download the site: click the \"Clear Disk Cache\" button, and RUN again."_s}));
        QVERIFY(!w->labelCancelled->isHidden());
        QCOMPARE(w->finalSitemap->lines(), QStringList{u"https://a.com/"_s});
        QCOMPARE(w->processedLinks->lines(),
                 (QStringList{u"https://a.com/"_s, u"https://a.com/b"_s}));
    }

    void missingSettingsAndFinalListAreReported() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        const ProjectFolder p = makeProject(f.rootDataFolder(), projectOptions(u"a.com"_s));
        QFile::remove(p.settingsFile(u"delay.txt"_s));
        QDir().mkpath(p.lastRunDir());
        typeSite(w, u"a.com"_s);
        w->Button1->click();
        QCOMPARE(w->openProjectMarker(), u"a.com"_s);
        QCOMPARE(w->delay->value(), 1000);
        const QString log = w->log->lines().join(u'\n');
        QVERIFY(log.contains(u"delay.txt"_s));
        QVERIFY(log.contains(u"no final sitemap list"_s));
        QVERIFY(p.exists());
    }

    void closingClearsCacheUnlessRightClicked_data() {
        QTest::addColumn<bool>("rightClick");
        QTest::addColumn<bool>("cacheKept");
        QTest::newRow("left click clears") << false << false;
        QTest::newRow("right click keeps") << true << true;
    }
    void closingClearsCacheUnlessRightClicked() {
        QFETCH(bool, rightClick);
        QFETCH(bool, cacheKept);
        WindowFixture f;
        TsiteCrawler* w = f.main();
        const ProjectFolder p = makeProject(f.rootDataFolder(), projectOptions(u"a.com"_s));
        QDir().mkpath(p.cacheDir());
        QDir().mkpath(p.dataDir());
        QDir().mkpath(p.lastRunDir());
        typeSite(w, u"a.com"_s);
        w->Button1->click();
        if (rightClick)
            QTest::mouseClick(w->Button1, Qt::RightButton);
        else
            w->Button1->click();
        QCOMPARE(w->Button1->text(), u"Open"_s);
        QCOMPARE(QFileInfo::exists(p.cacheDir()), cacheKept);
        QCOMPARE(QFileInfo::exists(p.dataDir()), cacheKept);
        QCOMPARE(QFileInfo::exists(p.lastRunDir()), cacheKept);
        QVERIFY(f.windows->settings->cache->isChecked());
    }

    void rightClickOnOpenOpens() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        makeProject(f.rootDataFolder(), projectOptions(u"a.com"_s));
        typeSite(w, u"a.com"_s);
        QTest::mouseClick(w->Button1, Qt::RightButton);
        QCOMPARE(w->openProjectMarker(), u"a.com"_s);
        QCOMPARE(w->Button1->text(), u"Close"_s);
    }

    void clearDiskCacheWithoutRunFolders() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        const ProjectFolder p = makeProject(f.rootDataFolder(), projectOptions(u"a.com"_s));
        typeSite(w, u"a.com"_s);
        w->Button1->click();
        w->setRunList(RunList::ProcessedLinks, {u"x"_s});
        w->setRunList(RunList::WaitingLinks, {u"w"_s});
        w->labelCancelled->show();
        // Results are shown: the user is asked first, and No keeps them.
        w->Button3->click();
        QCOMPARE(f.dialogs->callsOf(u"ask"_s).size(), 1);
        QCOMPARE(w->processedLinks->lineCount(), 1);
        f.dialogs->answers.push_back(true);
        w->Button3->click();
        QCOMPARE(w->processedLinks->lineCount(), 0);
        QCOMPARE(w->waitingLinks->lines(), QStringList{u"w"_s});
        QVERIFY(w->labelCancelled->isHidden());
        QCOMPARE(w->log->lines().mid(2),
                 (QStringList{QString(),
                              u">>> Disk Cache Cleared. Spiders will have to re-crawl the site from scratch."_s,
                              QString()}));
        QCOMPARE(QDir(p.settingsDir()).entryList(QDir::Files).size(), 7);
    }

    void welcomeTextStandsInForTheTabsWithoutAProject() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        QVERIFY(w->welcomeText->isVisible());
        QVERIFY(w->welcomeText->text().contains(u"New Project"_s));
        makeProject(f.rootDataFolder(), projectOptions(u"a.com"_s));
        typeSite(w, u"a.com"_s);
        w->Button1->click();
        QVERIFY(!w->welcomeText->isVisible());
        QVERIFY(w->PageControl1->isVisible());
        w->Button1->click(); // Close
        QVERIFY(w->welcomeText->isVisible());
    }

    void closingTheWindowClosesTheProject() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        const ProjectFolder p = makeProject(f.rootDataFolder(), projectOptions(u"a.com"_s));
        QDir().mkpath(p.cacheDir());
        QDir().mkpath(p.dataDir());
        typeSite(w, u"a.com"_s);
        w->Button1->click();
        w->close();
        QCOMPARE(w->openProjectMarker(), QString());
        QVERIFY(!QFileInfo::exists(p.cacheDir()));
        QVERIFY(p.exists());
    }

    void projectBoxListsProjectsSorted() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        makeProject(f.rootDataFolder(), projectOptions(u"zeta.com"_s));
        makeProject(f.rootDataFolder(), projectOptions(u"alpha.com"_s));
        w->ToolButton1Click();
        QStringList items;
        for (int i = 0; i < w->textURL->count(); ++i)
            items.append(w->textURL->itemText(i));
        QCOMPARE(items, (QStringList{u"alpha.com"_s, u"zeta.com"_s}));
        w->textURL->hidePopup();
    }
};

VELTRANE_TEST(ProjectOpeningTest)
#include "tst_project_opening.moc"
