#include "engine/spider.h"

#include "engine/text.h"

#include "engine/charset.h"
#include "engine/disk_cache.h"
#include "engine/frontier.h"
#include "engine/html_links.h"
#include "engine/http_headers.h"
#include "engine/url.h"
#include "engine/wildcard.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

namespace veltrane::engine {

namespace {

constexpr const char* kDefaultUserAgent = "Mozilla/5.0 (compatible; Veltrane)";

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}


bool isHtml(const std::string& contentType, const std::string& body) {
    const std::string type = asciiLower(contentType.substr(0, contentType.find(';')));
    const auto start = type.find_first_not_of(" \t");
    const std::string mime = start == std::string::npos ? std::string() : type.substr(start);
    if (mime.rfind("text/html", 0) == 0 || mime.rfind("application/xhtml+xml", 0) == 0)
        return true;
    if (!mime.empty())
        return false;
    // No content type at all: trust a document that says it is HTML.
    const std::string head = asciiLower(body.substr(0, 1024));
    return head.find("<html") != std::string::npos || head.find("<!doctype html") != std::string::npos;
}

// The path and query of a URL in canonical form, read off without parsing it again.
std::string pathAndQuery(const std::string& canonical) {
    const auto scheme = canonical.find("://");
    if (scheme == std::string::npos)
        return "/";
    const auto start = canonical.find_first_of("/?", scheme + 3);
    if (start == std::string::npos)
        return "/";
    std::string path = canonical.substr(start);
    if (path[0] == '?')
        path.insert(0, "/");
    return path;
}

} // namespace

Spider::Spider()
    : userAgent_(kDefaultUserAgent), productToken_(RobotsRules::productToken(kDefaultUserAgent)),
      frontier_(std::make_shared<Frontier>()) {
    initialiseHtmlParser();
    http_.setUserAgent(userAgent_);
}

Spider::~Spider() = default;

void Spider::setFrontier(std::shared_ptr<Frontier> frontier) {
    sharedFrontier_ = frontier != nullptr;
    frontier_ = frontier ? std::move(frontier) : std::make_shared<Frontier>();
    robotsOrigin_.clear();
    robots_.reset();
}

void Spider::setUserAgent(const std::string& userAgent) {
    userAgent_ = userAgent.empty() ? std::string(kDefaultUserAgent) : userAgent;
    productToken_ = RobotsRules::productToken(userAgent_);
    http_.setUserAgent(userAgent_);
    robotsOrigin_.clear(); // rules read for another crawler do not apply
    robots_.reset();
}

void Spider::setWindDownCount(int count) { frontier_->setWindDownCount(count); }

int Spider::windDownCount() const { return frontier_->windDownCount(); }

void Spider::addAvoidPattern(const std::string& pattern) {
    if (!pattern.empty())
        avoid_.push_back(pattern);
}

void Spider::addMustMatchPattern(const std::string& pattern) {
    if (!pattern.empty())
        mustMatch_.push_back(pattern);
}

void Spider::setCacheDir(const std::string& folder) {
    cache_ = folder.empty() ? nullptr : std::make_unique<DiskCache>(folder);
}

std::string Spider::canonicalizeUrl(const std::string& url) const { return canonicalUrl(url); }

void Spider::initialize(const std::string& url) {
    std::string text = url;
    const auto first = text.find_first_not_of(" \t\r\n");
    text = first == std::string::npos ? std::string() : text.substr(first);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.pop_back();
    if (!text.empty() && text.find("://") == std::string::npos)
        text = "https://" + text;

    if (!sharedFrontier_)
        frontier_->clearQueue();
    const auto parts = text.empty() ? std::nullopt : parseHttpUrl(text);
    if (!parts) {
        site_.clear();
        origin_.clear();
        return;
    }
    const std::string canonical = canonicalUrl(text);
    site_ = parts->port.empty() ? parts->host : parts->host + ":" + parts->port;
    origin_ = parts->scheme + "://" + site_;
    frontier_->addSite(site_);
    if (canonical.size() > kMaxUrlLength)
        return;
    // An engine of its own fetches the URL it is given, seen or not; a run's engines leave a
    // URL the run has seen to the engine that queued it.
    frontier_->enqueue(canonical, !sharedFrontier_);
}

