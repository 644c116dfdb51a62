#pragma once

// The Spider engine: Veltrane's own crawler. One instance crawls from one thread. The engines of
// one crawl run share a Frontier (setFrontier) and with it the queue, the URLs seen, the sites
// and their robots.txt rules and the wind-down count; an engine without one makes its own.
//
// The rules it follows:
//  1. Site. initialize(url) queues the URL and makes its host (without regard to letter case,
//     with its port; 80 and 443 count as no port) a site of the crawl. A URL without a scheme
//     means https. Links to a site by http or https are internal; all others are outbound:
//     recorded in outboundLinks(), never fetched.
//  2. Order. Breadth-first. Each canonical URL is queued at most once per frontier, so a shared
//     frontier hands each URL to one engine once per run. An engine of its own queues the URL
//     given to initialize() again even when it was seen; with a shared frontier a URL the run
//     has seen is not queued again.
//  3. Links. a[href], area[href], frame[src] and iframe[src], resolved against the page URL or
//     its <base href>; fragments dropped; only http and https kept. Links whose rel holds
//     "nofollow", and all links of a page whose robots meta tag says "nofollow", are not
//     followed. URLs longer than kMaxUrlLength characters are never queued.
//  4. Canonical form: see canonicalUrl() in url.h.
//  5. Patterns. "*" matches any run of characters; a pattern is matched against the whole
//     canonical URL without regard to letter case; empty patterns are ignored. A discovered
//     URL matching an avoid pattern is not queued; when must-match patterns exist, a
//     discovered URL is queued only when it matches one. The URL given to initialize() is
//     always queued: patterns steer discovery only.
//  6. robots.txt (RFC 9309) belongs to an origin (scheme, host and port): it is fetched once per
//     origin and frontier from that origin's root before its first page, following up to 5
//     redirects, and its groups are chosen for the engine's user agent; the first 500 KiB of a
//     larger file are read. 4xx: everything allowed; 5xx or no answer: nothing allowed on that
//     origin (the other origins of the site keep their own rules), for the run, or with
//     setRetryUnreadableRobots until the file is asked for again. A disallowed URL is not
//     fetched.
//  7. crawlNext() takes the next queued URL that robots.txt allows and fetches it with the
//     engine's user agent. A redirect (301, 302, 303, 307, 308) is one step of the crawl:
//     wasRedirected() is true, finalRedirectUrl() is its target, lastHtml() is empty, and the
//     target is treated as a discovered link, so a target the run has fetched or queued is
//     not requested again, and one off the site or refused by robots.txt is not requested at
//     all. A target reached through kMaxRedirects redirects in a row is not queued but listed
//     as broken ("too-many-redirects"). A 2xx answer is a page: lastHtml() is its body decoded
//     to UTF-8 when it is HTML or XHTML, else empty (also for a binary file served as HTML:
//     see looksBinary() in html_links.h). A 4xx, 5xx or transport failure puts the
//     URL on failedUrls() (and, with its status or failure word and referrer, on the
//     frontier's broken links) and the crawl goes on with the next URL; crawlNext() returns
//     false only when no URL could be fetched. With a shared frontier, crawlNext() waits while
//     the queue is empty and another engine is still fetching (it may find more).
//  8. Wind-down. Once the pages fetched and the fetches under way reach windDownCount, no more
//     URLs are fetched (0: no limit); what was found stays queued (Frontier::woundDown()).
//  9. Disk cache. With a cache folder and fetch-from-cache on, a URL found in the cache is
//     served from it without network and without delay (lastFromCache() true), redirects
//     included; with update-cache on, every network answer (page or redirect) is stored: a
//     file that is no HTML page without its body (only its verdict is read again), an HTML
//     page by the page keeper where one is set and the text can be had back from it
//     (setPageKeeper), else in the cache folder.
// 10. Pace. With a delay set, every network request (failed ones and redirect hops included)
//     starts at least that long after the previous one of this engine ended.
// 11. Limits: connect 10 s, whole request 30 s, body at most 10 MiB (larger counts as failed),
//     compressed transfer accepted, one connection reused per instance, TLS verified.
// 12. Politeness. A 429 or 503 answer is asked again after the wait its Retry-After header
//     gives (seconds or a date; without one 1 s, doubling each time), at most kMaxRetryWait
//     per wait and kMaxTries tries in all; meanwhile the whole run leaves that origin alone
//     (Frontier::holdOrigin). Only then is the URL broken ("503 after 3 tries"). A time-out, a
//     dropped or refused connection once the server has answered, a 502 or a 504 is asked
//     once more after kTransientPause; other 4xx and 5xx never. With honourCrawlDelay, the
//     Crawl-delay of the robots.txt group that applies spaces the run's requests to that
//     origin, whatever the number of engines. The run's status log hears of both
//     (Frontier::addNotice).
// 13. Revalidation. With revalidate on, a page or redirect found in the disk cache is asked
//     for again with If-None-Match (its ETag) and If-Modified-Since (its Last-Modified): 304
//     serves the cached copy (lastFromCache() true, lastRevalidated() true), anything else
//     replaces it.
// 14. Rendering. With a renderer set, every page answered 200 with HTML is also built by it
//     (scripts run): the rendered page's links are followed instead of the served HTML's (none
//     when its robots meta says nofollow) and lastRenderedHtmlRef() holds it; a script that
//     sends the browser to another URL makes the page a redirect to that URL. A page the
//     renderer fails on keeps the served HTML's links and is listed with the reason on the
//     frontier's render failures (lastRenderFailure()). The served HTML stays lastHtml().

