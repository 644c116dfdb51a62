#include "crawl/crawl_controller.h"

#include "crawl/page_meta_log.h"
#include "crawl/render_client.h"
#include "crawl/thread.h"
#include "engine/frontier.h"
#include "engine/spider.h"
#include "engine/url.h"
#include "output/run_changes.h"
#include "projects/line_file.h"
#include "projects/project_store.h"
#include "projects/responsive.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocale>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

const QString kRule = QString(73, u'-');

const QStringList kAnimation = {u" #     "_s, u" ##    "_s, u" ###   "_s, u" ####  "_s,
                                u" ##### "_s};

// Counts the crawl's handlers on the stack: they let events run, and whatever runs inside them
// must not wait for a spider, which may be waiting for one of them.
struct HandlerScope {
    explicit HandlerScope(int& depth) : depth_(depth) { ++depth_; }
    ~HandlerScope() { --depth_; }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
    int& depth_;
};

} // namespace

void RunInputs::setPageLimit(int limit) {
    pageLimit = limit;
    windDownCount = std::max(limit - 1, 1);
}

QString longTimeText(const QTime& time) {
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    // The long format of many locales ends in the time zone; a log line does not need it.
    format.remove(u't');
    return QLocale::system().toString(time, format.trimmed());
}

CrawlController::CrawlController(CrawlView& view, QObject* parent)
    : QObject(parent), view_(view) {
    masterClock_.setInterval(1000);
    connect(&masterClock_, &QTimer::timeout, this, &CrawlController::tick);
}

CrawlController::~CrawlController() { shutDown(); }

UrlList& CrawlController::list(RunList which) {
    switch (which) {
    case RunList::ProcessedLinks:
        return processedLinks_;
    case RunList::WaitingLinks:
        return waitingLinks_;
    case RunList::Redirects:
        break;
    }
    return redirects_;
}

void CrawlController::setLines(RunList which, const QStringList& lines) {
    list(which).setLines(lines);
    view_.listReset(which, lines);
}

void CrawlController::appendTo(RunList which, const QString& line) {
    list(which).append(line);
    view_.listAppended(which, line);
}

void CrawlController::removeFrom(RunList which, qsizetype index) {
    list(which).removeAt(index);
    view_.listLineRemoved(which, index);
}

void CrawlController::pause(int milliseconds) {
    if (milliseconds > 0)
        QThread::msleep(static_cast<unsigned long>(milliseconds));
}

void CrawlController::addToProcessed(const QString& url) {
    if (!processedLinks_.contains(url))
        appendTo(RunList::ProcessedLinks, url);
}

void CrawlController::addToWaiting(const QString& url) {
    if (!waitingLinks_.contains(url) && !processedLinks_.contains(url))
        appendTo(RunList::WaitingLinks, url);
}

void CrawlController::spiderPageCrawled(const QString& url, bool redirected) {
    const HandlerScope scope(handlerDepth_);
    QElapsedTimer handling;
    handling.start();
    idleSeconds_ = 0;
    if (redirected) {
        if (view_.debugMode()) {
            if (!redirects_.contains(url))
                appendTo(RunList::Redirects, url);
            view_.showRedirectCount(redirects_.size());
        }
    } else {
        addToProcessed(url);
        view_.showPageCount(processedLinks_.size());
    }
    const qsizetype waiting = waitingLinks_.indexOf(url);
    if (waiting >= 0)
        removeFrom(RunList::WaitingLinks, waiting);
    reportNanos_ += handling.nsecsElapsed(); // without the event processing below
    ++reports_;
    view_.processEventsAfterReport();
}

void CrawlController::spiderTerminated(TScanThread* spider) {
    const HandlerScope scope(handlerDepth_);
    for (std::size_t i = 0; i < spiders_.size(); ++i)
        if (spiders_[i].get() == spider)
            terminationHandled_[i] = true;
    --runningSpiders_;
    view_.addLog(u"Terminating Spider.. "_s + QString::number(runningSpiders_));
    view_.processEvents();
    // The last spider is done: look at once whether the run is over (or a waiting link needs a
    // spider) instead of leaving the user waiting up to two ticks. Queued, so it never runs
    // inside this handler. Run's pause gives the spiders time to get going; once every one is
    // done there is nothing left to wait for.
    if (runningSpiders_ <= 0) {
        if (pauseLoop_)
            pauseLoop_->quit();
        QMetaObject::invokeMethod(this, &CrawlController::settle, Qt::QueuedConnection);
    }
}

void CrawlController::settle() {
    const HandlerScope scope(handlerDepth_);
    // Only while the supervision runs (not during Run's own pause, not twice) and never nested
    // in other bookkeeping.
    if (!crawling_ || !masterClock_.isActive() || busy_ || postprocessing_ || spidersDone_)
        return;
    bookkeeping();
    if (spidersDone_)
        endRun();
}

