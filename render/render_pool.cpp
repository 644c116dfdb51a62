#include "render/render_pool.h"

#include "engine/url.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>

#include <csignal>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace veltrane::render {

namespace {

// Links are read from an isolated world, so that the page's scripts can neither see nor change
// how they are read.
constexpr auto kWorld = QWebEngineScript::ApplicationWorld;

// Runs in the page's own world before any of its scripts and keeps count of what the page still
// waits for: timers of up to %1 ms (a timer set by such a timer too, but not a chain deeper than
// %2: that is a loop, not a page being built), fetch and XMLHttpRequest calls in flight and the
// reading of their bodies, and animation frames. It also notes when the DOM last changed in a
// way that can matter to the crawler (elements added or removed, the attributes that hold
// links, canonical and robots) and which resources have finished loading, so that the scripts
// the renderer saw requested (dynamic imports among them) can be waited for.
// window.__veltrane(scripts) answers how much is pending and how long everything has been quiet.
//
// A page without a window is also "hidden" to its scripts and gets no animation frames: a route
// change that waits for a frame would never happen. The page is told it is visible and frames
// are timed by a counted 16 ms timer instead.
const QString kPageScript = uR"JS(
(function () {
    'use strict';
    if (Object.prototype.hasOwnProperty.call(window, '__veltrane')) return;
    const LONGEST = %1, DEEPEST = %2;
    const perf = window.performance;
    const now = function () { return perf.now(); };
    const nativeSetTimeout = window.setTimeout, nativeClearTimeout = window.clearTimeout,
          nativeClearInterval = window.clearInterval;
    let pending = 0, settled = now(), mutated = now(), depth = 0;
    const begin = function () { pending++; };
    const end = function () { pending--; settled = now(); };

    try {
        Object.defineProperty(Document.prototype, 'visibilityState', { get: function () { return 'visible'; }, configurable: true });
        Object.defineProperty(Document.prototype, 'hidden', { get: function () { return false; }, configurable: true });
    } catch (e) {}

    const counted = new Set();
    const countedSetTimeout = function setTimeout(callback, delay) {
        const ms = Number(delay) || 0;
        if (typeof callback !== 'function' || !(ms <= LONGEST))
            return nativeSetTimeout.apply(window, arguments);
        const args = Array.prototype.slice.call(arguments, 2);
        const level = depth + 1;
        if (level > DEEPEST) {
            // A loop: not waited for, nor is anything it sets.
            return nativeSetTimeout.call(window, function () {
                const outer = depth;
                depth = level;
                try { callback.apply(window, args); } finally { depth = outer; }
            }, ms);
        }
        const id = nativeSetTimeout.call(window, function () {
            if (!counted.delete(id)) return;
            const outer = depth;
            depth = level;
            try { callback.apply(window, args); } finally { depth = outer; end(); }
        }, ms);
        counted.add(id);
        begin();
        return id;
    };
    const clearing = function (native) {
        return function (id) {
            if (counted.delete(id)) end();
            return native.call(window, id);
        };
    };
    window.setTimeout = countedSetTimeout;
    window.clearTimeout = clearing(nativeClearTimeout);
    window.clearInterval = clearing(nativeClearInterval);

    let nextFrame = 1;
    const frames = new Map();
    window.requestAnimationFrame = function requestAnimationFrame(callback) {
        const id = nextFrame++;
        frames.set(id, countedSetTimeout(function () {
            frames.delete(id);
            callback(now());
        }, 16));
        return id;
    };
    window.cancelAnimationFrame = function cancelAnimationFrame(id) {
        const timer = frames.get(id);
        if (timer === undefined) return;
        frames.delete(id);
        window.clearTimeout(timer);
    };

    const track = function (promise) {
        begin();
        return promise.then(function (value) { end(); return value; },
                            function (error) { end(); throw error; });
    };
    if (typeof window.fetch === 'function') {
        const nativeFetch = window.fetch;
        window.fetch = function fetch() { return track(nativeFetch.apply(this, arguments)); };
    }
    if (window.Response) {
        for (const name of ['arrayBuffer', 'blob', 'formData', 'json', 'text']) {
            const read = Response.prototype[name];
            if (typeof read === 'function')
                Response.prototype[name] = function () { return track(read.apply(this, arguments)); };
        }
    }
    if (window.XMLHttpRequest) {
        const nativeSend = XMLHttpRequest.prototype.send;
        XMLHttpRequest.prototype.send = function send() {
            let open = true;
            const done = function () { if (open) { open = false; end(); } };
            begin();
            this.addEventListener('loadend', done);
            try { return nativeSend.apply(this, arguments); } catch (e) { done(); throw e; }
        };
    }

    // Text that changes (a clock, a counter) holds no link: only elements that come or go and
    // the attributes links, canonical and robots live in count as changes.
    const elementIn = function (nodes) {
        for (let i = 0; i < nodes.length; i++)
            if (nodes[i].nodeType === 1) return true;
        return false;
    };
    new MutationObserver(function (records) {
        for (const r of records) {
            if (r.type === 'attributes' || elementIn(r.addedNodes) || elementIn(r.removedNodes)) {
                mutated = now();
                return;
            }
        }
    }).observe(document, {
        subtree: true, childList: true, attributes: true,
        attributeFilter: ['href', 'src', 'rel', 'name', 'content']
    });

    // Resources that finished loading, by URL: true when the request was redirected (it then
    // began before its last fetch did). The renderer sees a redirect's target requested as well,
    // and no entry is ever made under that URL: each redirect accounts for one of those.
    const finished = new Map();
    const note = function (entry) { finished.set(entry.name, entry.fetchStart > entry.startTime); };
    try {
        new PerformanceObserver(function (list) { list.getEntries().forEach(note); })
            .observe({ type: 'resource', buffered: true });
    } catch (e) {}
    const entriesByName = perf.getEntriesByName.bind(perf);
    Object.defineProperty(window, '__veltrane', { value: function (scripts) {
        let missing = 0, redirected = 0;
        for (const url of scripts || []) {
            if (!finished.has(url)) entriesByName(url, 'resource').forEach(note);
            if (!finished.has(url)) missing++;
            else if (finished.get(url)) redirected++;
        }
        return { pending: pending + Math.max(0, missing - redirected),
                 quiet: now() - Math.max(mutated, settled) };
    } });
})();
)JS"_s;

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
    robots_.setRetryUnreadableRobots(kRetryUnreadableRobots);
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
    lastUrl_ = url;
    lastAllowed_ = allowed;
    if (!allowed) {
        ++blocked_;
        info.block(true);
    }
}