#include "engine/disk_cache.h"
#include "engine/html_links.h"
#include "engine/http_client.h"
#include "engine/page_renderer.h"
#include "engine/robots.h"
#include "engine/stored_text.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace veltrane::engine {

class Frontier;

class Spider {
public:
    Spider();
    ~Spider();
    Spider(const Spider&) = delete;
    Spider& operator=(const Spider&) = delete;

    // Shares the work of a crawl run with the other engines given the same frontier. Set before
    // initialize().
    void setFrontier(std::shared_ptr<Frontier> frontier);
    const std::shared_ptr<Frontier>& frontier() const { return frontier_; }

    void setUserAgent(const std::string& userAgent);
    const std::string& userAgent() const { return userAgent_; }
    void setWindDownCount(int count);
    int windDownCount() const;
    void addAvoidPattern(const std::string& pattern);
    void addMustMatchPattern(const std::string& pattern);

    void setCacheDir(const std::string& folder);
    // Where the crawl keeps the text of its HTML pages besides (a page store): with one set,
    // the disk cache holds no second copy of a page whose text the store can give back
    // (lastTextSeal()), and a cached page is looked up there first. `load` gives the page's
    // answer, its body the page's UTF-8 text, or nothing when the store does not hold it
    // intact.
    using PageLoader = std::function<std::optional<CachedAnswer>(const std::string& url)>;
    void setPageKeeper(PageLoader load) { pageLoader_ = std::move(load); }
    void setFetchFromCache(bool on) { fetchFromCache_ = on; }
    // The cache and the page keeper hold nothing from before this run (its first run, or one
    // after the cache was cleared): only what the run's entry-point test stored can be found
    // there (Frontier::answeredEarlierInRun), so no other URL is looked up.
    void setCacheHoldsOnlyThisRun(bool on) { cacheOnlyThisRun_ = on; }
    void setUpdateCache(bool on) { updateCache_ = on; }
    // Connect and whole-request limits in seconds (the defaults of rule 11 otherwise).
    void setTimeouts(long connectSeconds, long totalSeconds) {
        http_.setTimeouts(connectSeconds, totalSeconds);
    }
    // The least time between the end of one network request and the start of the next.
    void setDelayMs(int milliseconds) { delay_ = std::chrono::milliseconds(milliseconds); }
    // Rule 12: whether robots.txt's Crawl-delay paces the run (on by default).
    void setHonourCrawlDelay(bool on) { honourCrawlDelay_ = on; }
    // Rule 6: a robots.txt that could not be read (5xx, no answer) refuses its origin's URLs
    // for the frontier's life (0, the default), or only for this long: the first look-up after
    // that reads it again.
    void setRetryUnreadableRobots(std::chrono::milliseconds after) { retryUnreadableRobots_ = after; }
    // Rule 13: whether cached answers are checked with the server (off by default). What the
    // run's entry-point test stored is fresh (Frontier::answeredEarlierInRun).
    void setRevalidate(bool on) { revalidate_ = on; }