bool CrawlController::run(const RunInputs& inputs) {
    // Two presses in one turn of the event loop: the second arrives inside the first one's log
    // lines, before anything is disabled. One run at a time.
    if (crawling_)
        return false;
    crawling_ = true;
    const HandlerScope scope(handlerDepth_);
    freeSpiders(); // what a run cut short by a close left (it waits while serving reports)
    inputs_ = inputs;
    entryFailures_.clear();
    endingRun_ = false;
    cancelWorker_ = false;
    runAbort_ = false;
    recentPageCounts_.clear();
    stopClicks_ = 0;
    idleSeconds_ = 0;
    limitReached_ = false;
    storeFailures_ = 0;
    cancelPostprocessing_ = false;
    postprocessing_ = false;
    crawlStartTime_ = QDateTime::currentDateTime();
    const QString start = longTimeText(crawlStartTime_.time());

    view_.resetLog({u"Project: "_s + inputs.projectUrl, u"Folder:  "_s + inputs.projectPathText});
    view_.addLog(QString());
    view_.addLog(u">>> "_s + start + u" >>> Crawl Started"_s);
    view_.addLog(QString());

    busy_ = true;
    view_.showStartTime(start);
    view_.showCurrentTime(start);
    view_.showPageCount(0);
    view_.showRedirectCount(0);

    const ProjectFolder folder(projectFolderPath(inputs.rootDataFolder, inputs.openSite));
    if (!folder.exists()) {
        view_.addLog(u"Non-existing project folder: "_s + inputs.projectPathText);
        busy_ = false;
        crawling_ = false;
        return false;
    }

    // What the last run found, for the changes since then; the cache check below may clear it.
    previousRun_ = folder.readLastRun(true);
    spidersDone_ = false;
    masterClock_.stop();
    const QString now = longTimeText(QTime::currentTime());
    view_.showCurrentTime(now);
    view_.showStartTime(now);

    setLines(RunList::ProcessedLinks, {});
    setLines(RunList::Redirects, {});
    view_.clearResultLists();
    view_.setCrawling(true);

    // Disk cache check.
    const bool keptCache = folder.cacheState() == CacheState::Usable;
    if (keptCache) {
        view_.addLog(u">>> Disk Cache Found. This RUN will use the cached files. "_s);
        view_.addLog(u">>> For fresh scan -- stop now and clear the cache."_s);
        view_.addLog(QString());
    } else if (folder.cacheState() == CacheState::Unusable ||
               QFileInfo(folder.lastRunDir()).isDir()) {
        view_.addLog(u">>> Unusable Cache Found."_s);
        clearDiskCache(folder);
    }

    // The waiting list: the start pages, then the entry URL.
    setLines(RunList::WaitingLinks, inputs.startPages);
    QString entry = inputs.projectUrl;
    const bool schemeGiven = entry.startsWith(u"https://") || entry.startsWith(u"http://");
    if (!schemeGiven)
        entry = u"https://"_s + entry;
    if (waitingLinks_.lines().join(u'\n').trimmed().isEmpty()) {
        if (!schemeGiven) {
            view_.addLog(
                u">>> No protocol means \"https://\" (because this spider is SEO aware) so we gonna scan: "_s +
                entry);
            view_.addLog(QString());
        }
        addToWaiting(entry);
        view_.processEvents();
        QString shortened = entry;
        while (shortened.endsWith(u'/'))
            shortened.chop(1);
        if (shortened != entry)
            addToWaiting(shortened);
    } else {
        addToWaiting(entry);
    }

    // The spiders' shared cache folder; without it they run without a cache. The entry-point
    // test stores what it fetches there (without reading it), so the first spider finds the
    // entry page in the cache instead of asking the site again.
    QDir().mkpath(folder.cacheDir());
    const bool cacheAvailable = QFileInfo(folder.cacheDir()).isDir();
    // One frontier for the run: every spider's engine takes its URLs from it, so each URL is
    // requested once, and robots.txt once.
    frontier_ = std::make_shared<engine::Frontier>(inputs.windDownCount);
    entryTestCacheDir_ = cacheAvailable ? folder.cacheDir() : QString();

    fixWaitingList(inputs.excludePatterns, inputs.mustFollowPatterns);
    entryTestCacheDir_.clear();
    renderer_.reset();
    recentRenderCounts_.clear();
    if (inputs.renderJavaScript && !runAbort_)
        startRenderer(inputs);
    // Stopped (or the window closed) while the entry points were tested: no spider starts, and
    // the run ends at once as cancelled with what it has.
    const int threads = runAbort_ ? 0 : inputs.threads;

    const QString firstWaiting = waitingLinks_.isEmpty() ? QString() : waitingLinks_.at(0);
    const bool sharing = waitingLinks_.size() < threads;

    runningSpiders_ = 0;
    terminationHandled_.assign(static_cast<std::size_t>(threads), false);
    // A store run again and again (a site that never answers "not modified" has every page
    // stored anew each time) gathers dead records and logs: rewritten into one first, while no
    // thread of this run writes, off the window's thread.
    if (keptCache && !runAbort_) {
        QString error;
        if (!runResponsive([dir = folder.dataDir(), &error] { return PageMetaLog::compact(dir, &error); }))
            view_.addLog(u"Could not rewrite the page records, the run goes on: "_s + error);
    }
    // What the page store held before this run, shared by every thread; its logs are read at
    // the first look-up (what this run has added by then is read too, and does no harm).
    const auto earlierPages = std::make_shared<const PageStore::Reader>(folder.dataDir());
    for (int i = 0; i < threads && !runAbort_; ++i) {
        QString startUrl;
        if (!waitingLinks_.isEmpty() && !waitingLinks_.at(0).trimmed().isEmpty()) {
            startUrl = waitingLinks_.at(0);
            removeFrom(RunList::WaitingLinks, 0);
        }
        busy_ = true;
        auto spider = std::make_unique<TScanThread>(this);
        TScanThread* raw = spider.get();
        raw->cacheDir = folder.cacheDir();
        raw->useCache = cacheAvailable;
        raw->cacheFromEarlierRuns = keptCache;
        raw->dataDir = folder.dataDir();
        raw->earlierPages = earlierPages;
        raw->avoidPatterns = inputs.excludePatterns;
        raw->mustMatchPatterns = inputs.mustFollowPatterns;
        raw->frontier = frontier_;
        raw->renderer = renderer_;
        raw->onRenderFailed = [this](const QString& url, const QString& why) {
            view_.addLog(u">>> Rendering failed ("_s + why + u"), links read from the served HTML: "_s + url);
        };
        raw->onPage = [this](const QString& url, bool redirected) {
            spiderPageCrawled(url, redirected);
        };
        raw->onStoreError = [this](const QString& error) {
            ++storeFailures_;
            view_.addLog(u">>> Could not store a page, this spider stops: "_s + error);
        };
        connect(raw, &QThread::finished, this, [this, raw] { spiderTerminated(raw); },
                Qt::QueuedConnection);
        raw->delayMs = inputs.delayMs;
        raw->windDownCount = inputs.windDownCount;
        raw->honourCrawlDelay = inputs.honourCrawlDelay;
        raw->revalidate = inputs.revalidate;
        raw->userAgent = inputs.userAgent;
        if (startUrl.isEmpty() && sharing)
            startUrl = firstWaiting;
        raw->startUrl = startUrl;
        spiders_.push_back(std::move(spider));

        view_.addLog(u"Starting Spider "_s + QString::number(i) + u": "_s + startUrl);
        ++runningSpiders_;
        view_.processEvents();
        raw->startCrawl();
    }

    busy_ = false;
    view_.processEvents();
    // Give the spiders a second to get going. The pause is an event loop, not a sleep: the
    // spiders' reports are served the moment they come, and the window paints meanwhile.
    if (!runAbort_) {
        QEventLoop pauseLoop;
        QTimer::singleShot(1000, &pauseLoop, &QEventLoop::quit);
        pauseLoop_ = &pauseLoop;
        pauseLoop.exec();
        pauseLoop_ = nullptr;
    }
    // A run can have ended already inside the pause (every spider done, a tick let in by a
    // handler): nothing is left to supervise.
    if (endingRun_)
        return true;
    masterClock_.start(1000);
    view_.enableStop();
    // Spiders that were done within the pause: the end of the run need not wait for ticks.
    if (runningSpiders_ <= 0)
        QMetaObject::invokeMethod(this, &CrawlController::settle, Qt::QueuedConnection);
    return true;
}