void ScriptWatch::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeScript)
        return;
    const QUrl url = info.requestUrl();
    if (page_.state_ == RenderPage::State::Idle || page_.state_ == RenderPage::State::Killing ||
        !page_.pool_.guard_->lastAllowed(url))
        return; // a blocked script never arrives: nothing to wait for
    page_.scripts_.insert(url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded));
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

    profile_->scripts()->insert(makeScript(
        u"veltrane-page"_s,
        kPageScript.arg(options.longestTimerMs).arg(RenderOptions::kDeepestTimerChain),
        QWebEngineScript::MainWorld));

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
    blankTimer_.setSingleShot(true);
    connect(&blankTimer_, &QTimer::timeout, this, [this] {
        if (!busy())
            load(QUrl(u"about:blank"_s));
    });
    // The killed process never said it was gone: give up on it and go on.
    connect(&killWait_, &QTimer::timeout, this, [this] {
        if (state_ == State::Killing)
            becomeIdle();
    });
    setUrlRequestInterceptor(&scriptWatch_);
    connect(this, &QWebEnginePage::loadingChanged, this, &RenderPage::onLoadingChanged);
    connect(this, &QWebEnginePage::renderProcessTerminated, this, &RenderPage::onTerminated);
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
                setFeaturePermission(origin, feature, PermissionDeniedByUser);
            });
}

RenderPage::~RenderPage() { setUrlRequestInterceptor(nullptr); }