    // When set, a pause, a wait for work or a fetch under way ends early once the flag is true,
    // so a stop does not wait for a slow server or a long delay. Whoever sets the flag calls
    // the frontier's wake() so that an engine waiting for work sees it.
    void setCancelFlag(const std::atomic_bool* flag) {
        cancel_ = flag;
        http_.setCancelFlag(flag);
    }

    std::string canonicalizeUrl(const std::string& url) const;
    void initialize(const std::string& url);
    void clearFailedUrls();
    void clearOutboundLinks();
    std::string urlDomain(const std::string& url) const;
    std::string baseDomain(const std::string& domain) const;

    // URLs queued and not yet fetched; with a shared frontier also those other engines are
    // fetching now (they may queue more).
    int numUnspidered() const;
    std::string unspideredUrl(int index) const;

    bool crawlNext();
    bool lastMethodSuccess() const { return lastMethodSuccess_; }
    bool wasRedirected() const { return wasRedirected_; }
    std::string finalRedirectUrl() const { return finalRedirectUrl_; }
    std::string lastUrl() const { return lastUrl_; }
    std::string lastHtml() const { return lastHtml_; }
    // The page's HTML without a copy; valid until the next crawlNext().
    const std::string& lastHtmlRef() const { return lastHtml_; }
    bool lastFromCache() const { return lastFromCache_; }
    // The cached copy was confirmed by the server (304).
    bool lastRevalidated() const { return lastRevalidated_; }
    // Of the last page or redirect: the HTTP status, the header lines the crawler keeps
    // (Last-Modified, X-Robots-Tag, Link; from the cache entry for a cache hit) and the page
    // whose link led to it (empty for a start URL).
    long lastStatus() const { return lastStatus_; }
    const std::vector<std::string>& lastHeaderLines() const { return lastHeaderLines_; }
    const std::string& lastReferrer() const { return lastReferrer_; }
    // What post-processing needs of the last page, read in the pass that found its links; for
    // a page without text (not HTML, or binary) `html` is false. Null when they may differ
    // from a reading of the page as the page store keeps it (see PageLinks).
    const PageFacts* lastFacts() const { return lastFactsKnown_ ? &lastFacts_ : nullptr; }
    // With a page keeper and the cache updated: the seal the keeper must store with the last
    // page's text, which the disk cache did not keep. Null when the disk cache kept the page.
    const StoredTextSeal* lastTextSeal() const { return lastSeal_ ? &*lastSeal_ : nullptr; }

    // Rule 14: pages are rendered by `renderer` (not owned; null: never).
    void setRenderer(PageRenderer* renderer) { renderer_ = renderer; }
    // Of the last page: its HTML as the renderer built it (empty when not rendered), and why
    // rendering failed (empty when it did not).
    const std::string& lastRenderedHtmlRef() const { return lastRenderedHtml_; }
    const std::string& lastRenderFailure() const { return lastRenderFailure_; }
    int pagesRendered() const { return pagesRendered_; }

    void sleepMs(int milliseconds) const;

    // The robots.txt of the initialized site (fetched now if it was not yet); empty when none.
    std::string fetchRobotsText();
    // Is this URL allowed by the site's robots.txt for the engine's user agent?
    bool allowedByRobots(const std::string& url);
    // Why the last URL that was not fetched was not: "HTTP 404", "too many redirects", the
    // transport error libcurl reported (a refused certificate, a time-out, a body over the size
    // limit), or robots.txt (disallowed, or not fetched at all).
    const std::string& lastFailure() const { return lastFailure_; }
    // Where the last robots.txt was fetched from (redirects followed).
    const std::string& robotsUrl() const { return robotsUrl_; }
    // Why the last robots.txt fetch got no answer ("" when it did).
    const std::string& robotsError() const { return robotsError_; }

    const std::vector<std::string>& failedUrls() const { return failed_; }
    const std::vector<std::string>& outboundLinks() const { return outbound_; }
    // How many pages this engine fetched. It keeps no list of them: the frontier knows every
    // URL of the run, and a copy per engine would cost another hundred bytes a page.
    int pagesFetched() const { return pagesFetched_; }

