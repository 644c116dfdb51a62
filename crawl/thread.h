#pragma once

#include "crawl/page_store.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace veltrane {

namespace engine {
class Frontier;
class PageRenderer;
}

// A scan thread ("spider" in the status log): crawls from one start URL with its own Spider
// engine, which shares the run's frontier with the other threads' engines, stores every page
// in the page store and reports every URL to the user interface thread, waiting until the
// report has been handled, so one thread's reports arrive in crawl order.
class TScanThread : public QThread {
    Q_OBJECT
public:
    // The engines stop queuing just short of the sitemap limit of 50,000 URLs.
    static constexpr int kWindDownCount = 49999;

    explicit TScanThread(QObject* receiver);
    // Waits for the crawl routine. The owner frees a thread only once its routine has returned
    // (a wait that serves the thread's reports meanwhile), or the two would wait for each other.
    ~TScanThread() override;

    // Raised on the receiver's thread for every report; the thread waits until it returns.
    std::function<void(const QString& url, bool redirected)> onPage;
    // Raised on the receiver's thread, before the page's report, when the JavaScript renderer
    // failed on a page (its served HTML is used).
    std::function<void(const QString& url, const QString& why)> onRenderFailed;
    // Raised on the receiver's thread when a page could not be stored (the crawl routine ends).
    std::function<void(const QString& error)> onStoreError;

    // True when the thread is not crawling; the stop routine sets it to ask for a stop.
    // Whoever starts the thread clears it first (startCrawl), so a stop that comes before the
    // crawl routine's first line is kept.
    std::atomic_bool stopped{true};
    // The engines of the run stop fetching once this many pages are fetched or under way.
    int windDownCount = kWindDownCount;
    QString userAgent;
    QString currentUrl;
    bool redirected = false;
    QString startUrl;
    int delayMs = 0;
    bool useCache = false;
    // The cache folder and the page store held pages before this run (a kept disk cache).
    bool cacheFromEarlierRuns = true;
    QString cacheDir;
    QString dataDir;
    QStringList avoidPatterns;
    QStringList mustMatchPatterns;
    bool honourCrawlDelay = true;
    // Cached pages are checked with the server; a changed one replaces the stored page.
    bool revalidate = false;
    // The run's shared work; without one the engine crawls on its own.
    std::shared_ptr<engine::Frontier> frontier;
    // The run's JavaScript renderer; without one pages are read as served.
    std::shared_ptr<engine::PageRenderer> renderer;
    // What the page store held before this run, shared by the run's threads; a thread makes
    // its own where none is given.
    std::shared_ptr<const PageStore::Reader> earlierPages;

    // Clears `stopped` and starts the crawl routine on the thread.
    void startCrawl();
    // Sets `stopped` and wakes the engine if it waits for work.
    void requestStop();

    // Stores one page from its UTF-8 HTML; false (with the reason) when a file could not be
    // written.
    bool savePage(const QString& url, QByteArrayView utf8Html, QString* error,
                  const PageMeta& meta = {}, bool replace = false,
                  PageStore::SaveOutcome* outcome = nullptr);

protected:
    void run() override; // the crawl routine ("Execute")

private:
    void reportPage(const QString& renderFailure = {});
    PageStore::Writer& writer();
    // `earlierPages`, made here where the owner gave none.
    const std::shared_ptr<const PageStore::Reader>& pagesBefore();

    QObject* receiver_;
    std::unique_ptr<PageStore::Writer> writer_; // made at the first page
};

} // namespace veltrane