void RenderPage::start(const QString& url) {
    ++generation_;
    url_ = url;
    documentUrl_ = QUrl();
    scriptRedirect_.clear();
    navigated_ = false;
    status_ = 0;
    loadError_.clear();
    loadedAt_ = 0;
    readyAt_ = 0;
    scripts_.clear();
    loadStarted_ = false;
    blankTimer_.stop();
    startedAt_ = QDateTime::currentMSecsSinceEpoch();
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
    // The blank page an idle page shows may still be loading, or be stopped, when the next job
    // starts: only the job's own load counts, from its start.
    if (state_ != State::Loading || info.url().scheme() == u"about")
        return;
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        loadStarted_ = true;
        return;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
    case QWebEngineLoadingInfo::LoadFailedStatus:
        if (!loadStarted_)
            return;
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
            status_ = info.errorCode();
            break; // an error page of the site is still a page to read
        }
        finish(u"failed"_s, {}, info.errorString().isEmpty() ? u"load failed"_s : info.errorString());
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        if (!loadStarted_)
            return;
        status_ = 200;
        break;
    }
    documentUrl_ = info.url();
    loadedAt_ = QDateTime::currentMSecsSinceEpoch();
    state_ = State::Settling;
    poll();
}

void RenderPage::poll() {
    if (state_ != State::Settling)
        return;
    const quint64 job = generation_;
    QJsonArray scripts;
    for (const QString& url : scripts_)
        scripts.append(url);
    const QString query = u"window.__veltrane ? window.__veltrane("_s +
                          QString::fromUtf8(QJsonDocument(scripts).toJson(QJsonDocument::Compact)) +
                          u") : null"_s;
    runJavaScript(query, QWebEngineScript::MainWorld, [this, job](const QVariant& result) {
        if (job != generation_ || state_ != State::Settling)
            return;
        const RenderOptions& o = pool_.options_;
        const qint64 sinceLoad = QDateTime::currentMSecsSinceEpoch() - loadedAt_;
        if (result.typeId() != QMetaType::QVariantMap || sinceLoad >= o.settleCapMs) {
            collect(); // nothing to watch (not a page of ours), or waited long enough
            return;
        }
        const QVariantMap state = result.toMap();
        const int pending = state.value(u"pending"_s).toInt();
        const double quiet = state.value(u"quiet"_s).toDouble();
        if (pending <= 0 && quiet >= o.quietMs) {
            collect();
            return;
        }
        // Asked again once the quiet window could have passed, or soon while work is pending.
        const int next = pending > 0 ? kPendingPollMs : int(o.quietMs - quiet) + 1;
        pollTimer_.start(std::clamp(next, 1, int(std::max<qint64>(1, o.settleCapMs - sinceLoad))));
    });
}

void RenderPage::collect() {
    state_ = State::Collecting;
    readyAt_ = QDateTime::currentMSecsSinceEpoch();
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
    traceTimes(outcome, int(links.size()));
    pool_.onAnswer_(answer);
    becomeIdle();
}

// With VELTRANE_RENDER_TRACE naming a file, one line per page: the milliseconds it took to
// load, to settle and to be read, for whoever tunes the renderer.
void RenderPage::traceTimes(const QString& outcome, int links) {
    static FILE* trace = [] {
        const QByteArray path = qgetenv("VELTRANE_RENDER_TRACE");
        return path.isEmpty() ? nullptr : std::fopen(path.constData(), "a");
    }();
    if (!trace)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto since = [&](qint64 from, qint64 to) { return from && to ? to - from : -1; };
    std::fprintf(trace, "%s\t%s\tload %lld\tsettle %lld\tread %lld\ttotal %lld\tlinks %d\n",
                 qPrintable(url_), qPrintable(outcome),
                 static_cast<long long>(since(startedAt_, loadedAt_)),
                 static_cast<long long>(since(loadedAt_, readyAt_)),
                 static_cast<long long>(since(readyAt_, now)),
                 static_cast<long long>(since(startedAt_, now)), links);
    std::fflush(trace);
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
    // The next job may start at once; otherwise the finished page must not run its timers on
    // for long, but the crawler's next page usually comes within milliseconds.
    QMetaObject::invokeMethod(&pool_, [this] {
        pool_.startNext();
        if (!busy())
            blankTimer_.start(kBlankAfterMs);
    }, Qt::QueuedConnection);
}

} // namespace veltrane::render
