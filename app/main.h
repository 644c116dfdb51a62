#pragma once

#include "app/list_view.h"
#include "crawl/crawl_controller.h"
#include "output/sitemap_files.h"
#include "tools/update_check.h"

#include <QMainWindow>

#include <memory>

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QProgressBar;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QCheckBox;
class QThread;
class QTimer;
class QToolBar;
class QToolButton;

namespace veltrane {

class DropDownComboBox;
class LineNumberView;
class Windows;

// The main window: tool bar, project box, the tabs with every list of a crawl, the status bar
// of a running crawl and the status log. Handlers keep the names of their controls; the work
// itself is done by the core.
class TsiteCrawler : public QMainWindow, private CrawlView {
    Q_OBJECT
public:
    explicit TsiteCrawler(Windows& windows);
    ~TsiteCrawler() override;

    // Appends one line to the status log, scrolls to it and lets pending events run, so the
    // window stays responsive in long loops. Callers must tolerate handlers running inside.
    void addLog(const QString& text);

    // Fills the settings dialog from the settings files (or the defaults) and puts the field
    // limits of every window in force.
    void loadSettings();

    // The site of the open project; empty when none is open.
    QString openProjectMarker() const;
    void setOpenProjectMarker(const QString& site);

    // Every URL list view, by its name.
    UrlListView* list(const QString& name) const;

    // The crawl run: its lists (processedLinks, waitingLinks, redirects), state and threads.
    CrawlController& crawl() { return *crawl_; }
    // Where the update check, help and download pages live.
    MakerSite makerSite;

    // Replaces one of the run's lists, in the data and in its view.
    void setRunList(RunList which, const QStringList& lines) { crawl_->setLines(which, lines); }

    // Tool bar.
    QToolBar* ToolBar1;
    QToolButton* tbManage;
    QToolButton* ToolButton1;
    QToolButton* tbGenerate;
    QToolButton* ToolButton3;
    QToolButton* ToolButton2;
    QToolButton* tbArchive;
    QToolButton* tbSystem;
    QToolButton* ToolButton4;
    QToolButton* tbExit;
    QMenu* PopupMenu1;
    QAction* MenuItem4; // Save Status Log
    QAction* MenuItem2; // Export Project (including Cache)
    QAction* MenuItem1; // Clear Cache and Export
    QAction* MenuItem3; // Import Project
    QMenu* PopupMenu2;
    QAction* MenuItem5; // Get Help
    QAction* MenuItem7; // Check for updates
    QAction* MenuItem6; // About

    // Project group.
    QGroupBox* GroupBox1;
    QLabel* Label1;
    DropDownComboBox* textURL;
    QPushButton* Button1;
    QLabel* Label2;
    QLineEdit* Edit1;
    QPushButton* debug;

    // Tabs.
    QTabWidget* PageControl1;
    QWidget* TabSheet0;
    QWidget* TabSheet11;
    QWidget* TabSheet2;
    QWidget* TabSheet3;
    QWidget* TabSheet16;
    QWidget* TabSheet4;
    QTabWidget* PageControl2;
    QTabWidget* PageControl3;
    QTabWidget* PageControl4;
    LineNumberView* log;
    QFrame* Panel1;
    QLabel* Panel1Caption;
    QSpinBox* threadsPerSite;
    QSpinBox* delay;
    QPushButton* Button3;           // Clear Disk Cache
    QPushButton* postprocessorBtn1; // View "robots.txt"
    QPushButton* postprocessorBtn;  // hidden
    QPushButton* fixWaitingList;    // hidden
    UrlListView* redirects;
    UrlListView* waitingLinks;
    UrlListView* processedLinks;
    UrlListView* nonHTML;
    UrlListView* robotsNoindex;
    UrlListView* googlebotNoindex;
    UrlListView* nonCanonical;
    UrlListView* canonicalRedirects;
    UrlListView* notFound;
    UrlListView* orphanCanonical;
    UrlListView* missingCanonical;
    UrlListView* multipleCanonical;
    UrlListView* changes; // what changed since the last run
    UrlListView* finalSitemap;
    QLabel* labelCancelled;
    QPushButton* Button2;  // copy finalSitemap
    QPushButton* Button9;  // Save TXT Sitemap
    QPushButton* Button11; // Save XML Sitemap
    QPushButton* Button15; // Save as HTML
    // Writes each URL's Last-Modified date into the XML sitemap; remembered per project.
    QCheckBox* lastmodBox;
    // Where the parts of a split XML sitemap will be served (empty: the site root), and whether
    // they are gzip-compressed; both remembered per project.
    QLineEdit* sitemapBase;
    QCheckBox* gzipParts;
    // The most a sitemap file holds; tests make it smaller to see a split without 50,001 pages.
    SitemapFileLimits sitemapFileLimits;
    QLabel* finalSitemapCount; // "12 URLs", beside the buttons
    // Issues & Notes, Broken Links: URL, status, the page that linked it.
    QTreeWidget* brokenLinks;
    QPushButton* brokenLinksCopy;
    // Issues & Notes, Render Failed: URL and why, the pages the JavaScript renderer failed on;
    // the tab shows while the project renders JavaScript or the list has lines.
    QTreeWidget* renderFailed;
    QPushButton* renderFailedCopy;

    // Status bar of a running crawl.
    QFrame* Panel2;
    QLabel* startTime;
    QLabel* currentTime;
    QLabel* linksFound;
    QLabel* anime;
    QLabel* Label13;
    QLabel* linksFound1;