void Spider::clearFailedUrls() { failed_.clear(); }
void Spider::clearOutboundLinks() {
    outbound_.clear();
    outboundSeen_.clear();
}

std::string Spider::urlDomain(const std::string& url) const {
    auto parts = parseHttpUrl(url);
    return parts ? parts->host : std::string();
}

std::string Spider::baseDomain(const std::string& domain) const {
    // The last two labels: enough for the callers, which only log it.
    const auto last = domain.rfind('.');
    if (last == std::string::npos || last == 0)
        return domain;
    const auto previous = domain.rfind('.', last - 1);
    return previous == std::string::npos ? domain : domain.substr(previous + 1);
}

int Spider::numUnspidered() const { return static_cast<int>(frontier_->pending()); }

std::string Spider::unspideredUrl(int index) const {
    if (index < 0)
        return {};
    return frontier_->waitingAt(static_cast<std::size_t>(index));
}

bool Spider::isInternal(const std::string& canonical) const {
    // Links arrive in canonical form: the host key can be read off without parsing.
    const std::string_view host = hostKeyOfCanonical(canonical);
    if (host.empty())
        return false;
    return host == site_ || frontier_->isSite(host);
}

bool Spider::passesPatterns(const std::string& canonical) const {
    for (const std::string& p : avoid_)
        if (wildcardMatch(p, canonical))
            return false;
    if (mustMatch_.empty())
        return true;
    return std::any_of(mustMatch_.begin(), mustMatch_.end(),
                       [&](const std::string& p) { return wildcardMatch(p, canonical); });
}

void Spider::discover(const std::string& canonical, const std::string& referrer,
                      int redirectDepth) {
    if (canonical.size() > kMaxUrlLength)
        return;
    if (!isInternal(canonical)) {
        if (outboundSeen_.size() < kMaxOutboundLinks && outboundSeen_.insert(canonical).second)
            outbound_.push_back(canonical);
        return;
    }
    // Known URLs are the common case (every page links the menu): no pattern check for them.
    if (frontier_->known(canonical) || !passesPatterns(canonical))
        return;
    frontier_->enqueue(canonical, false, referrer, redirectDepth);
}

HttpResponse Spider::request(const std::string& url, const std::vector<std::string>& headers) {
    using namespace std::chrono;
    if (lastRequestEnd_ && delay_.count() > 0) {
        const auto wait = duration_cast<milliseconds>(*lastRequestEnd_ + delay_ - steady_clock::now());
        if (wait.count() > 0)
            sleepMs(static_cast<int>(wait.count()));
    }
    // The run's pace for the origin: a server that asked to slow down, a crawl delay.
    const std::string origin(originOfCanonical(url));
    milliseconds spacing{0};
    if (honourCrawlDelay_ && robots_ && origin == robotsOrigin_ && robots_->crawlDelay())
        spacing = *robots_->crawlDelay();
    const auto start = frontier_->reserveRequest(origin, spacing);
    const auto wait = duration_cast<milliseconds>(start - steady_clock::now());
    if (wait.count() > 0)
        sleepMs(static_cast<int>(wait.count()));
    if (cancelled()) {
        HttpResponse cancelledResponse;
        cancelledResponse.error = "cancelled";
        cancelledResponse.failure = "cancelled";
        return cancelledResponse;
    }
    HttpResponse r = http_.get(url, headers);
    lastRequestEnd_ = steady_clock::now();
    answeredOnce_ |= r.answered();
    return r;
}

