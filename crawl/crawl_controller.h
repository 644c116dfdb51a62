#pragma once

#include "crawl/url_list.h"
#include "output/post_processor.h"
#include "projects/project_store.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace veltrane {

class ProjectFolder;
class RenderClient;
class TScanThread;

namespace engine {
class Frontier;
}

// The lists a run keeps.
enum class RunList { ProcessedLinks, WaitingLinks, Redirects };

// What a crawl shows. The main window implements it; so does the command line.
class CrawlView {
public:
    virtual ~CrawlView() = default;

    // One status log line; the window lets pending events run inside it.
    virtual void addLog(const QString& text) = 0;
    // Clears the status log and writes its two first lines without the event processing.
    virtual void resetLog(const QStringList& firstLines) = 0;
    virtual void listAppended(RunList list, const QString& line) = 0;
    virtual void listLineRemoved(RunList list, qsizetype index) = 0;
    virtual void listReset(RunList list, const QStringList& lines) = 0;
    // Clears the result lists of the last run and hides the cancelled notice (Run, step 7).
    virtual void clearResultLists() = 0;

    virtual void showStartTime(const QString& text) = 0;
    virtual void showCurrentTime(const QString& text) = 0;
    virtual void showPageCount(qsizetype pages) = 0;
    virtual void showRedirectCount(qsizetype redirects) = 0;
    virtual void showAnimation(const QString& text) = 0;
    virtual QString animation() const = 0;
    virtual QString startTimeText() const = 0;
    virtual QString currentTimeText() const = 0;
    virtual QString pageCountText() const = 0;

    // Controls while a crawl runs (true) and after it (false).
    virtual void setCrawling(bool crawling) = 0;
    // The spiders are started: Stop may be used.
    virtual void enableStop() = 0;
    virtual void showCancelled() = 0;
    virtual bool debugMode() const = 0;
    // Runs the post-processor and returns when it is done.
    virtual void runPostprocessor() = 0;
    // Each tick of a crawl: pages per second over the last few seconds and the URLs the
    // engines hold waiting. Nothing by default.
    virtual void showRate(double /*pagesPerSecond*/, qsizetype /*waitingUrls*/) {}
    // Each tick of a crawl that renders JavaScript: pages rendered per second over the last
    // few seconds; a negative rate when the run does not render (the note is hidden).
    virtual void showRenderRate(double /*pagesPerSecond*/) {}
    // Before each page of the post-processor; lets pending events run (Stop among them).
    virtual void showPostprocessProgress(qsizetype index, qsizetype count) = 0;
    // The lists the post-processor filled; its final list is appended to the shown one.
    virtual void showResults(const PostProcessResult& result) = 0;
    // What changed since the last run, as the lines of changes.txt. Nothing by default.
    virtual void showChanges(const QStringList& /*lines*/) {}
    virtual void processEvents() = 0;
    // After each page report: a window lets its pending events in (it paints, it takes a
    // Stop); a view without a window has nothing to serve there.
    virtual void processEventsAfterReport() { processEvents(); }
};

// What Run reads from the open project and the settings.
struct RunInputs {
    QString projectUrl;      // the project box's text
    QString projectPathText; // the project path box's text
    QString rootDataFolder;
    QString openSite; // the site recorded when the project was opened
    int threads = 1;
    int delayMs = 1000;
    int timeoutSeconds = 180;
    QString userAgent;
    QStringList startPages;
    QStringList excludePatterns;
    QStringList mustFollowPatterns;
    // The project's page limit: the run stops once processedLinks holds more lines than this.
    int pageLimit = 50000;
    // The engines fetch at most this many pages: one short of the page limit.
    int windDownCount = 49999;
    // Sets the page limit and the wind-down count that goes with it.
    void setPageLimit(int limit);
    bool honourCrawlDelay = true;
    // A kept disk cache is checked with the server page by page.
    bool revalidate = true;
    // Pages are built by the JavaScript renderer before their links are read.
    bool renderJavaScript = false;
    int renderTimeoutSeconds = 10;
    int renderPages = 4;
    // The renderer program; empty: RenderClient::findProgram().
    QString renderProgram;
};