void CrawlController::fixWaitingList(const QStringList& excludePatterns,
                                     const QStringList& mustFollowPatterns) {
    bool found = false;
    view_.addLog(u">>> Testing Entry-Points:"_s);
    qsizetype k = waitingLinks_.size();
    int replacements = 0; // redirect replacements of the line at k
    while (k > 0) {
        --k;
        const QString u = waitingLinks_.at(k);
        struct Outcome {
            bool fetched = false;
            bool redirected = false;
            QString final;
            QStringList found;
            QString failure;
        };
        // The fetch runs off the user-interface thread so the window keeps painting.
        const Outcome outcome = runResponsive([&] {
            Outcome o;
            engine::Spider spider;
            // The run's user agent: the site sees one crawler, and the robots.txt rules this
            // test hands to the run are read for it.
            spider.setUserAgent(inputs_.userAgent.toStdString());
            spider.setCancelFlag(&runAbort_); // Stop or closing abandons a request under way
            spider.setHonourCrawlDelay(inputs_.honourCrawlDelay);
            spider.initialize(u.toStdString());
            for (const QString& p : excludePatterns)
                spider.addAvoidPattern(p.toStdString());
            for (const QString& p : mustFollowPatterns)
                spider.addMustMatchPattern(p.toStdString());
            if (!entryTestCacheDir_.isEmpty()) {
                spider.setCacheDir(entryTestCacheDir_.toStdString());
                spider.setFetchFromCache(false);
                spider.setUpdateCache(true);
            }
            o.fetched = spider.crawlNext();
            if (frontier_)
                frontier_->adoptFrom(*spider.frontier());
            if (!o.fetched) {
                o.failure = QString::fromStdString(spider.lastFailure());
                return o;
            }
            o.redirected = spider.wasRedirected();
            if (o.redirected) {
                o.final = QString::fromStdString(spider.finalRedirectUrl());
            } else {
                // No more seeds than the run may fetch pages.
                const int n = std::min(spider.numUnspidered(), std::max(inputs_.windDownCount, 1));
                for (int j = 0; j < n; ++j)
                    o.found.append(QString::fromStdString(spider.unspideredUrl(j)));
            }
            return o;
        });

        // A stop while the request ran (it empties the list) ends the test here.
        if (runAbort_ || k >= waitingLinks_.size() || waitingLinks_.at(k) != u)
            break;
        if (!outcome.fetched) {
            view_.addLog(u">>> "_s + u + u" failed (removed from seed)."_s);
            if (!outcome.failure.isEmpty())
                view_.addLog(u">>>     "_s + outcome.failure);
            entryFailures_.append(u + (outcome.failure.isEmpty() ? QString()
                                                                 : u": "_s + outcome.failure));
            removeFrom(RunList::WaitingLinks, k);
            replacements = 0;
        } else if (outcome.redirected) {
            view_.addLog(u">>> "_s + u + u" redirects to "_s + outcome.final);
            if (++replacements > kMaxEntryRedirects) {
                // A chain that never settles would keep the test going for ever.
                view_.addLog(u">>> "_s + u +
                             u" keeps redirecting (removed from seed after "_s +
                             QString::number(kMaxEntryRedirects) + u" redirects)."_s);
                removeFrom(RunList::WaitingLinks, k);
                replacements = 0;
            } else {
                waitingLinks_.replace(k, outcome.final);
                view_.listReset(RunList::WaitingLinks, waitingLinks_.lines());
                ++k;
            }
        } else {
            replacements = 0;
            for (qsizetype j = outcome.found.size() - 1; j >= 0; --j) {
                addToWaiting(outcome.found[j]);
                view_.addLog(u">>> Added to seed (\"waiting\") list: "_s + outcome.found[j]);
                found = true;
            }
        }
        if (found)
            break;
    }
    view_.addLog(found ? u">>> Some good entry points found, starting scan now..."_s
                       : u">>> Bad entry points (no links found). Crawling anyway..."_s);
    view_.addLog(QString());
}