    QLabel* infoPanel;
    QLabel* welcomeText;               // in place of the tabs while no project is open
    QLabel* rateLabel;                 // pages per second and waiting URLs during a crawl
    QLabel* renderRateLabel;           // rendered pages per second while a run renders JavaScript
    QProgressBar* postprocessProgress; // beside "Checking Page i of N"
    QTimer* masterClock;
    QTimer* Timer1;

    // How long a message after an action stays in the status bar.
    static constexpr int kMessageMs = 5000;

public Q_SLOTS:
    void FormCreate();
    void FormShow();
    void FormClose();
    void tbExitClick();
    void tbManageClick();
    void ToolButton1Click();
    void ToolButton2Click();
    void tbSystemClick();
    void threadsPerSiteChange();
    void delayChange();
    void debugChange();
    void MenuItem4Click();
    void Timer1Timer();
    void masterClockTimer();

    // Project list and opening.
    void populateMenu();
    void textURLChange();
    void loadProjects();
    void Button1MouseDown(Qt::MouseButton button);
    void Button3Click(); // Clear Disk Cache

    // Crawling.
    void tbGenerateClick();
    // What Run hands the crawl: the open project's options and the settings.
    RunInputs runInputs() const;
    void ToolButton3Click();
    void fixWaitingListClick();
    void postprocessorBtnClick();

    // Project archives.
    void MenuItem2Click(); // Export Project (including Cache)
    void MenuItem1Click(); // Clear Cache and Export
    void MenuItem3Click(); // Import Project

    // Tools.
    void postprocessorBtn1Click(); // View "robots.txt"
    void updateCheck();
    void MenuItem5Click(); // Get Help
    void MenuItem7Click(); // Check for updates
    void MenuItem6Click(); // About

    // Export of the final sitemap.
    void Button11Click(); // Save XML Sitemap
    void Button15Click(); // Save as HTML
    // Shows "URL<TAB>status<TAB>referrer" lines in the Broken Links tab; the lines it shows.
    void setBrokenLinks(const QStringList& lines);
    QStringList brokenLinkLines() const;
    // Shows "URL<TAB>why" lines in the Render Failed tab; the lines it shows.
    void setRenderFailed(const QStringList& lines);
    QStringList renderFailedLines() const;
    // Shows the Render Failed tab while the project renders JavaScript or the list has lines.
    void showRenderFailedTab();
    void Button9Click();  // Save TXT Sitemap

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createToolBar();
    void createShortcuts();
    void fitToScreen();
    // The user guide installed with the program (or in the source tree); empty when missing.
    static QString userGuidePath();
    // Asks before an action deletes the results the window shows; true when there are none.
    bool confirmLosingResults(const QString& title);
    // "Saved sitemap.xml: 12 URLs" in the status bar for a few seconds.
    void showSaved(const QString& file, qsizetype count, const QString& what);
    void createProjectGroup();
    void createTabs();
    QWidget* createStatusLogTab();
    QWidget* createDebugTab();
    QWidget* createListTab(const QString& explanation, const QString& labelName,
                           UrlListView*& list, const QString& listName,
                           const QString& copyButton);
    QWidget* createExcludedTab();
    QWidget* createIssuesTab();
    QWidget* createFinalSitemapTab();
    QWidget* createSubTab(UrlListView*& list, const QString& listName,
                          const QString& barCaption, const QString& copyButton);
    void createStatusBar();
    void setStartState();
    // The lists a run fills (all but waitingLinks), emptied, and the cancelled notice hidden.
    void clearRunLists();
    void closeProject();
    void openProject();
    QPushButton* copyButton(const QString& name, UrlListView* list);

    // What the crawl shows.
    void resetLog(const QStringList& firstLines) override;
    void listAppended(RunList list, const QString& line) override;
    void listLineRemoved(RunList list, qsizetype index) override;
    void listReset(RunList list, const QStringList& lines) override;
    void clearResultLists() override;
    void showStartTime(const QString& text) override;
    void showCurrentTime(const QString& text) override;
    void showPageCount(qsizetype pages) override;
    void showRedirectCount(qsizetype redirects) override;
    void showAnimation(const QString& text) override;
    QString animation() const override;
    QString startTimeText() const override;
    QString currentTimeText() const override;
    QString pageCountText() const override;
    void setCrawling(bool crawling) override;
    void enableStop() override;
    void showCancelled() override;
    void showPostprocessProgress(qsizetype index, qsizetype count) override;
    void showResults(const PostProcessResult& result) override;
    void showChanges(const QStringList& lines) override;
    bool debugMode() const override;
    void runPostprocessor() override;
    void processEvents() override;
    void showRate(double pagesPerSecond, qsizetype waitingUrls) override;
    void showRenderRate(double pagesPerSecond) override;
    UrlListView* view(RunList list) const;
    // The lists the post-processor fills besides the final sitemap, each with the member of
    // its result that holds its lines.
    QList<std::pair<UrlListView*, QStringList PostProcessResult::*>> resultLists() const;
    QWidget* createBrokenLinksTab();
    QWidget* createRenderFailedTab();
    void exportProject(bool clearCacheFirst);
    // Asks before a sitemap without URLs is saved; true to go on; `consequence` (a sentence or empty) says what an
    // empty file of this kind means.
    bool confirmEmptySitemap(const QString& title, const QString& consequence);
    // After an import: the project selected in the project box, and offered to open.
    void offerImportedProject(const QString& site);

    Windows& windows_;
    std::unique_ptr<CrawlController> crawl_;
    bool shownOnce_ = false;
    bool closeProjectAfterRun_ = false;
    QThread* updateRequest_ = nullptr; // the update check under way
    bool closing_ = false;
    bool closeConfirmed_ = false; // the user agreed to stop a running crawl and close
};

} // namespace veltrane