std::optional<RobotsRules> Spider::downloadRobots(const std::string& root) {
    robotsText_.clear();
    robotsError_.clear();
    // The first 500 KiB and a byte more, so the parser knows the file was cut.
    http_.setMaxBodyBytes(RobotsRules::kMaxParsedBytes + 1, true);
    std::string url = root + "/robots.txt";
    std::optional<RobotsRules> rules;
    for (int hop = 0;; ++hop) {
        robotsUrl_ = url;
        const HttpResponse r = request(url);
        if (cancel_ && cancel_->load())
            break; // abandoned: not an answer of the site
        if (!r.answered() || r.status >= 500) {
            robotsError_ = r.answered() ? r.statusLine : r.error;
            rules = RobotsRules::disallowAll();
            break;
        }
        if (isRedirectStatus(r.status)) {
            const auto next = resolveUrl(url, r.header("Location"));
            if (hop >= kMaxRobotsRedirects || !next) {
                rules = RobotsRules::allowAll(); // unavailable
                break;
            }
            url = *next;
            continue;
        }
        if (r.status >= 200 && r.status < 300) {
            robotsText_ = r.body.substr(0, RobotsRules::kMaxParsedBytes);
            rules = RobotsRules::parse(r.body, productToken_);
        } else {
            rules = RobotsRules::allowAll();
        }
        break;
    }
    http_.setMaxBodyBytes(kMaxBodyBytes);
    return rules;
}

const RobotsRules& Spider::robotsFor(const std::string& canonical) {
    const std::string_view origin = originOfCanonical(canonical);
    // Rules of a robots.txt that could not be read may be due for another reading: the
    // frontier knows.
    if (robots_ && origin == robotsOrigin_ &&
        !(retryUnreadableRobots_.count() > 0 && robots_->unreadable()))
        return *robots_;
    robotsOrigin_ = std::string(origin);
    // Rules are kept per origin and per crawler: the entry-point test's engine hands its rules
    // to the run, and they must have been read for the run's user agent.
    bool fetchedHere = false;
    robots_ = frontier_->robots(
        robotsOrigin_ + ' ' + productToken_,
        [&] {
            fetchedHere = true;
            return downloadRobots(robotsOrigin_);
        },
        cancel_, retryUnreadableRobots_);
    // Said once per run and origin: by the engine that read the rules.
    if (fetchedHere && honourCrawlDelay_ && robots_->crawlDelay())
        frontier_->addNotice(">>> robots.txt of " + robotsOrigin_ + " asks for a Crawl-delay of " +
                             std::to_string(robots_->crawlDelay()->count() / 1000.0).substr(0, 5) +
                             " s: one request at a time to it, that far apart.");
    return *robots_;
}

std::string Spider::fetchRobotsText() {
    if (origin_.empty())
        return {};
    robotsText_.clear();
    robotsFor(origin_ + "/");
    return robotsText_;
}

bool Spider::allowedByRobots(const std::string& url) {
    const std::string canonical = canonicalUrl(url);
    if (hostKeyOfCanonical(canonical).empty())
        return true;
    return robotsFor(canonical).allowed(pathAndQuery(canonical));
}