void CrawlController::tick() {
    const HandlerScope scope(handlerDepth_);
    view_.showAnimation(view_.animation()); // shows the label, which the end of a run hides
    if (postprocessing_)
        return;
    const qsizetype frame = kAnimation.indexOf(view_.animation());
    view_.showAnimation(kAnimation[(frame + 1) % kAnimation.size()]);
    view_.showCurrentTime(longTimeText(QTime::currentTime()));
    ++idleSeconds_;
    // The rate over the last five ticks, and the URLs the engines still hold.
    recentPageCounts_.push_back(processedLinks_.size());
    if (recentPageCounts_.size() > 6)
        recentPageCounts_.erase(recentPageCounts_.begin());
    const double rate = recentPageCounts_.size() < 2
                            ? 0.0
                            : double(recentPageCounts_.back() - recentPageCounts_.front()) /
                                  double(recentPageCounts_.size() - 1);
    view_.showRate(rate, frontier_ ? qsizetype(frontier_->waiting()) : 0);
    showNotices();
    if (renderer_) {
        recentRenderCounts_.push_back(renderer_->renderedCount());
        if (recentRenderCounts_.size() > 6)
            recentRenderCounts_.erase(recentRenderCounts_.begin());
        view_.showRenderRate(recentRenderCounts_.size() < 2
                                 ? 0.0
                                 : double(recentRenderCounts_.back() - recentRenderCounts_.front()) /
                                       double(recentRenderCounts_.size() - 1));
        showRenderNotices();
    }

    if (idleSeconds_ >= inputs_.timeoutSeconds) {
        busy_ = true;
        view_.addLog(QString());
        view_.addLog(u">>> Timeout. No new pages found in more than "_s +
                     QString::number(idleSeconds_) + u" seconds so we"_s);
        view_.addLog(u">>> assume there is nothing more to crawl... "_s);
        view_.addLog(QString());
        --stopClicks_;
        setLines(RunList::WaitingLinks, {});
        stop();
        idleSeconds_ = 0;
        return;
    }

    if (!limitReached_ &&
        overLimit(inputs_.pageLimit, processedLinks_.size(), processedLinks_.textBytes())) {
        busy_ = true;
        // Below the default limit the run may still stop for the size of one sitemap file.
        logLimitReached(processedLinks_.size() <= inputs_.pageLimit);
        --stopClicks_;
        setLines(RunList::WaitingLinks, {});
        stop();
        limitReached_ = true;
        return;
    }

    if (spidersDone_) {
        endRun();
        return;
    }
    if (busy_)
        return;

    bookkeeping();
}

