#pragma once

// The Spider engine: Veltrane's own crawler. One instance crawls one site from one thread;
// instances never share state except the disk cache folder, which is safe to share.
//
// The rules it follows:
//  1. Site. initialize(url) queues the URL and makes its host (without regard to letter case,
//     with its port; 80 and 443 count as no port) the site. A URL without a scheme means
//     https. Links to the same host by http or https are internal; all others are outbound:
//     recorded in outboundLinks(), never fetched.
//  2. Order. Breadth-first. Each canonical URL is queued at most once per instance.
//  3. Links. a[href], area[href], frame[src] and iframe[src], resolved against the page URL or
//     its <base href>; fragments dropped; only http and https kept. Links whose rel holds
//     "nofollow", and all links of a page whose robots meta tag says "nofollow", are not
//     followed.
//  4. Canonical form: see canonicalUrl() in url.h.
//  5. Patterns. "*" matches any run of characters; a pattern is matched against the whole
//     canonical URL without regard to letter case; empty patterns are ignored. A discovered
//     URL matching an avoid pattern is not queued; when must-match patterns exist, a
//     discovered URL is queued only when it matches one. The URL given to initialize() is
//     always fetched: patterns steer discovery only.
//  6. robots.txt (RFC 9309) is fetched once per instance from the site's root before the first
//     page, following up to 5 redirects. 4xx: everything allowed; 5xx or no answer: nothing
//     allowed. A disallowed URL is not fetched.
//  7. crawlNext() takes the next queued URL that robots.txt allows and fetches it with the
//     engine's user agent. Redirects (301, 302, 303, 307, 308) are followed up to 10 hops;
//     then wasRedirected() is true, finalRedirectUrl() is the end of the chain, lastHtml() is
//     empty, and the end of the chain is treated as a discovered link. A 2xx answer is a page:
//     lastHtml() is its body decoded to UTF-8 when it is HTML or XHTML, else empty. A 4xx, 5xx
//     or transport failure puts the URL on failedUrls() and the crawl goes on with the next
//     URL; crawlNext() returns false only when no URL could be fetched.
//  8. Wind-down. Once windDownCount pages have been fetched, discovered links are no longer
//     queued (0: no limit).
//  9. Disk cache. With a cache folder and fetch-from-cache on, a URL found in the cache is
//     served from it without network and without delay (lastFromCache() true), redirects
//     included; with update-cache on, every network answer (page or redirect) is stored.
// 10. Limits: connect 10 s, whole request 30 s, body at most 10 MiB (larger counts as failed),
//     compressed transfer accepted, one connection reused per instance, TLS verified.

#include "engine/http_client.h"
#include "engine/robots.h"

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace veltrane::engine {

class DiskCache;
struct CachedAnswer;

class Spider {
public:
    Spider();
    ~Spider();
    Spider(const Spider&) = delete;
    Spider& operator=(const Spider&) = delete;

    void setUserAgent(const std::string& userAgent);
    const std::string& userAgent() const { return userAgent_; }
    void setWindDownCount(int pages) { windDownCount_ = pages; }
    int windDownCount() const { return windDownCount_; }
    void addAvoidPattern(const std::string& pattern);
    void addMustMatchPattern(const std::string& pattern);

    void setCacheDir(const std::string& folder);
    void setFetchFromCache(bool on) { fetchFromCache_ = on; }
    void setUpdateCache(bool on) { updateCache_ = on; }

    // When set, a pause or a fetch under way ends early once the flag is true, so a stop does
    // not wait for a slow server or a long delay.
    void setCancelFlag(const std::atomic_bool* flag) {
        cancel_ = flag;
        http_.setCancelFlag(flag);
    }

    std::string canonicalizeUrl(const std::string& url) const;
    void initialize(const std::string& url);
    void clearSpideredUrls();
    void clearFailedUrls();
    void clearOutboundLinks();
    std::string urlDomain(const std::string& url) const;
    std::string baseDomain(const std::string& domain) const;

    int numUnspidered() const { return static_cast<int>(queue_.size()); }
    std::string unspideredUrl(int index) const;

    bool crawlNext();
    bool lastMethodSuccess() const { return lastMethodSuccess_; }
    bool wasRedirected() const { return wasRedirected_; }
    std::string finalRedirectUrl() const { return finalRedirectUrl_; }
    std::string lastUrl() const { return lastUrl_; }
    std::string lastHtml() const { return lastHtml_; }
    bool lastFromCache() const { return lastFromCache_; }

    void sleepMs(int milliseconds) const;

    // The robots.txt of the initialized site (fetched now if it was not yet); empty when none.
    std::string fetchRobotsText();
    // Is this URL allowed by the site's robots.txt for the engine's user agent?
    bool allowedByRobots(const std::string& url);

    const std::vector<std::string>& spideredUrls() const { return spidered_; }
    const std::vector<std::string>& failedUrls() const { return failed_; }
    const std::vector<std::string>& outboundLinks() const { return outbound_; }
    int pagesFetched() const { return pagesFetched_; }

    static constexpr int kMaxRedirects = 10;
    static constexpr int kMaxRobotsRedirects = 5;

private:
    struct Answer {
        bool ok = false; // a page or a redirect came back
        long status = 0;
        std::string contentType;
        std::string body;
        std::string redirectTarget;
        bool fromCache = false;
    };

    bool isInternal(const std::string& canonical) const;
    bool passesPatterns(const std::string& canonical) const;
    void discover(const std::string& canonical);
    void ensureRobots();
    Answer fetch(const std::string& url);
    Answer fetchNetwork(const std::string& url);

    std::string userAgent_;
    std::string productToken_;
    int windDownCount_ = 0;
    std::vector<std::string> avoid_;
    std::vector<std::string> mustMatch_;
    std::unique_ptr<DiskCache> cache_;
    bool fetchFromCache_ = false;
    bool updateCache_ = false;
    const std::atomic_bool* cancel_ = nullptr;

    std::string site_;     // host key of the site
    std::string siteRoot_; // scheme://host[:port] of the initialized URL
    std::deque<std::string> queue_;
    std::unordered_set<std::string> seen_;
    std::vector<std::string> spidered_;
    std::vector<std::string> failed_;
    std::vector<std::string> outbound_;
    std::unordered_set<std::string> outboundSeen_;
    int pagesFetched_ = 0;

    std::optional<RobotsRules> robots_;
    std::string robotsText_;

    HttpClient http_;
    bool lastMethodSuccess_ = true;
    bool wasRedirected_ = false;
    std::string finalRedirectUrl_;
    std::string lastUrl_;
    std::string lastHtml_;
    bool lastFromCache_ = false;
};

} // namespace veltrane::engine
