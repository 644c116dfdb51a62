#include "engine/spider.h"

#include "engine/text.h"

#include "engine/charset.h"
#include "engine/disk_cache.h"
#include "engine/html_links.h"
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

std::string pathAndQuery(const std::string& url) {
    auto parts = parseHttpUrl(url);
    if (!parts)
        return "/";
    return parts->hasQuery ? parts->path + "?" + parts->query : parts->path;
}

} // namespace

Spider::Spider() : userAgent_(kDefaultUserAgent), productToken_(RobotsRules::productToken(kDefaultUserAgent)) {
    initialiseHtmlParser();
    http_.setUserAgent(userAgent_);
}

Spider::~Spider() = default;

void Spider::setUserAgent(const std::string& userAgent) {
    userAgent_ = userAgent.empty() ? std::string(kDefaultUserAgent) : userAgent;
    productToken_ = RobotsRules::productToken(userAgent_);
    http_.setUserAgent(userAgent_);
}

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

    queue_.clear();
    const auto parts = text.empty() ? std::nullopt : parseHttpUrl(text);
    if (!parts) {
        site_.clear();
        siteRoot_.clear();
        robots_.reset();
        return;
    }
    const std::string canonical = canonicalUrl(text);
    const std::string site = parts->port.empty() ? parts->host : parts->host + ":" + parts->port;
    const std::string root =
        parts->scheme + "://" + parts->host + (parts->port.empty() ? "" : ":" + parts->port);
    if (site != site_ || root != siteRoot_)
        robots_.reset();
    site_ = site;
    siteRoot_ = root;
    seen_.insert(canonical);
    queue_.push_back(canonical);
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

std::string Spider::unspideredUrl(int index) const {
    if (index < 0 || index >= numUnspidered())
        return {};
    return queue_[static_cast<size_t>(index)];
}

bool Spider::isInternal(const std::string& canonical) const {
    // Links arrive in canonical form: the host key can be read off without parsing.
    return !site_.empty() && hostKeyOfCanonical(canonical) == site_;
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

void Spider::discover(const std::string& canonical) {
    if (!isInternal(canonical)) {
        if (outboundSeen_.insert(canonical).second)
            outbound_.push_back(canonical);
        return;
    }
    if (windDownCount_ > 0 && pagesFetched_ >= windDownCount_)
        return;
    if (!seen_.insert(canonical).second)
        return;
    if (!passesPatterns(canonical))
        return;
    queue_.push_back(canonical);
}

void Spider::ensureRobots() {
    if (robots_ || siteRoot_.empty())
        return;
    robotsText_.clear();
    std::string url = siteRoot_ + "/robots.txt";
    for (int hop = 0;; ++hop) {
        const HttpResponse r = http_.get(url);
        if (!r.answered() || r.status >= 500) {
            robots_ = RobotsRules::disallowAll();
            return;
        }
        if (isRedirectStatus(r.status)) {
            const auto next = resolveUrl(url, r.header("Location"));
            if (hop >= kMaxRobotsRedirects || !next) {
                robots_ = RobotsRules::allowAll(); // unavailable
                return;
            }
            url = *next;
            continue;
        }
        if (r.status >= 200 && r.status < 300) {
            robotsText_ = r.body;
            robots_ = RobotsRules::parse(r.body, productToken_);
        } else {
            robots_ = RobotsRules::allowAll();
        }
        return;
    }
}

std::string Spider::fetchRobotsText() {
    ensureRobots();
    return robotsText_;
}

bool Spider::allowedByRobots(const std::string& url) {
    ensureRobots();
    return !robots_ || robots_->allowed(pathAndQuery(url));
}

Spider::Answer Spider::fetchNetwork(const std::string& url) {
    Answer answer;
    std::string current = url;
    for (int hop = 0;; ++hop) {
        HttpResponse r = http_.get(current);
        if (!r.answered())
            break;
        const std::string location = isRedirectStatus(r.status) ? r.header("Location") : "";
        const auto next = location.empty() ? std::nullopt : resolveUrl(current, location);
        if (next) {
            // The chain ends at its tenth hop, and at the first hop that leaves the site:
            // outbound pages are never fetched.
            if (hop + 1 >= kMaxRedirects || !isInternal(*next)) {
                answer.ok = true;
                answer.status = r.status;
                answer.redirectTarget = *next;
                return answer;
            }
            current = *next;
            continue;
        }
        const bool page = r.status >= 200 && r.status < 300;
        if (current == url) {
            if (!page)
                break;
            answer.ok = true;
            answer.status = r.status;
            answer.contentType = r.header("Content-Type");
            answer.body = std::move(r.body);
            return answer;
        }
        // The chain ended at another URL: report the redirect. Keep the page we already have
        // in the cache, so its own fetch later costs no request.
        if (page && cache_ && updateCache_)
            cache_->store(current, {r.status, r.header("Content-Type"), r.body, {}});
        answer.ok = true;
        answer.status = 301;
        answer.redirectTarget = current;
        return answer;
    }
    return answer;
}

Spider::Answer Spider::fetch(const std::string& url) {
    if (cache_ && fetchFromCache_) {
        if (auto hit = cache_->load(url)) {
            Answer a;
            a.ok = true;
            a.status = hit->status;
            a.contentType = std::move(hit->contentType);
            a.body = std::move(hit->body);
            a.redirectTarget = std::move(hit->redirectTarget);
            a.fromCache = true;
            return a;
        }
    }
    Answer a = fetchNetwork(url);
    if (a.ok && cache_ && updateCache_)
        cache_->store(url, {a.status, a.contentType, a.body, a.redirectTarget});
    return a;
}

bool Spider::crawlNext() {
    wasRedirected_ = false;
    finalRedirectUrl_.clear();
    lastUrl_.clear();
    lastHtml_.clear();
    lastFromCache_ = false;

    if (!queue_.empty())
        ensureRobots();
    while (!queue_.empty()) {
        if (cancel_ && cancel_->load())
            break; // asked to stop: the rest of the queue is left as it is
        const std::string url = std::move(queue_.front());
        queue_.pop_front();
        if (robots_ && !robots_->allowed(pathAndQuery(url)))
            continue;
        Answer a = fetch(url);
        if (!a.ok) {
            failed_.push_back(url);
            continue;
        }
        lastUrl_ = url;
        lastFromCache_ = a.fromCache;
        spidered_.push_back(url);
        lastMethodSuccess_ = true;
        if (!a.redirectTarget.empty()) {
            wasRedirected_ = true;
            finalRedirectUrl_ = a.redirectTarget;
            discover(canonicalUrl(a.redirectTarget));
            return true;
        }
        ++pagesFetched_;
        if (isHtml(a.contentType, a.body)) {
            lastHtml_ = decodeToUtf8(a.body, a.contentType);
            const PageLinks links = extractLinks(lastHtml_, url);
            if (!links.nofollow)
                for (const std::string& link : links.links)
                    discover(link);
        }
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