void CrawlController::bookkeeping() {
    busy_ = true;
    dropFinishedWaitingLinks();
    checkPageLimit();
    int running = 0;
    for (const auto& s : spiders_)
        running += s && !s->stopped;
    if (running == 0 && waitingLinksBlank()) {
        // A spider whose routine has returned but whose termination is not yet handled is
        // still finishing; the run may end only once every termination has been seen.
        bool settled = true;
        for (std::size_t i = 0; i < spiders_.size(); ++i)
            settled &= !spiders_[i] || terminationHandled_[i] || !spiders_[i]->isRunning();
        if (settled) {
            spidersDone_ = true;
            busy_ = false;
            view_.processEvents();
            return;
        }
    }
    for (std::size_t i = 0; i < spiders_.size(); ++i) {
        TScanThread* s = spiders_[i].get();
        // A spider is restarted only after its previous routine, termination included, is over.
        if (s && s->stopped && !s->isRunning() && terminationHandled_[i] &&
            !waitingLinks_.isEmpty() && !waitingLinks_.at(0).trimmed().isEmpty()) {
            const QString url = waitingLinks_.at(0);
            removeFrom(RunList::WaitingLinks, 0);
            s->startUrl = url;
            terminationHandled_[i] = false;
            ++runningSpiders_;
            s->startCrawl();
            pause(10);
            view_.addLog(u"Restarting Spider "_s + QString::number(i) + u": "_s + url);
            view_.processEvents();
        }
        pause(1);
    }
    busy_ = false;
}

void CrawlController::dropFinishedWaitingLinks() {
    // A waiting link the run has already fetched, failed or refused would only restart a spider
    // that has nothing to do: it goes without a restart. Only the links a restart would take
    // next are looked at, and only when a spider is free, so a tick costs nothing per waiting
    // link while the spiders work.
    if (!frontier_)
        return;
    bool free = false;
    for (const auto& s : spiders_)
        free |= s && s->stopped;
    if (!free && !spiders_.empty())
        return;
    while (!waitingLinks_.isEmpty()) {
        const QString line = waitingLinks_.at(0).trimmed();
        if (line.isEmpty() || !frontier_->done(engine::canonicalUrl(line.toStdString())))
            break;
        removeFrom(RunList::WaitingLinks, 0);
    }
}

bool CrawlController::waitingLinksBlank() const {
    for (const QString& line : waitingLinks_.lines())
        if (!line.trimmed().isEmpty())
            return false;
    return true;
}

void CrawlController::freeSpider(std::size_t i) {
    TScanThread* s = spiders_[i].get();
    if (!s)
        return;
    s->requestStop();
    // Keep serving the spider's blocking reports while waiting, or the two would wait for
    // each other.
    while (!s->wait(QDeadlineTimer(10)))
        view_.processEvents();
    view_.processEvents(); // its termination handler
    spiders_[i].reset();
}

void CrawlController::checkPageLimit() {
    if (limitReached_ || !frontier_ || !frontier_->atPageLimit())
        return;
    if (!frontier_->woundDown() && waitingLinksBlank())
        return; // the site had exactly as many pages as allowed: nothing was left out
    logLimitReached();
    // The seeds left would only restart spiders that may fetch nothing more.
    setLines(RunList::WaitingLinks, {});
    limitReached_ = true;
}

void CrawlController::logLimitReached(bool bySize) {
    view_.addLog(QString());
    for (const QString& line : limitLines(bySize ? kUrlLimit : inputs_.pageLimit))
        view_.addLog(line);
    view_.addLog(QString());
}

bool CrawlController::overLimit(int pageLimit, qsizetype lines, qint64 textBytes) {
    return lines > pageLimit || (pageLimit <= kUrlLimit && textBytes > kSizeLimitBytes);
}

QStringList CrawlController::limitLines(int pageLimit) {
    if (pageLimit == kUrlLimit)
        return {u">>> Max limit reached.  This version of the tool only supports sitemaps up to"_s,
                u">>> 50 000 links and under 50MB in filesize... "_s};
    // The number grouped by thousands with a blank, as the default line writes 50 000.
    QString number = QString::number(pageLimit);
    for (qsizetype i = number.size() - 3; i > 0; i -= 3)
        number.insert(i, u' ');
    return {u">>> Max limit reached.  This project's page limit (Project Options, \"Page limit\") is"_s,
            u">>> "_s + number + u" links... "_s};
}

void CrawlController::showNotices() {
    if (!frontier_)
        return;
    for (const std::string& line : frontier_->takeNotices())
        view_.addLog(QString::fromStdString(line));
}

void CrawlController::freeSpiders() {
    for (std::size_t i = 0; i < spiders_.size(); ++i)
        freeSpider(i);
    spiders_.clear();
}

void CrawlController::endRun() {
    // A tick or a settle falling due inside the last bookkeeping's log lines must not end the
    // run a second time (a doubled final list).
    if (endingRun_)
        return;
    endingRun_ = true;
    busy_ = true;
    masterClock_.stop();
    // Freeing a spider waits for its routine to return: no pause is needed between them.
    for (std::size_t i = 0; i < spiders_.size(); ++i) {
        freeSpider(i);
        view_.processEvents();
    }
    busy_ = false;
    if (renderer_) {
        showRenderNotices();
        // Its process ends with it; closing takes a moment, so off the window's thread.
        runResponsive([renderer = std::move(renderer_)]() mutable { renderer.reset(); });
        view_.showRenderRate(-1);
    }

    showNotices();
    logSummary();
    // The post-processing that ends the run may take what the spiders kept of the pages they
    // stored in place of reading them back (one asked for later reads the files).
    endOfRunPostprocessing_ = true;
    view_.runPostprocessor();
    endOfRunPostprocessing_ = false;

    crawling_ = false;
    view_.setCrawling(false);
}