// A crawl run: Run, the entry-point test, the scan threads and the supervision tick. Lives on
// the user-interface thread and uses no widget.
class CrawlController : public QObject {
    Q_OBJECT
public:
    explicit CrawlController(CrawlView& view, QObject* parent = nullptr);
    ~CrawlController() override;

    UrlList& list(RunList which);
    const UrlList& processedLinks() const { return processedLinks_; }
    const UrlList& waitingLinks() const { return waitingLinks_; }
    const UrlList& redirects() const { return redirects_; }
    // Replaces a list (project opening, cache clearing, the options dialog).
    void setLines(RunList which, const QStringList& lines);

    QTimer* masterClock() { return &masterClock_; }

    // Run. Returns false when nothing was started: a run is under way already (a second press
    // before the first one disabled the button), or the project folder does not exist.
    bool run(const RunInputs& inputs);
    // The entry-point test of the waiting links. The links it adds pass the patterns.
    void fixWaitingList(const QStringList& excludePatterns,
                        const QStringList& mustFollowPatterns = {});
    // The supervision tick.
    void tick();
    // The stop routine (the Stop button; also the tick's time-out and limit).
    void stop();
    // The window closes: stop everything and wait for every thread. Never call it while
    // inHandler(): a spider may be waiting for that very handler.
    void shutDown();
    // Asks everything under way to end soon without waiting for anything: spiders stop, the
    // entry-point test abandons its request, Run starts no more spiders and ends its pause,
    // post-processing is cancelled. Safe anywhere, inside a handler too.
    void requestAbort();
    // A handler of the crawl (a report, Run, the tick, Stop, post-processing) is on the stack.
    bool inHandler() const { return handlerDepth_ > 0; }

    // "Clear Disk Cache": removes the run folders of the project, empties the run's lists and
    // the result lists, and says so in the log.
    void clearDiskCache(const ProjectFolder& folder);

    // The post-processor over processedLinks and the project's page store: the lists go to
    // the view, and with `finalBefore` (what the final list held already) into _LASTRUN.
    // Returns the reason when _LASTRUN could not be written, else an empty text.
    QString postprocess(const ProjectFolder& folder, QStringList finalBefore);
    // The URLs that failed in the last run, "URL<TAB>status<TAB>referrer" each, in the order
    // they failed (each once: see Frontier::addBrokenLink).
    QStringList brokenLinkLines() const;
    // The pages the JavaScript renderer failed on in the last run, "URL<TAB>reason" each.
    QStringList renderFailedLines() const;
    // Why the run found a URL unfit for a sitemap (broken, a redirect, refused by robots.txt),
    // for the post-processor's orphan pass; empty when it got a page or never asked.
    static QString crawlVerdictOf(const engine::Frontier& frontier, const QString& url);
    // The run ended cancelled (Stop was clicked more often than the supervisor stopped).
    bool cancelled() const { return stopClicks_ > 0 || cancelPostprocessing_; }
    // Pages of the last run that could not be stored (each ended its spider): they are missing
    // from its lists.
    int storeFailures() const { return storeFailures_; }

    // The report handlers, on the user-interface thread.
    void spiderPageCrawled(const QString& url, bool redirected);
    void spiderTerminated(TScanThread* spider);
    void addToProcessed(const QString& url);
    void addToWaiting(const QString& url);

    // State of the Overview, readable for tests and the window.
    int runningSpiders() const { return runningSpiders_; }
    bool busy() const { return busy_; }
    void setBusy(bool busy) { busy_ = busy; }
    bool postprocessing() const { return postprocessing_; }
    void setPostprocessing(bool on) { postprocessing_ = on; }
    bool cancelPostprocessing() const { return cancelPostprocessing_; }
    QDateTime crawlStartTime() const { return crawlStartTime_; }
    int idleSeconds() const { return idleSeconds_; }
    void setIdleSeconds(int s) { idleSeconds_ = s; }
    bool limitReached() const { return limitReached_; }
    int stopClicks() const { return stopClicks_; }
    bool spidersDone() const { return spidersDone_; }
    bool crawling() const { return crawling_; }
    const std::vector<std::unique_ptr<TScanThread>>& spiders() const { return spiders_; }
    // The work the engines of this run share (null before the first Run).
    const std::shared_ptr<engine::Frontier>& frontier() const { return frontier_; }

