#include "app/main.h"
#include "app/dialogs.h"
#include "app/list_view.h"
#include "app/widgets.h"
#include "tests/support/project_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/window_fixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QTemporaryDir>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QTextBlock>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QScreen>
#include <QShortcut>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QLineEdit>
#include "projects/unit_project.h"
#include "app/Options.h"
#include <QToolBar>
#include <QTreeWidget>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace veltrane;
using veltrane::test::WindowFixture;

namespace {

// Fills a list view as the program does: the run's lists through the crawl, which keeps them,
// the others directly.
void fillList(TsiteCrawler* w, const QString& name, const QStringList& lines) {
    if (name == u"processedLinks")
        w->setRunList(RunList::ProcessedLinks, lines);
    else if (name == u"waitingLinks")
        w->setRunList(RunList::WaitingLinks, lines);
    else if (name == u"redirects")
        w->setRunList(RunList::Redirects, lines);
    else
        w->list(name)->setLines(lines);
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startState_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("new project") << u"tbManage"_s << u" New Project "_s << true;
        QTest::newRow("open project") << u"ToolButton1"_s << u" Open Project "_s << true;
        QTest::newRow("run") << u"tbGenerate"_s << u"Run"_s << false;
        QTest::newRow("stop") << u"ToolButton3"_s << u"Stop"_s << false;
        QTest::newRow("project options") << u"ToolButton2"_s << u" Project Options "_s << false;
        QTest::newRow("data and tools") << u"tbArchive"_s << u" Data && Tools "_s << true;
        QTest::newRow("settings") << u"tbSystem"_s << u"Settings"_s << true;
        QTest::newRow("help") << u"ToolButton4"_s << u"Help!"_s << true;
        QTest::newRow("quit") << u"tbExit"_s << u"Quit "_s << true;
    }
    void startState() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(bool, enabled);
        WindowFixture f;
        auto* button = f.main()->findChild<QToolButton*>(name);
        QVERIFY(button);
        QCOMPARE(button->text(), caption);
        QCOMPARE(button->isEnabled(), enabled);
    }

    void startStateOfMenusPanelsAndTabs() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        QCOMPARE(w->windowTitle(), u"Veltrane"_s);
        QVERIFY(!w->PageControl1->isVisible());
        QVERIFY(!w->Panel2->isVisible());
        QVERIFY(!w->infoPanel->isVisible());
        QCOMPARE(w->infoPanel->text(), u"Checking for Updates..."_s);
        QVERIFY(!w->masterClock->isActive());
        QCOMPARE(w->Button1->text(), u"Create"_s);
        QCOMPARE(w->openProjectMarker(), QString());

        const QStringList menu1 = {u"Save Status Log"_s, QString(), u"Export Project (including Cache)"_s,
                                   u"Clear Cache and Export"_s, QString(), u"Import Project"_s};
        QStringList seen;
        for (QAction* a : w->PopupMenu1->actions())
            seen.append(a->isSeparator() ? QString() : a->text());
        QCOMPARE(seen, menu1);
        QVERIFY(!w->MenuItem4->isEnabled());
        QVERIFY(!w->MenuItem2->isEnabled());
        QVERIFY(!w->MenuItem1->isEnabled());
        QVERIFY(w->MenuItem3->isEnabled());
        QCOMPARE(w->MenuItem5->text(), u"Get Help"_s);
        QCOMPARE(w->MenuItem7->text(), u"Check for updates"_s);
        QCOMPARE(w->MenuItem6->text(), u"About"_s);

        const QStringList tabs = {u" Status Log "_s, u" Debug (Slow && Verbose) "_s,
                                  u" Total Pages Found "_s, u" Excluded URLs "_s,
                                  u" Issues && Notes "_s, u" Final Sitemap "_s};
        for (int i = 0; i < tabs.size(); ++i)
            QCOMPARE(w->PageControl1->tabText(i), tabs[i]);
        QVERIFY(!w->PageControl1->isTabVisible(1));
        QVERIFY(!w->Label13->isVisibleTo(w));
        QVERIFY(!w->linksFound1->isVisibleTo(w));
        QVERIFY(!w->labelCancelled->isVisibleTo(w));
        QVERIFY(!w->postprocessorBtn->isVisibleTo(w));
        QVERIFY(!w->fixWaitingList->isVisibleTo(w));
        QCOMPARE(w->threadsPerSite->value(), 4);
        QCOMPARE(w->delay->value(), 1000);

        // Every list view exists under its name and is read-only.
        for (const QString& name :
             {u"waitingLinks"_s, u"processedLinks"_s, u"redirects"_s, u"notFound"_s,
              u"nonHTML"_s, u"robotsNoindex"_s, u"googlebotNoindex"_s, u"nonCanonical"_s,
              u"canonicalRedirects"_s, u"missingCanonical"_s, u"multipleCanonical"_s,
              u"orphanCanonical"_s, u"finalSitemap"_s}) {
            UrlListView* list = w->list(name);
            QVERIFY2(list, qPrintable(name));
            QVERIFY(list->isReadOnly());
        }
        QVERIFY(w->log->isReadOnly());
        QVERIFY(!w->canonicalRedirects->isVisibleTo(w));
    }

    void subTabsAndCopyButtons_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("button");
        QTest::newRow("final") << u"finalSitemap"_s << u"Button2"_s;
        QTest::newRow("processed") << u"processedLinks"_s << u"Button16"_s;
        QTest::newRow("redirects") << u"redirects"_s << u"Button19"_s;
        QTest::newRow("nonHTML") << u"nonHTML"_s << u"Button18"_s;
        QTest::newRow("robots") << u"robotsNoindex"_s << u"Button20"_s;
        QTest::newRow("googlebot") << u"googlebotNoindex"_s << u"Button22"_s;
        QTest::newRow("nonCanonical") << u"nonCanonical"_s << u"Button24"_s;
        QTest::newRow("notFound") << u"notFound"_s << u"Button26"_s;
        QTest::newRow("orphan") << u"orphanCanonical"_s << u"Button12"_s;
        QTest::newRow("missing") << u"missingCanonical"_s << u"Button10"_s;
        QTest::newRow("multiple") << u"multipleCanonical"_s << u"Button14"_s;
    }
    void subTabsAndCopyButtons() {
        QFETCH(QString, list);
        QFETCH(QString, button);
        WindowFixture f;
        auto* b = f.main()->findChild<QPushButton*>(button);
        QVERIFY(b);
        QCOMPARE(b->text(), u"Copy to Clipboard"_s);
        fillList(f.main(), list, {u"https://a.com/"_s, u"https://a.com/"_s + list});
        QApplication::clipboard()->clear();
        b->click();
        QCOMPARE(QApplication::clipboard()->text(), u"https://a.com/\nhttps://a.com/"_s + list);
        // The list shows everything selected afterwards.
        QCOMPARE(f.main()->list(list)->selectedText(), QApplication::clipboard()->text());
    }

    void addLogAppendsAndScrolls() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        w->addLog(u"first"_s);
        w->addLog(QString());
        QCOMPARE(w->log->lines(), (QStringList{u"first"_s, QString()}));
        QCOMPARE(w->log->textCursor().blockNumber(), 1);
        w->log->clear();
        w->addLog(QString());
        QCOMPARE(w->log->lineCount(), 1);
        w->addLog(u"after blank"_s);
        QCOMPARE(w->log->lines(), (QStringList{QString(), u"after blank"_s}));
        QCOMPARE(w->log->textCursor().blockNumber(), 1);
    }

    void shortcutsClickTheirButtonsWhenEnabled() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        const auto shortcut = [w](const QString& button) {
            return w->findChild<QShortcut*>(button + u"Shortcut"_s);
        };
        const QList<QPair<QString, QString>> keys = {
            {u"tbManage"_s, u"Ctrl+N"_s}, {u"tbGenerate"_s, u"F5"_s}, {u"ToolButton3"_s, u"Esc"_s},
            {u"tbSystem"_s, u"Ctrl+,"_s}, {u"tbExit"_s, u"Ctrl+Q"_s}, {u"Button11"_s, u"Ctrl+S"_s}};
        for (const auto& [button, key] : keys) {
            QVERIFY2(shortcut(button), qPrintable(button));
            QCOMPARE(shortcut(button)->key(), QKeySequence(key));
            QVERIFY(w->findChild<QAbstractButton*>(button)->toolTip().contains(QKeySequence(key).toString(QKeySequence::NativeText)));
        }
        QCOMPARE(w->MenuItem5->shortcut(), QKeySequence(Qt::Key_F1));
        // Esc stops only while Stop can be clicked.
        QSignalSpy stop(w->ToolButton3, &QToolButton::clicked);
        w->ToolButton3->setEnabled(false);
        Q_EMIT shortcut(u"ToolButton3"_s)->activated();
        QCOMPARE(stop.size(), 0);
        w->ToolButton3->setEnabled(true);
        QObject::disconnect(w->ToolButton3, &QToolButton::clicked, w, nullptr); // no real stop
        Q_EMIT shortcut(u"ToolButton3"_s)->activated();
        QCOMPARE(stop.size(), 1);
    }

    void copyAndSaveSayWhatTheyDid() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        w->finalSitemap->setLines({u"https://a.com/1"_s, u"https://a.com/2"_s, u"https://a.com/3"_s});
        w->Button2->click();
        QCOMPARE(w->statusBar()->currentMessage(), u"3 URLs copied"_s);
        f.dialogs->fileNames.push_back(QDir(f.home.path()).filePath(u"sitemap.xml"_s));
        w->Button11Click();
        QCOMPARE(w->statusBar()->currentMessage(), u"Saved sitemap.xml: 3 URLs"_s);
        // A failed save says nothing of the kind (its message box does).
        w->statusBar()->clearMessage();
        f.dialogs->fileNames.push_back(QDir(f.home.path()).filePath(u"no/such/s.xml"_s));
        w->Button11Click();
        QCOMPARE(w->statusBar()->currentMessage(), QString());
    }

    void finalSitemapShowsItsCount_data() {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << QStringList{} << u"0 URLs"_s;
        QTest::newRow("one") << QStringList{u"https://a.com/"_s} << u"1 URL"_s;
        QTest::newRow("three") << QStringList{u"https://a.com/1"_s, u"https://a.com/2"_s, u"https://a.com/3"_s}
                               << u"3 URLs"_s;
    }
    void finalSitemapShowsItsCount() {
        QFETCH(QStringList, urls);
        QFETCH(QString, shown);
        WindowFixture f;
        f.main()->finalSitemap->setLines({u"https://old/"_s, u"https://old/2"_s});
        f.main()->finalSitemap->setLines(urls);
        QCOMPARE(f.main()->finalSitemapCount->text(), shown);
        QVERIFY(f.main()->findChild<QFrame*>(u"Panel10"_s)->isAncestorOf(f.main()->finalSitemapCount));
    }

    void emptySitemapAsksBeforeSaving_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("answer");
        for (const auto& [button, title] :
             {std::pair{u"Button11"_s, u"Save XML Sitemap"_s}, std::pair{u"Button15"_s, u"Save as HTML"_s},
              std::pair{u"Button9"_s, u"Save TXT Sitemap"_s}}) {
            QTest::addRow("%s, No", qPrintable(title)) << button << title << false;
            QTest::addRow("%s, Yes", qPrintable(title)) << button << title << true;
        }
    }
    void emptySitemapAsksBeforeSaving() {
        QFETCH(QString, button);
        QFETCH(QString, title);
        QFETCH(bool, answer);
        WindowFixture f;
        const QString file = QDir(f.home.path()).filePath(u"empty.out"_s);
        f.dialogs->answers.push_back(answer);
        f.dialogs->fileNames.push_back(file);
        f.main()->findChild<QPushButton*>(button)->click();
        const auto asks = f.dialogs->callsOf(u"ask"_s);
        QCOMPARE(asks.size(), 1);
        QCOMPARE(asks[0].title, title);
        QVERIFY(asks[0].text.contains(u"no URL"_s));
        // No: not even the file dialog; Yes: the empty sitemap is written as before.
        QCOMPARE(f.dialogs->callsOf(u"save"_s).size(), answer ? 1 : 0);
        QCOMPARE(QFileInfo::exists(file), answer);

        // With URLs nothing is asked.
        f.dialogs->calls.clear();
        f.dialogs->fileNames.clear();
        f.main()->finalSitemap->setLines({u"https://a.com/"_s});
        f.dialogs->fileNames.push_back(QDir(f.home.path()).filePath(u"full.out"_s));
        f.main()->findChild<QPushButton*>(button)->click();
        QCOMPARE(f.dialogs->callsOf(u"ask"_s).size(), 0);
        QVERIFY(QFileInfo::exists(QDir(f.home.path()).filePath(u"full.out"_s)));
    }

    void windowTitleNamesTheOpenProject() {
        WindowFixture f;
        ProjectOptions o;
        o.site = u"docs.example"_s;
        test::makeProject(f.rootDataFolder(), o);
        QCOMPARE(f.main()->windowTitle(), u"Veltrane"_s);
        f.main()->populateMenu();
        f.main()->textURL->setEditText(o.site);
        f.main()->Button1->click();
        QCOMPARE(f.main()->windowTitle(), u"docs.example - Veltrane"_s);
        f.main()->Button1->click(); // Close
        QCOMPARE(f.main()->windowTitle(), u"Veltrane"_s);
    }

    void bottomBarFieldsSayTheyAreForThisSession() {
        WindowFixture f;
        const QString sessionOnly =
            u"for the runs of this session; Project Options keeps the project's values"_s;
        QVERIFY2(f.main()->threadsPerSite->toolTip().contains(sessionOnly),
                 qPrintable(f.main()->threadsPerSite->toolTip()));
        QVERIFY(f.main()->threadsPerSite->toolTip().contains(u"1 to 256"_s));
        QVERIFY2(f.main()->delay->toolTip().contains(sessionOnly),
                 qPrintable(f.main()->delay->toolTip()));
    }

    void projectListShowsWhereEachProjectCrawls() {
        WindowFixture f;
        ProjectOptions wizardMade;
        wizardMade.site = u"127.0.0.1:9201"_s;
        wizardMade.startPages = {u"http://127.0.0.1:9201"_s};
        test::makeProject(f.rootDataFolder(), wizardMade);
        ProjectOptions bare;
        bare.site = u"example.com"_s;
        test::makeProject(f.rootDataFolder(), bare);
        f.main()->populateMenu();
        QComboBox* box = f.main()->textURL;
        QCOMPARE(box->count(), 2);
        const int a = box->findText(u"127.0.0.1:9201"_s);
        const int b = box->findText(u"example.com"_s);
        QCOMPARE(box->itemData(a, SiteListDelegate::OriginRole).toString(), u"http://127.0.0.1:9201"_s);
        QCOMPARE(box->itemData(a, Qt::ToolTipRole).toString(), u"Crawls http://127.0.0.1:9201"_s);
        QCOMPARE(box->itemData(b, SiteListDelegate::OriginRole).toString(), u"https://example.com"_s);
        QCOMPARE(SiteListDelegate::originNote(box->model()->index(a, 0)), u"crawls http://127.0.0.1:9201"_s);
        // Picking an entry still puts the site text, not the note, into the box.
        box->setCurrentIndex(a);
        QCOMPARE(box->currentText(), u"127.0.0.1:9201"_s);
        QCOMPARE(f.main()->Button1->text(), u"Open"_s);
    }

    void fileDialogsStartInAFolderThatExists_data() {
        QTest::addColumn<bool>("rememberedExists");
        QTest::addColumn<bool>("documentsExists");
        QTest::addColumn<QString>("expected");
        QTest::newRow("remembered folder") << true << true << u"remembered"_s;
        QTest::newRow("remembered gone: documents") << false << true << u"documents"_s;
        QTest::newRow("no documents folder: home") << false << false << u"home"_s;
    }
    void fileDialogsStartInAFolderThatExists() {
        QFETCH(bool, rememberedExists);
        QFETCH(bool, documentsExists);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString remembered = dir.filePath(u"remembered"_s);
        const QString documents = dir.filePath(u"Documents"_s);
        if (rememberedExists)
            QVERIFY(QDir().mkpath(remembered));
        if (documentsExists)
            QVERIFY(QDir().mkpath(documents));
        const QString chosen = existingFolder({remembered, documents});
        const QString want = expected == u"remembered" ? remembered
                             : expected == u"documents" ? documents
                                                        : QDir::homePath();
        QCOMPARE(chosen, want);
        QVERIFY(QFileInfo(chosen).isDir());
    }

    void nonCanonicalPagesShowTheirTarget() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        w->nonCanonical->setLines({u"https://a.com/a"_s, u"https://a.com/b"_s});
        w->canonicalRedirects->setLines({u"https://a.com/A"_s, u"https://b.com/"_s});
        QCOMPARE(w->nonCanonical->lineToolTip(0), u"Canonical: https://a.com/A"_s);
        QCOMPARE(w->nonCanonical->lineToolTip(1), u"Canonical: https://b.com/"_s);
        QCOMPARE(w->nonCanonical->lineToolTip(2), QString());
        w->canonicalRedirects->clear();
        QCOMPARE(w->nonCanonical->lineToolTip(0), QString());
    }

    void firstWindowFitsTheScreen() {
        // At most 90 % of the free area (or the window's own minimum, where that is more),
        // centred.
        WindowFixture f;
        const QRect free = f.main()->screen()->availableGeometry();
        const QRect frame = f.main()->geometry();
        const QSize least = f.main()->minimumSizeHint();
        QVERIFY(frame.width() <= std::max(free.width() * 9 / 10 + 1, least.width()));
        QVERIFY(frame.height() <= std::max(free.height() * 9 / 10 + 1, least.height()));
        QVERIFY(frame.width() < 1100 || free.width() >= 1100 * 10 / 9);
        QVERIFY(qAbs(frame.center().x() - free.center().x()) <= 2 || frame.width() > free.width());
    }

    // A tool button sets its caption under the pixmap its icon gives: every icon of the tool
    // bar must give one of the tool bar's icon size, or the captions sit at different heights.
    void toolBarCaptionsShareOneBaseline() {
        WindowFixture f;
        const QSize size = f.main()->ToolBar1->iconSize();
        const auto buttons = f.main()->ToolBar1->findChildren<QToolButton*>();
        QVERIFY(buttons.size() >= 8);
        for (QToolButton* b : buttons) {
            if (b->objectName() == u"qt_toolbar_ext_button")
                continue; // the tool bar's own overflow arrow, shown only when space runs out
            const QPixmap p = b->icon().pixmap(size, f.main()->devicePixelRatioF());
            QVERIFY2(p.size() / p.devicePixelRatio() == size, qPrintable(b->objectName()));
        }
        // The project path keeps a readable width; the options' numbers are not stretched.
        QVERIFY(f.main()->Edit1->minimumWidth() >= f.main()->fontMetrics().averageCharWidth() * 20);
        QCOMPARE(f.windows->projectManager->threadsPerSite->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(f.windows->projectManager->delay->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    }

    void brokenLinksTabShowsColumnsAndCopiesLines() {
        WindowFixture f;
        const QStringList lines = {u"https://a.com/gone\t404\thttps://a.com/"_s,
                                   u"https://a.com/slow\ttimeout\thttps://a.com/list"_s};
        f.main()->setBrokenLinks(lines);
        QTreeWidget* tree = f.main()->brokenLinks;
        QCOMPARE(tree->topLevelItemCount(), 2);
        QCOMPARE(tree->topLevelItem(1)->text(0), u"https://a.com/slow"_s);
        QCOMPARE(tree->topLevelItem(1)->text(1), u"timeout"_s);
        QCOMPARE(tree->topLevelItem(1)->text(2), u"https://a.com/list"_s);
        QApplication::clipboard()->clear();
        f.main()->brokenLinksCopy->click();
        QCOMPARE(QApplication::clipboard()->text(), lines.join(u'\n'));
        QCOMPARE(f.main()->statusBar()->currentMessage(), u"2 broken links copied"_s);
    }

    // The Render Failed tab shows while the open project renders JavaScript, or when its last
    // run lists pages (the option since switched off); otherwise it stays out of the way.
    void renderFailedTabShowsWhenTheProjectRendersOrListsPages_data() {
        QTest::addColumn<bool>("render");
        QTest::addColumn<QStringList>("failed");
        QTest::addColumn<bool>("shown");
        const QStringList two = {u"https://a.com/spin\ttimeout: no answer within 10000 ms"_s,
                                 u"https://a.com/crash\tcrashed: the page's render process ended"_s};
        QTest::newRow("no rendering, nothing failed") << false << QStringList{} << false;
        QTest::newRow("rendering, nothing failed") << true << QStringList{} << true;
        QTest::newRow("rendering, pages failed") << true << two << true;
        QTest::newRow("rendering since switched off, pages failed") << false << two << true;
    }
    void renderFailedTabShowsWhenTheProjectRendersOrListsPages() {
        QFETCH(bool, render);
        QFETCH(QStringList, failed);
        QFETCH(bool, shown);
        WindowFixture f;
        QTabWidget* tabs = f.main()->PageControl4;
        const int index = tabs->indexOf(f.main()->renderFailed->parentWidget());
        QVERIFY(index >= 0);
        QCOMPARE(tabs->tabText(index), u" Render Failed "_s);
        QVERIFY(!tabs->isTabVisible(index)); // no project open

        ProjectOptions o;
        o.site = u"a.com"_s;
        o.renderJavaScript = render;
        const ProjectFolder folder = test::makeProject(f.rootDataFolder(), o);
        LastRun run;
        run.renderFailed = failed;
        run.finalSitemap = {u"https://a.com/"_s};
        QVERIFY(folder.writeLastRun(run, nullptr));
        f.main()->populateMenu();
        f.main()->textURL->setEditText(o.site);
        f.main()->Button1->click();
        QCOMPARE(f.main()->Button1->text(), u"Close"_s);

        QCOMPARE(tabs->isTabVisible(index), shown);
        QCOMPARE(f.main()->renderFailedLines(), failed);
        if (!failed.isEmpty()) {
            QTreeWidget* tree = f.main()->renderFailed;
            QCOMPARE(tree->topLevelItem(0)->text(0), u"https://a.com/spin"_s);
            QCOMPARE(tree->topLevelItem(0)->text(1), u"timeout: no answer within 10000 ms"_s);
            QApplication::clipboard()->clear();
            f.main()->renderFailedCopy->click();
            QCOMPARE(QApplication::clipboard()->text(), failed.join(u'\n'));
            QCOMPARE(f.main()->statusBar()->currentMessage(), u"2 pages copied"_s);
        }
    }

    // Render JavaScript switched in Project Options shows or hides the tab at once.
    void renderFailedTabFollowsProjectOptions() {
        WindowFixture f;
        ProjectOptions o;
        o.site = u"a.com"_s;
        test::makeProject(f.rootDataFolder(), o);
        f.main()->populateMenu();
        f.main()->textURL->setEditText(o.site);
        f.main()->Button1->click();
        QTabWidget* tabs = f.main()->PageControl4;
        const int index = tabs->indexOf(f.main()->renderFailed->parentWidget());
        QVERIFY(!tabs->isTabVisible(index));
        TprojectManager* options = f.windows->projectManager;
        for (const bool on : {true, false}) {
            test::whenShown(options, [options, on] {
                options->renderJavaScript->setChecked(on);
                options->Button1->click(); // OK
            });
            f.main()->ToolButton2->click();
            QCOMPARE(tabs->isTabVisible(index), on);
        }
        // Cancel keeps the project as it was.
        test::whenShown(options, [options] {
            options->renderJavaScript->setChecked(true);
            options->Button2->click(); // Cancel
        });
        f.main()->ToolButton2->click();
        QVERIFY(!tabs->isTabVisible(index));
    }

    void enterInProjectBoxInsertsNothing() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        const int before = w->textURL->count();
        w->textURL->setFocus();
        w->textURL->setEditText(u"unknown.example"_s);
        QTest::keyClick(w->textURL, Qt::Key_Return);
        QCOMPARE(w->textURL->count(), before);
        QCOMPARE(w->Button1->text(), u"Create"_s);
    }

    void tabInAnEditableListMovesTheFocus() {
        // The exclude list of the settings dialog is copied into every new project.
        QWidget window;
        auto* editable = new LineNumberView(&window, false);
        auto* next = new QPushButton(u"next"_s, &window);
        next->move(0, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        editable->setFocus();
        QTest::keyClick(editable, Qt::Key_Tab);
        QVERIFY(!editable->toPlainText().contains(u'\t'));
        QVERIFY(next->hasFocus());
    }

    void fieldClamps_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("capped");
        QTest::newRow("threads 0") << u"threadsPerSite"_s << u"0"_s << 1 << false;
        QTest::newRow("threads 64") << u"threadsPerSite"_s << u"64"_s << 64 << false;
        QTest::newRow("threads 256") << u"threadsPerSite"_s << u"256"_s << 256 << false;
        QTest::newRow("threads 1000 capped") << u"threadsPerSite"_s << u"1000"_s << 256 << true;
        QTest::newRow("threads 2000000000 capped") << u"threadsPerSite"_s << u"2000000000"_s << 256 << true;
        QTest::newRow("threads beyond int capped") << u"threadsPerSite"_s << u"99999999999999999999"_s << 256 << true;
        QTest::newRow("delay 20") << u"delay"_s << u"20"_s << 50 << false;
        QTest::newRow("delay 500") << u"delay"_s << u"500"_s << 500 << false;
    }
    void fieldClamps() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(int, value);
        QFETCH(bool, capped);
        WindowFixture f;
        auto* box = f.main()->findChild<QSpinBox*>(field);
        box->clear();
        QTest::keyClicks(box, typed);
        box->interpretText();
        QCOMPARE(box->value(), value);
        // Only a cap is reported, in the status bar, with the limit and why.
        QCOMPARE(f.main()->statusBar()->currentMessage().contains(u"At most 256 threads"_s), capped);
    }

    void frequentTextLaysTheWindowOutOnlyWhenItsLengthChanges() {
        // The page count changes with every report; laying the window out again each time cost
        // more than the rest of the report.
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* label = new QLabel;
        layout->addWidget(label);
        layout->addWidget(new QLabel(u"beside it"_s));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        struct LayoutRequests : QObject {
            int count = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                count += event->type() == QEvent::LayoutRequest;
                return false;
            }
        } requests;
        window.installEventFilter(&requests);
        setFrequentText(label, u"10"_s);
        QCoreApplication::processEvents();
        QVERIFY(requests.count > 0);
        const QSize twoDigits = label->size();
        requests.count = 0;
        for (int n = 11; n < 100; ++n) {
            const QString text = QString::number(n);
            setFrequentText(label, text);
            QCOMPARE(label->text(), text);
            QVERIFY(label->fontMetrics().horizontalAdvance(text) <= label->contentsRect().width());
        }
        QCoreApplication::processEvents();
        QCOMPARE(requests.count, 0);
        QCOMPARE(label->size(), twoDigits);
        setFrequentText(label, u"100"_s);
        QCoreApplication::processEvents();
        QVERIFY(requests.count > 0);
        QVERIFY(label->width() > twoDigits.width());
        QVERIFY(label->fontMetrics().horizontalAdvance(u"100"_s) <= label->contentsRect().width());
    }

    void delayAboveMaximumIsClamped() {
        WindowFixture f;
        f.main()->delay->setValue(20000);
        QCOMPARE(f.main()->delay->value(), 10000);
    }

    void debugToggleShowsTabAndRedirectCount() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        w->debug->setChecked(true);
        QVERIFY(w->PageControl1->isTabVisible(1));
        QVERIFY(!w->Label13->isHidden());
        QVERIFY(!w->linksFound1->isHidden());
        w->debug->setChecked(false);
        QVERIFY(!w->PageControl1->isTabVisible(1));
        QVERIFY(w->Label13->isHidden());
        QVERIFY(w->linksFound1->isHidden());
    }

    void finalSitemapPressSelectsWholeLine() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        w->PageControl1->show();
        w->PageControl1->setCurrentWidget(w->TabSheet4);
        w->finalSitemap->setLines({u"  https://a.com/"_s, u"https://a.com/b"_s});
        QTest::qWait(0);
        w->finalSitemap->selectAll();
        const QRect first = w->finalSitemap->visualRect(w->finalSitemap->lineModel()->index(0));
        QTest::mouseClick(w->finalSitemap->viewport(), Qt::RightButton, {},
                          QPoint(first.x() + 60, first.center().y()));
        QCOMPARE(w->finalSitemap->selectedText(), u"  https://a.com/"_s);
        // Below the last line the press selects the last line, where a text view puts its caret.
        QTest::mouseClick(w->finalSitemap->viewport(), Qt::LeftButton, {},
                          QPoint(first.x() + 60, w->finalSitemap->viewport()->height() - 2));
        QCOMPARE(w->finalSitemap->selectedText(), u"https://a.com/b"_s);
    }

    void saveStatusLogWritesCrLfLines() {
        WindowFixture f;
        TsiteCrawler* w = f.main();
        w->addLog(u"Project: a.com"_s);
        w->addLog(QString());
        w->addLog(u">>> done"_s);
        const QString file = QDir(f.home.path()).filePath(u"log"_s);
        f.dialogs->fileNames.push_back(file);
        w->MenuItem4Click();
        const auto saves = f.dialogs->callsOf(u"save"_s);
        QCOMPARE(saves.size(), 1);
        QCOMPARE(saves[0].text, u"Text Files (*.txt);;All Files (*)"_s);
        QCOMPARE(saves[0].extra, u"txt"_s);
        QFile out(file + u".txt"_s);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), QByteArray("Project: a.com\r\n\r\n>>> done\r\n"));
        QVERIFY(f.dialogs->callsOf(u"ask"_s).isEmpty());
        QCOMPARE(w->PageControl1->currentIndex(), 0);
    }

    void saveStatusLogAsksBeforeReplacing_data() {
        QTest::addColumn<bool>("replace");
        QTest::newRow("yes replaces") << true;
        QTest::newRow("no writes nothing") << false;
    }
    void saveStatusLogAsksBeforeReplacing() {
        QFETCH(bool, replace);
        WindowFixture f;
        f.main()->addLog(u"new"_s);
        const QString file = QDir(f.home.path()).filePath(u"old.txt"_s);
        {
            QFile old(file);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old content");
        }
        f.dialogs->fileNames.push_back(file);
        f.dialogs->answers.push_back(replace);
        f.main()->MenuItem4Click();
        QCOMPARE(f.dialogs->callsOf(u"ask"_s).size(), 1);
        QFile out(file);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), replace ? QByteArray("new\r\n") : QByteArray("old content"));
    }

    void cancelledSaveDialogWritesNothing() {
        WindowFixture f;
        f.main()->addLog(u"x"_s);
        f.main()->MenuItem4Click(); // no file name scripted: the user cancels
        QCOMPARE(f.dialogs->callsOf(u"save"_s).size(), 1);
        QCOMPARE(QDir(f.home.path()).entryList(QDir::Files).size(), 0);
    }

    void failedStatusLogSaveIsReported() {
        WindowFixture f;
        f.main()->addLog(u"x"_s);
        f.dialogs->fileNames.push_back(QDir(f.home.path()).filePath(u"missing/folder/log.txt"_s));
        f.main()->MenuItem4Click();
        const auto errors = f.dialogs->callsOf(u"error"_s);
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors[0].text.contains(u"log.txt"_s));
    }

    void firstShowCreatesRootFolderAndMaximizesWhenSet() {
        WindowFixture f(false);
        QFile settings(QDir(f.appData).filePath(u"settings.txt"_s));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        const QString root = QDir(f.home.path()).filePath(u"projects"_s);
        settings.write("UA\r\n4\r\n1000\r\n-1\r\n" + root.toUtf8() + "\r\n180\r\n-1\r\n");
        settings.close();
        f.main()->show();
        QVERIFY(QDir(root).exists());
        QVERIFY(f.main()->windowState() & Qt::WindowMaximized);
    }
};

VELTRANE_TEST(MainWindowTest)
#include "tst_main_window.moc"