void CrawlController::logSummary() {
    view_.addLog(kRule);
    const bool nothingFetched = processedLinks_.isEmpty() && frontier_ && frontier_->pagesFetched() == 0;
    if (stopClicks_ > 0) {
        view_.addLog(u"Spider Job CANCELLED: We downloaded what we could but the sitemap is by"_s);
        view_.addLog(u"no means complete. What you get is only based on what we crawled. We will"_s);
        view_.addLog(u"continue with postprocessing but results will be \"partial\" at best..."_s);
        view_.addLog(u"To cancel postprocessing, click the \"Stop\" button again."_s);
    } else if (nothingFetched) {
        // Not "all possible pages": say why there is nothing, so the user can act on it.
        view_.addLog(u"Spiders Job Done: NO PAGE COULD BE DOWNLOADED, so the sitemap is empty."_s);
        for (const QString& failure : entryFailures_)
            view_.addLog(u"  Entry point failed: "_s + failure);
        if (frontier_) {
            for (const auto& [url, reason] : frontier_->refusedSamples())
                view_.addLog(u"  Not fetched: "_s + QString::fromStdString(url) + u": "_s +
                             QString::fromStdString(reason));
            const std::size_t refused = frontier_->refusedCount();
            if (refused > engine::Frontier::kRefusedSamples)
                view_.addLog(u"  ... and "_s +
                             QString::number(refused - engine::Frontier::kRefusedSamples) +
                             u" more URLs refused by robots.txt."_s);
            const auto broken = frontier_->brokenLinks();
            for (std::size_t i = 0; i < broken.size() && i < engine::Frontier::kRefusedSamples; ++i)
                view_.addLog(u"  Broken: "_s + QString::fromStdString(broken[i].url) + u" ("_s +
                             QString::fromStdString(broken[i].status) + u')');
        }
        view_.addLog(u"Check the site's address (http:// or https://), its robots.txt for your"_s);
        view_.addLog(u"user agent, and the patterns in the \"Options\"."_s);
    } else if (limitReached_) {
        const qsizetype left = frontier_ ? qsizetype(frontier_->waiting()) : 0;
        view_.addLog(u"Spiders Job Done: PAGE LIMIT REACHED. The sitemap holds the pages crawled up"_s);
        view_.addLog(u"to the limit"_s + (left > 0 ? u"; "_s + QString::number(left) +
                                                         u" more URLs found were not downloaded."_s
                                                   : u"; more URLs found were not downloaded."_s));
    } else {
        view_.addLog(u"Spiders Job Done: All Possible Pages Downloaded... (See your robots.txt,"_s);
        view_.addLog(u"server-side redirects and restrictions, and the patterns in the \"Options\""_s);
        view_.addLog(u"if things are not what you expect)."_s);
    }
    view_.addLog(u"Start Time: "_s + view_.startTimeText() + u" | End Time: "_s +
                 view_.currentTimeText() + u" | Total: "_s + view_.pageCountText() +
                 u" links found"_s);
    view_.addLog(kRule);
    view_.addLog(QString());
}

QString CrawlController::crawlVerdictOf(const engine::Frontier& frontier, const QString& url) {
    const std::string canonical = engine::canonicalUrl(url.toStdString());
    const std::string status = frontier.brokenStatus(canonical);
    if (!status.empty())
        return u"broken ("_s + QString::fromStdString(status) + u')';
    switch (frontier.outcome(canonical)) {
    case engine::Frontier::Outcome::Redirect:
        return u"a redirect"_s;
    case engine::Frontier::Outcome::Refused:
        return u"refused by robots.txt"_s;
    case engine::Frontier::Outcome::Failed:
        return u"broken"_s;
    case engine::Frontier::Outcome::None:
    case engine::Frontier::Outcome::Page:
        break;
    }
    return {};
}

void CrawlController::stop() {
    const HandlerScope scope(handlerDepth_);
    ++stopClicks_;
    if (stopClicks_ > 0) {
        view_.addLog(QString());
        view_.addLog(u">>> "_s + longTimeText(QTime::currentTime()) + u" >>> Stop Button Clicked"_s);
        view_.addLog(QString());
        view_.showCancelled();
    }
    if (postprocessing_) {
        cancelPostprocessing_ = true;
        cancelWorker_ = true;
        return;
    }
    if (crawling_ && !masterClock_.isActive())
        abortRun(); // Run is still testing entry points or starting spiders
    setLines(RunList::WaitingLinks, {});
    busy_ = true;
    for (auto& s : spiders_) {
        if (!s)
            continue;
        s->requestStop();
        pause(10);
    }
    busy_ = false;
    view_.processEvents();
}

