#include "render/render_pool.h"

#include "engine/url.h"

#include <QDateTime>
#include <QJsonArray>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>

#include <csignal>

using namespace Qt::StringLiterals;

namespace veltrane::render {

namespace {

// Most pages' scripts, not only the page's own: DOM mutations are timed from an isolated world,
// so the page's scripts can neither see nor disturb the observer.
constexpr auto kWorld = QWebEngineScript::ApplicationWorld;

const QString kObserverScript = uR"JS(
(function () {
    if (window.__veltraneQuiet) return;
    const state = { last: performance.now() };
    window.__veltraneQuiet = state;
    new MutationObserver(function () { state.last = performance.now(); })
        .observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
})();
)JS"_s;

// A page without a window is "hidden" to its scripts and gets no animation frames: a route
// change that waits for a frame would never happen. The page is told it is visible and frames
// are timed by a timer instead.
const QString kVisibleScript = uR"JS(
(function () {
    try {
        Object.defineProperty(Document.prototype, 'visibilityState', { get: function () { return 'visible'; }, configurable: true });
        Object.defineProperty(Document.prototype, 'hidden', { get: function () { return false; }, configurable: true });
    } catch (e) {}
    let next = 1; const timers = new Map();
    window.requestAnimationFrame = function (callback) {
        const id = next++;
        timers.set(id, setTimeout(function () { timers.delete(id); callback(performance.now()); }, 16));
        return id;
    };
    window.cancelAnimationFrame = function (id) { clearTimeout(timers.get(id)); timers.delete(id); };
})();
)JS"_s;

const QString kQuietQuery =
    u"window.__veltraneQuiet ? performance.now() - window.__veltraneQuiet.last : 0"_s;

// Links as the crawler reads them from served HTML: a[href] and area[href] unless their rel says
// nofollow, frame[src] and iframe[src]; resolved by the browser against the document's base.
const QString kCollectScript = uR"JS(
(function () {
    const links = [];
    const nofollow = function (el) {
        return (el.getAttribute('rel') || '').toLowerCase().split(/\s+/).indexOf('nofollow') >= 0;
    };
    for (const el of document.querySelectorAll('a[href], area[href], frame[src], iframe[src]')) {
        const anchor = el.localName === 'a' || el.localName === 'area';
        if (anchor && nofollow(el)) continue;
        let url = anchor ? el.href : el.src;
        if (typeof url !== 'string') {
            try { url = new URL(el.getAttribute(anchor ? 'href' : 'src'), document.baseURI).href; }
            catch (e) { continue; }
        }
        links.push(url);
    }
    const canonical = [];
    for (const l of document.querySelectorAll('link[rel][href]'))
        if (l.getAttribute('rel').toLowerCase().split(/\s+/).indexOf('canonical') >= 0)
            canonical.push(l.href);
    const robots = [];
    for (const m of document.querySelectorAll('meta[name]'))
        if (m.getAttribute('name').trim().toLowerCase() === 'robots')
            robots.push(m.getAttribute('content') || '');
    let doctype = '';
    if (document.doctype) doctype = '<!DOCTYPE ' + document.doctype.name + '>\n';
    return { links: links, canonical: canonical.length ? canonical[0] : '',
             robots: robots.join(', '), location: location.href,
             html: document.documentElement ? doctype + document.documentElement.outerHTML : '' };
})()
)JS"_s;

// The served body is capped at this size by the crawler; the rendered one is too.
constexpr qsizetype kMaxHtmlBytes = 10 * 1024 * 1024;

QWebEngineScript makeScript(const QString& name, const QString& source,
                            QWebEngineScript::ScriptWorldId world) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    script.setRunsOnSubFrames(false);
    return script;
}

bool sameDocument(const QUrl& a, const QUrl& b) {
    return a.adjusted(QUrl::RemoveFragment) == b.adjusted(QUrl::RemoveFragment);
}

} // namespace

QString hostKey(const QUrl& url) {
    QString key = url.host().toLower();
    const int port = url.port();
    const bool defaultPort = port < 0 || (url.scheme() == u"http" && port == 80) ||
                             (url.scheme() == u"https" && port == 443);
    if (!defaultPort)
        key += u':' + QString::number(port);
    return key;
}

RequestGuard::RequestGuard(const QString& userAgent, const QSet<QString>* sites)
    : sites_(sites) {
    robots_.setUserAgent(userAgent.toStdString());
    // A robots.txt is read while the page waits for its request: do not wait long.
    robots_.setTimeouts(5, 10);
}

bool RequestGuard::allowedByRobots(const QUrl& url) {
    return robots_.allowedByRobots(url.toString(QUrl::FullyEncoded).toStdString());
}

void RequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
    const QUrl url = info.requestUrl();
    const QString scheme = url.scheme();
    if (scheme == u"data" || scheme == u"blob")
        return;
    bool allowed = scheme == u"http" || scheme == u"https";
    const auto type = info.resourceType();
    if (allowed && (type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
                    type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame))
        allowed = sites_->contains(hostKey(url));
    if (allowed)
        allowed = allowedByRobots(url);
    if (!allowed) {
        ++blocked_;
        info.block(true);
    }
}

RenderPool::RenderPool(const RenderOptions& options,
                       std::function<void(const QJsonObject&)> onAnswer)
    : options_(options), onAnswer_(std::move(onAnswer)) {
    for (const QString& s : options.sites)
        sites_.insert(s.toLower());
    // No storage name: off the record, nothing of a site is kept on disk.
    profile_ = new QWebEngineProfile(this);
    profile_->setHttpUserAgent(options.userAgent);
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    connect(profile_, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest* download) { download->cancel(); });
    guard_ = std::make_unique<RequestGuard>(options.userAgent, &sites_);
    profile_->setUrlRequestInterceptor(guard_.get());

    QWebEngineSettings* s = profile_->settings();
    s->setAttribute(QWebEngineSettings::AutoLoadImages, false); // links need no pictures
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
    s->setAttribute(QWebEngineSettings::WebGLEnabled, false);

    profile_->scripts()->insert(makeScript(u"veltrane-visible"_s, kVisibleScript,
                                           QWebEngineScript::MainWorld));
    profile_->scripts()->insert(makeScript(u"veltrane-quiet"_s, kObserverScript, kWorld));

    for (int i = 0; i < std::max(1, options.pages); ++i)
        pages_.push_back(std::make_unique<RenderPage>(*this, profile_));
}

RenderPool::~RenderPool() {
    pages_.clear(); // before the profile they belong to
}

bool RenderPool::idle() const {
    if (!queue_.empty())
        return false;
    for (const auto& p : pages_)
        if (p->busy())
            return false;
    return true;
}

void RenderPool::submit(const QString& url) {
    queue_.push_back(url);
    startNext();
}

void RenderPool::startNext() {
    for (auto& page : pages_) {
        if (queue_.empty())
            return;
        if (page->busy())
            continue;
        const QString url = queue_.front();
        queue_.pop_front();
        page->start(url);
    }
}

RenderPage::RenderPage(RenderPool& pool, QWebEngineProfile* profile)
    : QWebEnginePage(profile), pool_(pool) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &RenderPage::onDeadline);
    pollTimer_.setSingleShot(true);
    connect(&pollTimer_, &QTimer::timeout, this, &RenderPage::poll);
    killWait_.setSingleShot(true);
    // The killed process never said it was gone: give up on it and go on.
    connect(&killWait_, &QTimer::timeout, this, [this] {
        if (state_ == State::Killing)
            becomeIdle();
    });
    connect(this, &QWebEnginePage::loadingChanged, this, &RenderPage::onLoadingChanged);
    connect(this, &QWebEnginePage::renderProcessTerminated, this, &RenderPage::onTerminated);
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
                setFeaturePermission(origin, feature, PermissionDeniedByUser);
            });
}

RenderPage::~RenderPage() = default;

void RenderPage::start(const QString& url) {
    ++generation_;
    url_ = url;
    documentUrl_ = QUrl();
    scriptRedirect_.clear();
    navigated_ = false;
    status_ = 0;
    loadError_.clear();
    loadedAt_ = 0;
    pendingOutcome_.clear();
    const QUrl target(url, QUrl::StrictMode);
    if (!target.isValid() || (target.scheme() != u"http" && target.scheme() != u"https")) {
        state_ = State::Loading; // finish() expects a job under way
        finish(u"failed"_s, {}, u"not an http or https URL"_s);
        return;
    }
    pool_.sites_.insert(hostKey(target)); // the page's own site
    state_ = State::Loading;
    deadline_.start(pool_.options_.timeoutMs);
    load(target);
}

bool RenderPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (!isMainFrame)
        return true; // frames of other sites are refused by the request guard
    if (url.scheme() == u"about")
        return state_ == State::Idle || state_ == State::Killing;
    if (state_ != State::Loading && state_ != State::Settling && state_ != State::Collecting)
        return false;
    const QUrl current = documentUrl_.isEmpty() ? QUrl(url_) : documentUrl_;
    if (type == NavigationTypeTyped && !navigated_) {
        navigated_ = true;
        return true; // the job's own load
    }
    if (sameDocument(url, current))
        return true;
    if (type == NavigationTypeReload || type == NavigationTypeBackForward)
        return false;
    // A script (or a form it submits, or the server) sends the browser elsewhere: the crawler
    // follows that as a redirect, so the page need not go there itself.
    scriptRedirect_ = url.toString(QUrl::FullyEncoded);
    finish(u"ok"_s);
    return false;
}