Spider::Answer Spider::fetchNetwork(const std::string& url, const std::vector<std::string>& headers) {
    using namespace std::chrono;
    Answer answer;
    failure_.clear();
    failureStatus_.clear();
    HttpResponse r;
    bool retriedTransient = false;
    for (int tries = 1;; ++tries) {
        r = request(url, headers);
        if (cancelled())
            break;
        if (r.status == 429 || r.status == 503) {
            if (tries >= kMaxTries) {
                failure_ = "HTTP " + std::to_string(r.status) + " after " + std::to_string(tries) + " tries";
                failureStatus_ = std::to_string(r.status) + " after " + std::to_string(tries) + " tries";
                return answer;
            }
            // The server asked for time: the whole run leaves the origin alone that long.
            milliseconds wait = kFirstRetryWait * (1 << (tries - 1));
            const long long now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
            if (const auto asked = retryAfterSeconds(r.header("Retry-After"), now))
                wait = milliseconds(std::min<long long>(*asked, kMaxRetryWait.count()) * 1000);
            wait = std::min<milliseconds>(wait, kMaxRetryWait);
            const std::string origin(originOfCanonical(url));
            frontier_->holdOrigin(origin, steady_clock::now() + wait);
            frontier_->addNotice(">>> " + origin + " answered " + std::to_string(r.status) +
                                 (r.status == 429 ? " (too many requests)" : " (unavailable)") +
                                 " for " + url + ": the run slows down and asks again in " +
                                 std::to_string(wait.count() / 1000.0).substr(0, 4) + " s.");
            continue;
        }
        const bool transient = r.answered() ? (r.status == 502 || r.status == 504)
                                            : (r.failure == "timeout" ||
                                               (r.failure == "no-connection" && answeredOnce_));
        if (transient && !retriedTransient) {
            retriedTransient = true;
            sleepMs(static_cast<int>(kTransientPause.count()));
            continue;
        }
        break;
    }
    if (!r.answered()) {
        failure_ = r.error;
        failureStatus_ = r.failure.empty() ? "error" : r.failure;
        return answer;
    }
    const std::string location = isRedirectStatus(r.status) ? r.header("Location") : "";
    if (auto next = location.empty() ? std::nullopt : resolveUrl(url, location)) {
        if (next->size() > kMaxUrlLength) {
            failure_ = "redirect to a URL too long";
            failureStatus_ = "url-too-long";
            return answer;
        }
        // One step: the target is a link like any other, so the run asks for it once at most.
        answer.kind = Answer::Kind::Redirect;
        answer.status = r.status;
        answer.redirectTarget = std::move(*next);
        answer.headerLines = r.headerLinesNamed(keptHeaderNames());
        return answer;
    }
    if (r.status < 200 || r.status >= 300) {
        answer.status = r.status; // a 304 tells fetch() that its cached copy stands
        failure_ = "HTTP " + std::to_string(r.status);
        failureStatus_ = std::to_string(r.status);
        return answer;
    }
    answer.kind = Answer::Kind::Page;
    answer.status = r.status;
    answer.contentType = r.header("Content-Type");
    answer.body = std::move(r.body);
    answer.headerLines = r.headerLinesNamed(keptHeaderNames());
    return answer;
}

Spider::Answer Spider::fetch(const std::string& url) {
    std::optional<CachedAnswer> hit;
    if (cache_ && fetchFromCache_ && (!cacheOnlyThisRun_ || frontier_->answeredEarlierInRun(url))) {
        if (pageLoader_)
            hit = pageLoader_(url);
        if (!hit)
            hit = cache_->load(url);
    }
    const auto fromHit = [](CachedAnswer&& cached) {
        Answer a;
        a.kind = cached.redirectTarget.empty() ? Answer::Kind::Page : Answer::Kind::Redirect;
        a.status = cached.status;
        a.contentType = std::move(cached.contentType);
        a.body = std::move(cached.body);
        a.redirectTarget = std::move(cached.redirectTarget);
        a.headerLines = std::move(cached.headerLines);
        a.fromCache = true;
        return a;
    };
    if (hit && !revalidate_)
        return fromHit(std::move(*hit));
    if (hit && frontier_->answeredEarlierInRun(url))
        return fromHit(std::move(*hit)); // stored by this run: nothing to check

    std::vector<std::string> conditional;
    if (hit) {
        for (const std::string& etag : headerValues(hit->headerLines, "etag"))
            conditional.push_back("If-None-Match: " + etag);
        for (const std::string& date : headerValues(hit->headerLines, "last-modified"))
            conditional.push_back("If-Modified-Since: " + date);
    }
    Answer a = fetchNetwork(url, conditional);
    const bool unanswered = a.kind == Answer::Kind::Failed && a.status == 0 && !cancelled();
    if (hit && (a.status == 304 || unanswered)) {
        // Unchanged, or the server could not be asked: the copy we have stands.
        Answer cached = fromHit(std::move(*hit));
        cached.revalidated = a.status == 304;
        return cached;
    }
    if (a.kind != Answer::Kind::Failed && cache_ && updateCache_) {
        const bool html = a.kind == Answer::Kind::Page && isHtml(a.contentType, a.body);
        if (html && pageLoader_)
            a.storeLater = true; // once its text is known: crawlNext()
        else if (a.kind == Answer::Kind::Page && !html)
            // Only the verdict is read again of a file that is no page: its body is not kept.
            cache_->store(url, {a.status, a.contentType, {}, {}, a.headerLines});
        else
            cache_->store(url, {a.status, a.contentType, a.body, a.redirectTarget, a.headerLines});
    }
    return a;
}

