#include "crawl/thread.h"

#include "crawl/page_store.h"
#include "engine/spider.h"

#include <QMetaObject>

using namespace Qt::StringLiterals;

namespace veltrane {

TScanThread::TScanThread(QObject* receiver) : receiver_(receiver) {}

TScanThread::~TScanThread() {
    stopped = true;
    wait();
}

bool TScanThread::savePage(const QString& url, const QString& html, QString* error) {
    return PageStore::savePage(dataDir, url, html, error);
}

void TScanThread::reportPage() {
    const QString url = currentUrl;
    const bool wasRedirect = redirected;
    QMetaObject::invokeMethod(
        receiver_,
        [this, url, wasRedirect] {
            if (onPage)
                onPage(url, wasRedirect);
        },
        Qt::BlockingQueuedConnection);
}

void TScanThread::run() {
    stopped = false;
    engine::Spider spider;
    msleep(100);
    spider.setWindDownCount(49999);
    spider.setUserAgent(userAgent.toStdString());
    spider.setCancelFlag(&stopped);

    QStringList startUrls;
    startUrls.append(startUrl);

    for (const QString& p : avoidPatterns)
        spider.addAvoidPattern(p.toStdString());
    for (const QString& p : mustMatchPatterns)
        spider.addMustMatchPattern(p.toStdString());
    if (useCache) {
        spider.setCacheDir(cacheDir.toStdString());
        spider.setFetchFromCache(true);
        spider.setUpdateCache(true);
    }

    while (!startUrls.isEmpty() && !stopped) {
        const std::string url = spider.canonicalizeUrl(startUrls.takeLast().toStdString());
        spider.initialize(url);
        spider.clearSpideredUrls();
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
                const QString html = QString::fromStdString(spider.lastHtml());
                QString error;
                if (!savePage(currentUrl, html, &error)) {
                    // The page is not reported and the routine ends here, "stopped" left clear.
                    QMetaObject::invokeMethod(
                        receiver_, [this, error] { if (onStoreError) onStoreError(error); },
                        Qt::BlockingQueuedConnection);
                    return;
                }
                reportPage();
            }
            if (stopped)
                break;
            if (!spider.lastFromCache())
                spider.sleepMs(delayMs);
        }
        if (stopped)
            break;
    }
    stopped = true;
}

} // namespace veltrane