void RenderPage::onLoadingChanged(const QWebEngineLoadingInfo& info) {
    if (state_ != State::Loading)
        return;
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        return;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
    case QWebEngineLoadingInfo::LoadFailedStatus:
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
            status_ = info.errorCode();
            break; // an error page of the site is still a page to read
        }
        finish(u"failed"_s, {}, info.errorString().isEmpty() ? u"load failed"_s : info.errorString());
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        status_ = 200;
        break;
    }
    documentUrl_ = info.url();
    loadedAt_ = QDateTime::currentMSecsSinceEpoch();
    state_ = State::Settling;
    pollTimer_.start(std::min(100, pool_.options_.quietMs));
}

void RenderPage::poll() {
    if (state_ != State::Settling)
        return;
    const quint64 job = generation_;
    runJavaScript(kQuietQuery, kWorld, [this, job](const QVariant& result) {
        if (job != generation_ || state_ != State::Settling)
            return;
        const qint64 sinceLoad = QDateTime::currentMSecsSinceEpoch() - loadedAt_;
        const double quiet = result.toDouble();
        const int quietMs = pool_.options_.quietMs;
        if ((quiet >= quietMs && sinceLoad >= quietMs) || sinceLoad >= pool_.options_.quietCapMs)
            collect();
        else
            pollTimer_.start(std::max(20, int(quietMs - std::min<double>(quiet, quietMs))));
    });
}

void RenderPage::collect() {
    state_ = State::Collecting;
    const quint64 job = generation_;
    runJavaScript(kCollectScript, kWorld, [this, job](const QVariant& result) {
        if (job != generation_ || state_ != State::Collecting)
            return;
        if (result.typeId() != QMetaType::QVariantMap) {
            finish(u"failed"_s, {}, u"the page could not be read"_s);
            return;
        }
        finish(u"ok"_s, result.toMap());
    });
}

void RenderPage::finish(const QString& outcome, const QVariantMap& facts, const QString& error) {
    if (state_ == State::Idle || state_ == State::Killing)
        return;
    QJsonObject answer;
    answer[u"url"_s] = url_;
    const QString finalUrl = !scriptRedirect_.isEmpty() ? scriptRedirect_
                             : documentUrl_.isValid() && !documentUrl_.isEmpty()
                                 ? documentUrl_.toString(QUrl::FullyEncoded)
                                 : url_;
    answer[u"finalUrl"_s] = finalUrl;
    answer[u"status"_s] = status_;
    answer[u"outcome"_s] = outcome;
    answer[u"scriptRedirect"_s] = !scriptRedirect_.isEmpty();
    QJsonArray links;
    for (const QVariant& l : facts.value(u"links"_s).toList())
        links.append(l.toString());
    answer[u"links"_s] = links;
    answer[u"canonical"_s] = facts.value(u"canonical"_s).toString();
    answer[u"robots"_s] = facts.value(u"robots"_s).toString();
    QString html = facts.value(u"html"_s).toString();
    if (html.size() > kMaxHtmlBytes / 2 && html.toUtf8().size() > kMaxHtmlBytes)
        html.clear(); // larger than the crawler reads: the served HTML serves instead
    answer[u"html"_s] = html;
    if (!error.isEmpty())
        answer[u"error"_s] = error;

    ++generation_;
    deadline_.stop();
    pollTimer_.stop();
    pool_.onAnswer_(answer);
    becomeIdle();
}

void RenderPage::onDeadline() {
    if (state_ == State::Idle || state_ == State::Killing)
        return;
    // A script that never ends never answers: its render process is killed, and the page gets
    // a new one with its next load.
    ++generation_;
    pollTimer_.stop();
    const qint64 pid = renderProcessPid();
    finish(u"timeout"_s, {}, u"no answer within "_s + QString::number(pool_.options_.timeoutMs) +
                                 u" ms"_s);
    if (pid > 0) {
        state_ = State::Killing;
        ::kill(pid_t(pid), SIGKILL);
        killWait_.start(5000);
    }
}

void RenderPage::onTerminated(RenderProcessTerminationStatus status, int) {
    if (state_ == State::Killing) {
        becomeIdle();
        return;
    }
    if (state_ == State::Idle)
        return;
    finish(u"crashed"_s, {},
           status == KilledTerminationStatus ? u"the page's render process was killed"_s
                                             : u"the page's render process ended"_s);
}

void RenderPage::becomeIdle() {
    killWait_.stop();
    state_ = State::Idle;
    // The next job may start at once; otherwise the finished page must not run its timers on.
    QMetaObject::invokeMethod(&pool_, [this] {
        pool_.startNext();
        if (!busy())
            load(QUrl(u"about:blank"_s));
    }, Qt::QueuedConnection);
}

} // namespace veltrane::render