void CrawlController::abortRun() {
    runAbort_ = true;
    if (pauseLoop_)
        pauseLoop_->quit();
    for (auto& s : spiders_)
        if (s)
            s->requestStop();
}

void CrawlController::requestAbort() {
    abortRun();
    if (postprocessing_) {
        cancelPostprocessing_ = true;
        cancelWorker_ = true;
    }
}

void CrawlController::clearDiskCache(const ProjectFolder& folder) {
    folder.clearRunFolders();
    setLines(RunList::ProcessedLinks, {});
    setLines(RunList::Redirects, {});
    view_.clearResultLists();
    view_.addLog(QString());
    view_.addLog(u">>> Disk Cache Cleared. Spiders will have to re-crawl the site from scratch."_s);
    view_.addLog(QString());
}

QString CrawlController::postprocess(const ProjectFolder& folder, QStringList finalBefore) {
    const HandlerScope scope(handlerDepth_);
    postprocessing_ = true;
    const QString t1 = longTimeText(QTime::currentTime());
    view_.addLog(u"Starting Postprocessor..."_s);
    view_.addLog(u"In this step we remove URLs found by the spider from the final sitemap:"_s);
    view_.addLog(u"   1) Redirects and \"failed\" pages (non-html, like images etc.)"_s);
    view_.addLog(
        u"   2) Excluded by \"robots\" meta tag (\"noindex\" in \"robots\" or \"googlebot\" tag)"_s);
    view_.addLog(u"   3) Pages with \"canonical\" tag pointing to other (canonical) url"_s);

    // The pages are read on a worker thread, so the window stays responsive and Stop acts at
    // once however long a page takes; its log lines and progress are shown from here, in order.
    struct Progress {
        std::mutex mutex;
        QStringList lines;
        std::atomic<qsizetype> index{-1};
        std::atomic<qsizetype> count{0};
    };
    Progress progress;
    cancelWorker_ = cancelPostprocessing_;
    PostProcessor::Callbacks callbacks;
    callbacks.log = [&progress](const QString& line) {
        const std::lock_guard lock(progress.mutex);
        progress.lines.append(line);
    };
    callbacks.beforePage = [this, &progress](qsizetype i, qsizetype n) {
        progress.count = n;
        progress.index = i;
        return cancelWorker_.load();
    };
    callbacks.crawlVerdict = [frontier = frontier_](const QString& url) {
        return frontier ? crawlVerdictOf(*frontier, url) : QString();
    };
    if (endOfRunPostprocessing_ && frontier_)
        callbacks.storedVerdict = [frontier = frontier_](const QString& url) {
            std::optional<PageVerdict> v;
            const auto kept = frontier->storedVerdict(url.toStdString());
            if (!kept)
                return v;
            v.emplace();
            v->kind = kept->page ? PageVerdict::Kind::Read : PageVerdict::Kind::NonHtml;
            v->robotsNoindex = kept->robotsNoindex;
            v->googlebotNoindex = kept->googlebotNoindex;
            for (const std::string& target : kept->canonicals)
                v->canonicals.append(QString::fromStdString(target));
            return v;
        };
    const QStringList pages = processedLinks_.lines();
    const QString dataDir = folder.dataDir();
    auto work = std::async(std::launch::async,
                           [&] { return PostProcessor().run(pages, dataDir, callbacks); });
    const auto showLines = [&] {
        QStringList lines;
        {
            const std::lock_guard lock(progress.mutex);
            lines.swap(progress.lines);
        }
        for (const QString& line : lines)
            view_.addLog(line);
    };
    qsizetype shown = -1;
    while (work.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        showLines();
        const qsizetype index = progress.index;
        if (index >= 0 && index != shown && !cancelPostprocessing_) {
            shown = index;
            view_.showCurrentTime(longTimeText(QTime::currentTime()));
            view_.showPostprocessProgress(index, progress.count);
        } else {
            view_.processEvents();
        }
    }
    showLines();
    // A short run may be over before the first look: its last page still shows.
    if (progress.index >= 0 && progress.index != shown && !cancelPostprocessing_)
        view_.showPostprocessProgress(progress.index, progress.count);
    PostProcessResult r = work.get();
    r.brokenLinks = brokenLinkLines();
    r.renderFailed = renderFailedLines();
    view_.showResults(r);

    LastRun run;
    run.lists = {processedLinks_.lines(), redirects_.lines(), r.nonHTML, r.robotsNoindex,
                 r.googlebotNoindex, r.nonCanonical, r.canonicalRedirects, r.notFound,
                 r.orphanCanonical, r.missingCanonical, r.multipleCanonical};
    run.brokenLinks = r.brokenLinks;
    run.renderFailed = r.renderFailed;
    run.finalSitemap = finalBefore + r.finalSitemap;
    run.complete = stopClicks_ <= 0; // the cancelled notice shows exactly then
    QString error;
    if (!folder.writeLastRun(run, &error))
        view_.addLog(u">>> The lists of this run could not be saved: "_s + error);

    const QString t2 = longTimeText(QTime::currentTime());
    view_.addLog(kRule);
    view_.addLog(u"Postprocessing Done. See the results on the \"Final Sitemap\" Tab."_s);
    view_.addLog(u"Cleanup started at "_s + t1 + u" and ended at "_s + t2 + u"  "_s);
    view_.addLog(QString::number(r.removedCount()) +
                 u" URLs has been removed by postprocessing rules (see \"Excluded URLs)."_s);
    view_.addLog(QString::number(r.brokenLinks.size()) +
                 u" broken links found while crawling (see the \"Broken Links\" tab)."_s);
    if (!r.renderFailed.isEmpty())
        view_.addLog(QString::number(r.renderFailed.size()) +
                     u" pages could not be rendered; their served HTML was used "_s +
                     u"(see the \"Render Failed\" tab)."_s);
    showChanges(folder, run);
    view_.addLog(kRule);
    const qint64 elapsed = crawlStartTime_.secsTo(QDateTime::currentDateTime());
    view_.addLog(u"Total Time Elapsed: "_s +
                 longTimeText(QTime(0, 0).addSecs(static_cast<int>(elapsed % 86400))));
    view_.addLog(QString());
    view_.addLog(QString());
    if (cancelPostprocessing_)
        view_.showCancelled();
    return error;
}