bool Spider::crawlNext() {
    wasRedirected_ = false;
    finalRedirectUrl_.clear();
    lastUrl_.clear();
    lastHtml_.clear();
    lastFromCache_ = false;
    lastRevalidated_ = false;
    lastStatus_ = 0;
    lastHeaderLines_.clear();
    lastReferrer_.clear();
    lastRenderedHtml_.clear();
    lastRenderFailure_.clear();
    lastFacts_ = PageFacts();
    lastFactsKnown_ = false;
    lastSeal_.reset();

    for (;;) {
        std::optional<std::string> next = frontier_->take(cancel_);
        if (!next)
            break; // the run's work is over, or asked to stop
        const std::string& url = *next;
        if (!robotsFor(url).allowed(pathAndQuery(url))) {
            lastFailure_ = robotsError_.empty() ? "disallowed by robots.txt"
                                                : "robots.txt could not be fetched: " + robotsError_;
            // A wait for the rules that a stop ended refused nothing.
            if (!(cancel_ && cancel_->load()))
                frontier_->addRefused(url, lastFailure_);
            frontier_->finish(url, Frontier::Outcome::Refused);
            continue;
        }
        Answer a = fetch(url);
        if (a.kind == Answer::Kind::Failed) {
            failed_.push_back(url);
            lastFailure_ = failure_;
            // A fetch abandoned for a stop says nothing about the link.
            if (!(cancel_ && cancel_->load()) && failureStatus_ != "cancelled")
                frontier_->addBrokenLink({url, failureStatus_, frontier_->referrer(url)});
            frontier_->finish(url, Frontier::Outcome::Failed);
            continue;
        }
        lastUrl_ = url;
        lastFromCache_ = a.fromCache;
        lastRevalidated_ = a.revalidated;
        lastStatus_ = a.status;
        lastHeaderLines_ = std::move(a.headerLines);
        lastReferrer_ = frontier_->referrer(url);
        lastMethodSuccess_ = true;
        if (a.kind == Answer::Kind::Redirect) {
            finishAsRedirect(url, a.redirectTarget);
            return true;
        }
        // A page without text (no HTML, or binary) has no facts that could differ.
        lastFactsKnown_ = true;
        if (isHtml(a.contentType, a.body)) {
            // The body's bytes become the text where they are UTF-8 already (a.body is then
            // empty and the text stands for it below).
            lastHtml_ = decodeToUtf8(std::move(a.body), a.contentType);
            bool bodyIsText = a.body.empty();
            // A binary file served as HTML is kept as other files are: without text (and with
            // its raw bytes back in the body). The post-processor judges the stored text by the
            // same rule.
            const bool binary = looksBinary(lastHtml_);
            if (binary) {
                if (bodyIsText)
                    a.body.swap(lastHtml_);
                bodyIsText = false;
                lastHtml_.clear();
            } else {
                lastFactsKnown_ = false; // followLinks() reads them, unless a renderer does
            }
            const bool scriptRedirect = !binary && !followLinks(url, a.status);
            if (a.storeLater) {
                // The page keeper stores the text; the cache keeps the answer only where the
                // text cannot be had back from the keeper's form of it, or where the page
                // turned out a redirect, which the keeper does not store.
                if (!scriptRedirect)
                    lastSeal_ = sealOf(lastHtml_);
                if (!lastSeal_)
                    cache_->store(url, {a.status, a.contentType, bodyIsText ? lastHtml_ : a.body,
                                        {}, lastHeaderLines_});
            }
            a.body = std::string(); // the raw bytes are not needed any more
            if (scriptRedirect) {
                lastHtml_.clear();
                finishAsRedirect(url, std::string(finalRedirectUrl_));
                return true;
            }
        }
        ++pagesFetched_;
        // Links first, then the end of the fetch: an engine waiting for work finds them.
        frontier_->finish(url, Frontier::Outcome::Page);
        return true;
    }
    lastMethodSuccess_ = false;
    return false;
}

