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
    robotsHost_.clear();
    robots_.reset();
}

void Spider::setUserAgent(const std::string& userAgent) {
    userAgent_ = userAgent.empty() ? std::string(kDefaultUserAgent) : userAgent;
    productToken_ = RobotsRules::productToken(userAgent_);
    http_.setUserAgent(userAgent_);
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
        return;
    }
    const std::string canonical = canonicalUrl(text);
    site_ = parts->port.empty() ? parts->host : parts->host + ":" + parts->port;
    frontier_->addSite(site_, parts->scheme + "://" + site_);
    if (canonical.size() > kMaxUrlLength)
        return;
    // An engine of its own fetches the URL it is given, seen or not; a run's engines leave a
    // URL the run has seen to the engine that queued it.
    frontier_->enqueue(canonical, !sharedFrontier_);
}

void Spider::clearSpideredUrls() { spidered_.clear(); }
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

void Spider::discover(const std::string& canonical, const std::string& referrer) {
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
    frontier_->enqueue(canonical, false, referrer);
}

HttpResponse Spider::request(const std::string& url) {
    using namespace std::chrono;
    if (lastRequestEnd_ && delay_.count() > 0) {
        const auto wait = duration_cast<milliseconds>(*lastRequestEnd_ + delay_ - steady_clock::now());
        if (wait.count() > 0)
            sleepMs(static_cast<int>(wait.count()));
    }
    if (cancel_ && cancel_->load()) {
        HttpResponse cancelled;
        cancelled.error = "cancelled";
        return cancelled;
    }
    HttpResponse r = http_.get(url);
    lastRequestEnd_ = steady_clock::now();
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
    const std::string_view host = hostKeyOfCanonical(canonical);
    if (robots_ && host == robotsHost_)
        return *robots_;
    robotsHost_ = std::string(host);
    std::string root = frontier_->siteRoot(robotsHost_);
    if (root.empty())
        root = canonical.substr(0, canonical.find("://") + 3) + robotsHost_;
    robots_ = frontier_->robots(
        robotsHost_, [&] { return downloadRobots(root); }, cancel_);
    return *robots_;
}

std::string Spider::fetchRobotsText() {
    if (site_.empty())
        return {};
    robotsFor(frontier_->siteRoot(site_) + "/");
    return robotsText_;
}

bool Spider::allowedByRobots(const std::string& url) {
    const std::string canonical = canonicalUrl(url);
    if (hostKeyOfCanonical(canonical).empty())
        return true;
    return robotsFor(canonical).allowed(pathAndQuery(canonical));
}

Spider::Answer Spider::fetchNetwork(const std::string& url) {
    Answer answer;
    failure_.clear();
    failureStatus_.clear();
    std::string current = url;
    for (int hop = 0;; ++hop) {
        failedAt_ = current; // a chain that ends in a failure is reported where it ended
        HttpResponse r = request(current);
        if (!r.answered()) {
            failure_ = r.error;
            failureStatus_ = r.failure.empty() ? "error" : r.failure;
            return answer;
        }
        const std::string location = isRedirectStatus(r.status) ? r.header("Location") : "";
        const auto next = location.empty() ? std::nullopt : resolveUrl(current, location);
        if (next) {
            if (hop + 1 >= kMaxRedirects || next->size() > kMaxUrlLength) {
                failure_ = hop + 1 >= kMaxRedirects ? "too many redirects" : "redirect to a URL too long";
                failureStatus_ = hop + 1 >= kMaxRedirects ? "too-many-redirects" : "url-too-long";
                return answer; // a chain that does not settle is a failure
            }
            // A hop that leaves the site, or that robots.txt refuses, is reported, not followed.
            if (!isInternal(*next) || !robotsFor(*next).allowed(pathAndQuery(*next))) {
                answer.kind = Answer::Kind::Redirect;
                answer.status = r.status;
                answer.redirectTarget = *next;
                answer.headerLines = r.headerLinesNamed(keptHeaderNames());
                return answer;
            }
            current = *next;
            continue;
        }
        const bool page = r.status >= 200 && r.status < 300;
        if (!page) {
            failure_ = "HTTP " + std::to_string(r.status);
            failureStatus_ = std::to_string(r.status);
            return answer;
        }
        if (current == url) {
            answer.kind = Answer::Kind::Page;
            answer.status = r.status;
            answer.contentType = r.header("Content-Type");
            answer.body = std::move(r.body);
            answer.headerLines = r.headerLinesNamed(keptHeaderNames());
            return answer;
        }
        // The chain ended at another URL: report the redirect. Keep the page we already have
        // in the cache, so its own fetch later costs no request.
        if (cache_ && updateCache_)
            cache_->store(current, {r.status, r.header("Content-Type"), r.body, {},
                                    r.headerLinesNamed(keptHeaderNames())});
        answer.kind = Answer::Kind::Redirect;
        answer.status = 301;
        answer.redirectTarget = current;
        return answer;
    }
}