void CrawlController::showChanges(const ProjectFolder& folder, const LastRun& run) {
    QStringList lines;
    if (previousRun_) {
        const RunChanges changes = RunChanges::between(*previousRun_, run);
        lines = changes.fileLines();
        view_.addLog(changes.summary());
        if (!run.complete)
            view_.addLog(u"(This run was cancelled: what it did not reach counts as removed.)"_s);
    } else {
        view_.addLog(u"Since the last run: nothing to compare, no earlier run of this project is kept."_s);
    }
    previousRun_.reset();
    QString error;
    if (!LineFile::write(QDir(folder.lastRunDir()).filePath(RunChanges::fileName()), lines, &error))
        view_.addLog(u">>> The changes since the last run could not be saved: "_s + error);
    view_.showChanges(lines);
}

void CrawlController::startRenderer(const RunInputs& inputs) {
    RenderClient::Options options;
    options.program = inputs.renderProgram.isEmpty() ? RenderClient::findProgram()
                                                     : inputs.renderProgram;
    if (options.program.isEmpty()) {
        view_.addLog(u">>> \"Render JavaScript\" is on, but the JavaScript renderer (veltrane-render)"_s);
        view_.addLog(u">>> is not installed: pages are read as served, without running their scripts."_s);
        view_.addLog(u">>> Install the package's recommended Qt WebEngine runtime (libqt6webenginecore6)"_s);
        view_.addLog(u">>> and veltrane-render to render them."_s);
        view_.addLog(QString());
        return;
    }
    options.userAgent = inputs.userAgent;
    options.pages = std::max(1, inputs.renderPages);
    options.timeoutMs = std::max(1, inputs.renderTimeoutSeconds) * 1000;
    QStringList sites;
    QStringList candidates = waitingLinks_.lines();
    candidates.append(inputs.projectUrl);
    for (const QString& url : candidates) {
        QString text = url.trimmed();
        if (!text.contains(u"://"_s))
            text = u"https://"_s + text;
        if (const auto parts = engine::parseHttpUrl(text.toStdString())) {
            const QString key = QString::fromStdString(
                parts->port.empty() ? parts->host : parts->host + ":" + parts->port);
            if (!sites.contains(key))
                sites.append(key);
        }
    }
    options.sites = sites;
    auto renderer = std::make_shared<RenderClient>(options);
    QString error;
    const bool started = runResponsive([&] { return renderer->start(&error); });
    renderer_ = renderer;
    showRenderNotices();
    if (!started) {
        view_.addLog(u">>> \"Render JavaScript\" is on, but the JavaScript renderer could not start: "_s + error);
        view_.addLog(u">>> Is the Qt WebEngine runtime (libqt6webenginecore6) installed? Pages are read as served."_s);
        view_.addLog(QString());
        renderer_.reset();
        return;
    }
    view_.showRenderRate(0);
}

void CrawlController::showRenderNotices() {
    if (!renderer_)
        return;
    for (const QString& line : renderer_->takeNotices())
        view_.addLog(line);
}

QStringList CrawlController::renderFailedLines() const {
    QStringList lines;
    if (!frontier_)
        return lines;
    for (const auto& [url, why] : frontier_->renderFailures())
        lines.append(QString::fromStdString(url) + u'\t' + QString::fromStdString(why));
    return lines;
}

QStringList CrawlController::brokenLinkLines() const {
    QStringList lines;
    if (!frontier_)
        return lines;
    for (const auto& link : frontier_->brokenLinks())
        lines.append(QString::fromStdString(link.url) + u'\t' + QString::fromStdString(link.status) +
                     u'\t' + QString::fromStdString(link.referrer));
    return lines;
}

void CrawlController::shutDown() {
    masterClock_.stop();
    busy_ = true;
    for (auto& s : spiders_)
        if (s)
            s->requestStop();
    freeSpiders();
    renderer_.reset();
}

} // namespace veltrane
