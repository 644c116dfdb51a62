#include "crawl/thread.h"

#include "crawl/page_store.h"
#include "engine/frontier.h"
#include "engine/spider.h"
#include "output/post_processor.h"

#include <QMetaObject>

using namespace Qt::StringLiterals;

namespace veltrane {

TScanThread::TScanThread(QObject* receiver) : receiver_(receiver) {}

TScanThread::~TScanThread() {
    requestStop();
    wait();
}

void TScanThread::startCrawl() {
    stopped = false;
    start();
}

void TScanThread::requestStop() {
    stopped = true;
    if (frontier)
        frontier->wake();
}

bool TScanThread::savePage(const QString& url, QByteArrayView utf8Html, QString* error,
                           const PageMeta& meta, bool replace, PageStore::SaveOutcome* outcome) {
    return writer().savePage(url, utf8Html, error, meta, replace, outcome);
}

PageStore::Writer& TScanThread::writer() {
    if (!writer_)
        writer_ = std::make_unique<PageStore::Writer>(
            dataDir, cacheFromEarlierRuns ? pagesBefore() : nullptr);
    return *writer_;
}

const std::shared_ptr<const PageStore::Reader>& TScanThread::pagesBefore() {
    // A reader reads the store's logs only at its first look-up: making one costs nothing.
    if (!earlierPages)
        earlierPages = std::make_shared<PageStore::Reader>(dataDir);
    return earlierPages;
}

void TScanThread::reportPage(const QString& renderFailure) {
    const QString url = currentUrl;
    const bool wasRedirect = redirected;
    QMetaObject::invokeMethod(
        receiver_,
        [this, url, wasRedirect, renderFailure] {
            if (!renderFailure.isEmpty() && onRenderFailed)
                onRenderFailed(url, renderFailure);
            if (onPage)
                onPage(url, wasRedirect);
        },
        Qt::BlockingQueuedConnection);
}

void TScanThread::run() {
    engine::Spider spider;
    spider.setFrontier(frontier);
    spider.setWindDownCount(windDownCount);
    spider.setUserAgent(userAgent.toStdString());
    spider.setCancelFlag(&stopped);
    // The pause after each network request is the engine's: it also follows failed requests
    // and redirect hops, and pages served from the disk cache are not followed by one.
    spider.setDelayMs(delayMs);
    spider.setHonourCrawlDelay(honourCrawlDelay);
    spider.setRenderer(renderer.get());

    QStringList startUrls;
    startUrls.append(startUrl);

    for (const QString& p : avoidPatterns)
        spider.addAvoidPattern(p.toStdString());
    for (const QString& p : mustMatchPatterns)
        spider.addMustMatchPattern(p.toStdString());
    // The last page the page store gave back whole: its text is the stored file's.
    std::string keptPageUrl;
    if (useCache) {
        spider.setCacheDir(cacheDir.toStdString());
        spider.setFetchFromCache(true);
        spider.setCacheHoldsOnlyThisRun(!cacheFromEarlierRuns);
        spider.setUpdateCache(true);
        spider.setRevalidate(revalidate);
        // The page store keeps the text of each page; the cache needs no second copy.
        spider.setPageKeeper([pages = pagesBefore(), &keptPageUrl](const std::string& url) {
            auto answer = pages->answer(url);
            if (answer)
                keptPageUrl = url;
            return answer;
        });
    }

    while (!startUrls.isEmpty() && !stopped) {
        const std::string url = spider.canonicalizeUrl(startUrls.takeLast().toStdString());
        spider.initialize(url);
        spider.clearFailedUrls();
        spider.clearOutboundLinks();
        spider.baseDomain(spider.urlDomain(url));

        while (spider.numUnspidered() > 0) {
            if (stopped || !spider.lastMethodSuccess() || !spider.crawlNext())
                break;
            if (spider.wasRedirected()) {
                redirected = true;
                currentUrl = QString::fromStdString(spider.lastUrl()) + u"  >>>>>  "_s +
                             QString::fromStdString(spider.finalRedirectUrl());
                reportPage();
            } else {
                redirected = false;
                currentUrl = QString::fromStdString(spider.lastUrl());
                const std::string& html = spider.lastHtmlRef();
                PageMeta meta;
                meta.status = QString::number(spider.lastStatus());
                meta.referrer = QString::fromStdString(spider.lastReferrer());
                meta.headerLines = spider.lastHeaderLines();
                if (const engine::PageFacts* facts = spider.lastFacts())
                    meta.facts = *facts;
                if (const engine::StoredTextSeal* seal = spider.lastTextSeal())
                    meta.seal = *seal;
                const std::string& rendered = spider.lastRenderedHtmlRef();
                QString error;
                // A page the server sent anew (not a copy the cache held or the server
                // confirmed) replaces what an earlier run stored. A page the page store gave
                // back whole in this fetch is there as it is.
                const bool fresh = revalidate && !spider.lastFromCache();
                const bool keptWhole = spider.lastFromCache() && keptPageUrl == spider.lastUrl();
                PageStore::SaveOutcome saved;
                saved.htmlWasStored = keptWhole;
                if (!(keptWhole ? writer().keepStoredPage(currentUrl, &error)
                                : savePage(currentUrl,
                                           QByteArrayView(html.data(), qsizetype(html.size())),
                                           &error, meta, fresh, &saved)) ||
                    // A page new to the store has no earlier rendering to remove.
                    ((saved.htmlWasStored || !rendered.empty()) &&
                     !PageStore::saveRenderedPage(
                         dataDir, currentUrl,
                         QByteArrayView(rendered.data(), qsizetype(rendered.size())), &error))) {
                    // The page is not reported and the routine ends here, "stopped" left clear.
                    QMetaObject::invokeMethod(
                        receiver_, [this, error] { if (onStoreError) onStoreError(error); },
                        Qt::BlockingQueuedConnection);
                    return;
                }
                // What the post-processor would read of the files just written, or of the
                // stored page the crawl read back from them, kept with the URL so that it
                // need not read them (a rendered page is read from its file).
                const bool readBack = keptWhole && meta.facts;
                const PageMeta& kept = readBack ? meta : saved.meta;
                if (frontier && (saved.written || readBack) && kept.facts && rendered.empty()) {
                    const PageVerdict v = PostProcessor::verdictOf(*kept.facts, kept, currentUrl);
                    engine::Frontier::StoredVerdict verdict;
                    verdict.page = v.kind == PageVerdict::Kind::Read;
                    verdict.robotsNoindex = v.robotsNoindex;
                    verdict.googlebotNoindex = v.googlebotNoindex;
                    for (const QString& c : v.canonicals)
                        verdict.canonicals.push_back(c.toStdString());
                    frontier->keepVerdict(spider.lastUrl(), verdict);
                }
                reportPage(QString::fromStdString(spider.lastRenderFailure()));
            }
            if (stopped)
                break;
        }
        if (stopped)
            break;
    }
    stopped = true;
}

} // namespace veltrane
