#pragma once

#include "engine/spider.h"

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QWebEngineProfile;

namespace veltrane::render {

// What the pool was told at start.
struct RenderOptions {
    QString userAgent;
    int pages = 4;
    int timeoutMs = 10000;
    // After the load, the page counts as built once nothing it waits for is pending (timers of up
    // to longestTimerMs, fetch and XMLHttpRequest calls, animation frames, scripts it asked for)
    // and its DOM has been quiet for quietMs; but no later than settleCapMs after the load.
    int quietMs = 50;
    int longestTimerMs = 1000;
    int settleCapMs = 3000;
    // Timers set by timers are waited for this many links deep; deeper, they are a loop.
    static constexpr int kDeepestTimerChain = 4;
    QStringList sites; // host[:port] whose documents may be loaded, besides each URL's own
};

// Decides, for every request a page makes, whether it may go out: http(s) only (data: and blob:
// never reach the network), allowed by the robots.txt of its origin for the crawler's user
// agent, and documents (frames, navigations) only from the crawl's sites.
class RequestGuard : public QWebEngineUrlRequestInterceptor {
public:
    RequestGuard(const QString& userAgent, const QSet<QString>* sites);
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
    bool allowedByRobots(const QUrl& url);
    int blocked() const { return blocked_; }
    // Whether the request for `url` was the last one let through: a page's own interceptor runs
    // right after this one, for the same request.
    bool lastAllowed(const QUrl& url) const { return lastAllowed_ && url == lastUrl_; }

    // A robots.txt that could not be read (no answer, 5xx) refuses its origin's requests, as
    // the crawler's does, but only until it is read again this long after. The crawler read
    // it before it fetched the page, so such a failure is most likely a passing one (a server
    // that has only just started); it is not read again for every request, as one that never
    // answers would hold each of them for the reading's time-out.
    static constexpr std::chrono::milliseconds kRetryUnreadableRobots{5000};

private:
    // The engine's robots.txt reading, with its own cache of rules per origin.
    engine::Spider robots_;
    const QSet<QString>* sites_;
    int blocked_ = 0;
    QUrl lastUrl_;
    bool lastAllowed_ = false;
};

// A host key as the engine writes it: lower-case host, ":port" unless the scheme's default.
QString hostKey(const QUrl& url);

class RenderPage;

// Notes the scripts one page asks for (its own, those it adds and those it imports), so that
// the page is not read before they have arrived and run.
class ScriptWatch : public QWebEngineUrlRequestInterceptor {
public:
    explicit ScriptWatch(RenderPage& page) : page_(page) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    RenderPage& page_;
};

// A pool of pages without windows, each rendering one URL at a time; URLs beyond the pool wait
// in a queue. Every answer is one JSON object handed to `onAnswer`.
class RenderPool : public QObject {
    Q_OBJECT
public:
    RenderPool(const RenderOptions& options, std::function<void(const QJsonObject&)> onAnswer);
    ~RenderPool() override;

    void submit(const QString& url);
    bool idle() const;

private:
    friend class RenderPage;
    friend class ScriptWatch;
    void startNext();

    RenderOptions options_;
    std::function<void(const QJsonObject&)> onAnswer_;
    QWebEngineProfile* profile_ = nullptr;
    QSet<QString> sites_;
    std::unique_ptr<RequestGuard> guard_;
    std::vector<std::unique_ptr<RenderPage>> pages_;
    std::deque<QString> queue_;
};

// One page object of the pool and the render job it runs.
class RenderPage : public QWebEnginePage {
    Q_OBJECT
public:
    RenderPage(RenderPool& pool, QWebEngineProfile* profile);
    ~RenderPage() override;

    bool busy() const { return state_ != State::Idle; }
    void start(const QString& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}

private:
    friend class ScriptWatch;
    // How soon the page is asked again while it still waits for something.
    static constexpr int kPendingPollMs = 20;
    // An idle page is emptied (its scripts stopped) when no job came for this long.
    static constexpr int kBlankAfterMs = 200;
    enum class State { Idle, Loading, Settling, Collecting, Killing };
    void onLoadingChanged(const QWebEngineLoadingInfo& info);
    void poll();
    void collect();
    void finish(const QString& outcome, const QVariantMap& facts = {}, const QString& error = {});
    void onDeadline();
    void traceTimes(const QString& outcome, int links);
    void onTerminated(RenderProcessTerminationStatus status, int exitCode);
    void becomeIdle();

    RenderPool& pool_;
    State state_ = State::Idle;
    quint64 generation_ = 0; // callbacks of an earlier job are ignored
    QString url_;
    QUrl documentUrl_;       // the document loaded for the job (after server redirects)
    QString scriptRedirect_; // where a script sent the page, refused and reported
    bool navigated_ = false; // the job's own load has been asked for
    bool loadStarted_ = false; // and has begun
    int status_ = 0;
    QString loadError_;
    qint64 loadedAt_ = 0;
    qint64 startedAt_ = 0;
    qint64 readyAt_ = 0;
    QTimer deadline_;
    QTimer pollTimer_;
    QTimer killWait_;
    QTimer blankTimer_;
    QString pendingOutcome_; // the answer to give once the killed process is gone
    QSet<QString> scripts_;  // scripts the job's document asked for, as loaded
    ScriptWatch scriptWatch_{*this};
};

} // namespace veltrane::render