void Spider::finishAsRedirect(const std::string& url, const std::string& redirectTarget) {
    wasRedirected_ = true;
    finalRedirectUrl_ = redirectTarget;
    const std::string target = canonicalUrl(redirectTarget);
    const int depth = frontier_->redirectDepth(url) + 1;
    if (depth >= kMaxRedirects && isInternal(target) && !frontier_->known(target))
        frontier_->addBrokenLink({target, "too-many-redirects", url});
    else
        discover(target, url, depth);
    // A redirect that leads back to itself never ends in a page: a broken link, listed where
    // the loop closes.
    if (frontier_->finishRedirect(url, target))
        frontier_->addBrokenLink({url, "too-many-redirects", lastReferrer_});
}

bool Spider::followLinks(const std::string& url, long status) {
    if (renderer_ && status == 200) {
        RenderedPage page = renderer_->render(url, cancel_);
        if (page.ok() && page.scriptRedirect) {
            const auto target = resolveUrl(url, page.finalUrl);
            if (target && *target != url && target->size() <= kMaxUrlLength) {
                finalRedirectUrl_ = *target;
                return false;
            }
        }
        if (page.ok()) {
            ++pagesRendered_;
            lastRenderedHtml_ = std::move(page.html);
            const std::string robots = asciiLower(page.robotsMeta);
            bool nofollow = false;
            for (std::size_t at = robots.find("nofollow"); at != std::string::npos;
                 at = robots.find("nofollow", at + 1)) {
                const bool startsWord = at == 0 || !std::isalnum(static_cast<unsigned char>(robots[at - 1]));
                const std::size_t end = at + 8;
                const bool endsWord = end == robots.size() ||
                                      !std::isalnum(static_cast<unsigned char>(robots[end]));
                nofollow |= startsWord && endsWord;
            }
            if (nofollow)
                return true;
            const UrlResolver resolver(page.finalUrl.empty() ? url : page.finalUrl);
            for (const std::string& link : page.links)
                if (auto canonical = resolver.resolve(link))
                    discover(*canonical, url);
            return true;
        }
        if (page.outcome != RenderedPage::Outcome::Cancelled) {
            lastRenderFailure_ = outcomeWord(page.outcome);
            if (!page.failure.empty())
                lastRenderFailure_ += ": " + page.failure;
            frontier_->addRenderFailure(url, lastRenderFailure_);
        }
    }
    PageLinks links = extractLinks(lastHtml_, url);
    if (!links.nofollow)
        for (const std::string& link : links.links)
            discover(link, url);
    lastFacts_ = std::move(links.facts);
    lastFactsKnown_ = links.factsMatchStoredText;
    return true;
}

const char* outcomeWord(RenderedPage::Outcome outcome) {
    switch (outcome) {
    case RenderedPage::Outcome::Ok:
        return "ok";
    case RenderedPage::Outcome::Timeout:
        return "timeout";
    case RenderedPage::Outcome::Crashed:
        return "crashed";
    case RenderedPage::Outcome::Cancelled:
        return "cancelled";
    case RenderedPage::Outcome::Failed:
        break;
    }
    return "failed";
}

void Spider::sleepMs(int milliseconds) const {
    using namespace std::chrono;
    const auto end = steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (steady_clock::now() < end) {
        if (cancel_ && cancel_->load())
            return;
        const auto left = duration_cast<std::chrono::milliseconds>(end - steady_clock::now());
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
    }
}

} // namespace veltrane::engine