Spider::Answer Spider::fetch(const std::string& url) {
    if (cache_ && fetchFromCache_) {
        if (auto hit = cache_->load(url)) {
            Answer a;
            a.kind = hit->redirectTarget.empty() ? Answer::Kind::Page : Answer::Kind::Redirect;
            a.status = hit->status;
            a.contentType = std::move(hit->contentType);
            a.body = std::move(hit->body);
            a.redirectTarget = std::move(hit->redirectTarget);
            a.headerLines = std::move(hit->headerLines);
            a.fromCache = true;
            return a;
        }
    }
    Answer a = fetchNetwork(url);
    if (a.kind != Answer::Kind::Failed && cache_ && updateCache_)
        cache_->store(url, {a.status, a.contentType, a.body, a.redirectTarget, a.headerLines});
    return a;
}

bool Spider::crawlNext() {
    wasRedirected_ = false;
    finalRedirectUrl_.clear();
    lastUrl_.clear();
    lastHtml_.clear();
    lastFromCache_ = false;
    lastStatus_ = 0;
    lastHeaderLines_.clear();
    lastReferrer_.clear();

    for (;;) {
        std::optional<std::string> next = frontier_->take(cancel_);
        if (!next)
            break; // the run's work is over, or asked to stop
        const std::string& url = *next;
        if (!robotsFor(url).allowed(pathAndQuery(url))) {
            lastFailure_ = robotsError_.empty() ? "disallowed by robots.txt"
                                                : "robots.txt could not be fetched: " + robotsError_;
            frontier_->finish(url, false);
            continue;
        }
        Answer a = fetch(url);
        if (a.kind == Answer::Kind::Failed) {
            failed_.push_back(url);
            lastFailure_ = failure_;
            // A fetch abandoned for a stop says nothing about the link.
            if (!(cancel_ && cancel_->load()) && failureStatus_ != "cancelled")
                frontier_->addBrokenLink({failedAt_, failureStatus_, frontier_->referrer(url)});
            frontier_->finish(url, false);
            continue;
        }
        lastUrl_ = url;
        lastFromCache_ = a.fromCache;
        lastStatus_ = a.status;
        lastHeaderLines_ = std::move(a.headerLines);
        lastReferrer_ = frontier_->referrer(url);
        spidered_.push_back(url);
        lastMethodSuccess_ = true;
        if (a.kind == Answer::Kind::Redirect) {
            wasRedirected_ = true;
            finalRedirectUrl_ = a.redirectTarget;
            discover(canonicalUrl(a.redirectTarget), url);
            frontier_->finish(url, false);
            return true;
        }
        ++pagesFetched_;
        if (isHtml(a.contentType, a.body)) {
            lastHtml_ = decodeToUtf8(a.body, a.contentType);
            a.body = std::string(); // the raw bytes are not needed any more
            // A binary file served as HTML is kept as other files are: without text. The
            // post-processor judges the stored text by the same rule.
            if (looksBinary(lastHtml_))
                lastHtml_.clear();
            const PageLinks links = extractLinks(lastHtml_, url);
            if (!links.nofollow)
                for (const std::string& link : links.links)
                    discover(link, url);
        }
        // Links first, then the end of the fetch: an engine waiting for work finds them.
        frontier_->finish(url, true);
        return true;
    }
    lastMethodSuccess_ = false;
    return false;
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