    // Time the user-interface thread spent handling page reports, for the benchmarks.
    qint64 reportNanoseconds() const { return reportNanos_; }
    qint64 reportCount() const { return reports_; }

    static constexpr int kUrlLimit = 50000;
    static constexpr qint64 kSizeLimitBytes = 50LL * 1024 * 1024;
    // Whether a run with this page limit is over its limit with `lines` URLs in processedLinks
    // of `textBytes` bytes. Up to the default limit the whole list must fit one sitemap file
    // (50 MB); above it the sitemap is saved in parts, each kept under 50 MB on its own.
    static bool overLimit(int pageLimit, qsizetype lines, qint64 textBytes);
    // The two status log lines that say the run stopped at its page limit.
    static QStringList limitLines(int pageLimit);
    static constexpr int kMaxEntryRedirects = 10;

private:
    void endRun();
    void logSummary();
    // Once the engines have fetched as many pages as the run allows and more is waiting: the
    // limit lines, and nothing more is started.
    void checkPageLimit();
    void logLimitReached(bool bySize = false);
    void freeSpiders();
    // The engines' lines for the status log (a server asked to slow down, a crawl delay).
    void showNotices();
    // Compares the run just saved with the one before it: the log's summary line,
    // _LASTRUN/changes.txt and the view.
    void showChanges(const ProjectFolder& folder, const LastRun& run);
    // Steps 7 and 8 of the tick: notices the end of the crawl, restarts finished spiders.
    void bookkeeping();
    void settle();
    void freeSpider(std::size_t i);
    void pause(int milliseconds);
    void appendTo(RunList which, const QString& line);
    void removeFrom(RunList which, qsizetype index);
    void dropFinishedWaitingLinks();
    // No waiting link but blank lines (the whole text blank after trimming).
    bool waitingLinksBlank() const;
    void abortRun();
    // Starts the run's renderer when the project asks for one; says in the log when it cannot.
    void startRenderer(const RunInputs& inputs);
    void showRenderNotices();

    CrawlView& view_;
    QTimer masterClock_;
    UrlList processedLinks_;
    UrlList waitingLinks_;
    UrlList redirects_;
    std::vector<std::unique_ptr<TScanThread>> spiders_;
    std::vector<bool> terminationHandled_;
    std::shared_ptr<engine::Frontier> frontier_;
    std::shared_ptr<RenderClient> renderer_;
    std::vector<qint64> recentRenderCounts_; // pages rendered at the last few ticks
    // The cache folder the entry-point test stores its answers in, so the spiders need not ask
    // the site for those pages again.
    QString entryTestCacheDir_;
    std::atomic_bool runAbort_{false};
    QEventLoop* pauseLoop_ = nullptr; // Run's one-second pause while it lasts
    int handlerDepth_ = 0;
    RunInputs inputs_;
    // Each entry point that failed in the entry-point test, with the reason.
    QStringList entryFailures_;
    // The lists of the run before this one, read before anything replaces them.
    std::optional<LastRun> previousRun_;
    bool endingRun_ = false; // endRun is under way or done: the end of a run executes once
    bool endOfRunPostprocessing_ = false; // the post-processing endRun asks for is under way
    // The post-processor runs on a worker thread: Stop sets this for it.
    std::atomic_bool cancelWorker_{false};

    int runningSpiders_ = 0;
    bool busy_ = false;
    bool postprocessing_ = false;
    bool cancelPostprocessing_ = false;
    QDateTime crawlStartTime_;
    int idleSeconds_ = 0;
    bool limitReached_ = false;
    int storeFailures_ = 0;
    int stopClicks_ = 0;
    bool spidersDone_ = false;
    bool crawling_ = false;
    std::vector<qsizetype> recentPageCounts_; // processedLinks at the last few ticks
    qint64 reportNanos_ = 0;
    qint64 reports_ = 0;
};

// A time of day in the user's long time format (without a time zone).
QString longTimeText(const QTime& time);

} // namespace veltrane