    // Redirects in a row after which a target is not followed.
    static constexpr int kMaxRedirects = 10;
    // Rule 12.
    static constexpr int kMaxTries = 3;
    static constexpr std::chrono::seconds kMaxRetryWait{120};
    static constexpr std::chrono::milliseconds kFirstRetryWait{1000};
    static constexpr std::chrono::milliseconds kTransientPause{1000};
    static constexpr int kMaxRobotsRedirects = 5;
    // The Sitemaps protocol's limit: longer URLs cannot be listed, so they are not crawled.
    static constexpr std::size_t kMaxUrlLength = 2048;
    // Outbound links kept for outboundLinks(); a hostile page cannot grow the list further.
    static constexpr std::size_t kMaxOutboundLinks = 10000;

private:
    struct Answer {
        enum class Kind { Failed, Page, Redirect };
        Kind kind = Kind::Failed;
        long status = 0;
        std::string contentType;
        std::string body;
        std::string redirectTarget;
        std::vector<std::string> headerLines;
        bool fromCache = false;
        bool revalidated = false;
        bool storeLater = false; // an HTML page the page keeper may keep instead of the cache
    };

    bool isInternal(const std::string& canonical) const;
    bool passesPatterns(const std::string& canonical) const;
    void discover(const std::string& canonical, const std::string& referrer,
                  int redirectDepth = 0);
    const RobotsRules& robotsFor(const std::string& canonical);
    std::optional<RobotsRules> downloadRobots(const std::string& root);
    Answer fetch(const std::string& url);
    Answer fetchNetwork(const std::string& url, const std::vector<std::string>& headers = {});
    HttpResponse request(const std::string& url, const std::vector<std::string>& headers = {});
    bool cancelled() const { return cancel_ && cancel_->load(); }
    // A fetch ended in a redirect to `target` (any form): queues the target and ends the URL.
    void finishAsRedirect(const std::string& url, const std::string& target);
    // Queues the links of a page: the rendered page's when it was rendered, else the served
    // HTML's. Returns false when the page should be taken as a redirect (finalRedirectUrl_ set).
    bool followLinks(const std::string& url, long status);

    std::string userAgent_;
    std::string productToken_;
    std::vector<std::string> avoid_;
    std::vector<std::string> mustMatch_;
    std::unique_ptr<DiskCache> cache_;
    PageLoader pageLoader_;
    bool fetchFromCache_ = false;
    bool cacheOnlyThisRun_ = false;
    bool updateCache_ = false;
    const std::atomic_bool* cancel_ = nullptr;
    std::chrono::milliseconds delay_{0};
    bool honourCrawlDelay_ = true;
    std::chrono::milliseconds retryUnreadableRobots_{0};
    bool revalidate_ = false;
    bool answeredOnce_ = false; // a server answered this engine: a refused connection is news
    std::optional<std::chrono::steady_clock::time_point> lastRequestEnd_;

    std::shared_ptr<Frontier> frontier_;
    bool sharedFrontier_ = false;
    std::string site_;   // host key of the initialized URL
    std::string origin_; // and its origin
    std::vector<std::string> failed_;
    std::vector<std::string> outbound_;
    std::unordered_set<std::string> outboundSeen_;
    int pagesFetched_ = 0;

    // The rules of the last origin looked up, so most URLs need no look-up in the frontier.
    std::string robotsOrigin_;
    std::shared_ptr<const RobotsRules> robots_;
    std::string robotsText_;
    std::string robotsError_;
    std::string robotsUrl_;
    std::string failure_;     // of the fetch under way
    std::string failureStatus_; // the same for the broken-link report: "404", "timeout"
    std::string lastFailure_; // of the last URL that failed

    HttpClient http_;
    bool lastMethodSuccess_ = true;
    bool wasRedirected_ = false;
    std::string finalRedirectUrl_;
    std::string lastUrl_;
    std::string lastHtml_;
    bool lastFromCache_ = false;
    bool lastRevalidated_ = false;
    long lastStatus_ = 0;
    std::vector<std::string> lastHeaderLines_;
    std::string lastReferrer_;
    PageRenderer* renderer_ = nullptr;
    std::string lastRenderedHtml_;
    std::string lastRenderFailure_;
    int pagesRendered_ = 0;
    PageFacts lastFacts_;
    bool lastFactsKnown_ = false;
    std::optional<StoredTextSeal> lastSeal_;
};

} // namespace veltrane::engine
