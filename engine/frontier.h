#pragma once

#include "engine/robots.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace veltrane::engine {

// The work of one crawl run, shared by the engines of all its scan threads: the breadth-first
// queue, every URL queued in the run (waiting, under way or done, and how it ended), the sites
// of the run, the robots.txt rules of each origin, the wind-down count and the fetches under
// way. Each URL is handed out once per run, so N threads make N different requests at a time
// and never the same one twice. Thread-safe; an engine without a shared frontier makes one of
// its own.
class Frontier {
public:
    // `windDownCount`: once the pages fetched and the fetches under way reach it, no more URLs
    // are handed out (0: no limit). URLs found meanwhile stay queued, so the run knows what it
    // left undone; redirects, failures and refused URLs are no pages and do not count.
    explicit Frontier(int windDownCount = 0) : windDownCount_(windDownCount) {}
    Frontier(const Frontier&) = delete;
    Frontier& operator=(const Frontier&) = delete;

    void setWindDownCount(int count);
    int windDownCount() const;

    // The sites of the run, by "host[:port]": links to them by http or https are internal.
    void addSite(const std::string& hostKey);
    bool isSite(std::string_view hostKey) const;

    // The robots.txt rules under `key` (an origin, "scheme://host[:port]", and the crawler they
    // were read for), fetched with `fetch` by the first engine that asks; the others wait for
    // that answer. A fetch that was abandoned (`fetch` gives nothing), or a wait ended by
    // `cancel`, is not kept: the caller gets everything disallowed and the next caller tries
    // again. Rules read from a robots.txt that could not be read (RobotsRules::unreadable())
    // are kept for the frontier's life, or with `retryUnreadable` above zero only that long:
    // the next caller after that reads the file again.
    std::shared_ptr<const RobotsRules> robots(
        const std::string& key, const std::function<std::optional<RobotsRules>()>& fetch,
        const std::atomic_bool* cancel,
        std::chrono::milliseconds retryUnreadable = std::chrono::milliseconds(0));

    // Takes over what another frontier (the entry-point test's) learnt: the robots.txt rules
    // it fetched under keys this one has not, the referrers of the URLs it found, how the URLs
    // it fetched ended, and its broken links.
    void adoptFrom(const Frontier& other);

    enum class Queued { Added, Known };
    // Queues a canonical URL unless the run has queued it already. `force` queues it again
    // even when known (an engine of its own re-initialized). `referrer` is the page whose link
    // led to it; the first one is kept. `redirectDepth` counts the redirects that led to it in
    // a row (0 for a link of a page).
    Queued enqueue(const std::string& canonical, bool force = false,
                   std::string_view referrer = {}, int redirectDepth = 0);
    // How many redirects in a row led to a queued URL.
    int redirectDepth(const std::string& canonical) const;
    // The first page whose link led to a URL; empty for a start URL or an unknown one.
    std::string referrer(const std::string& canonical) const;

    // A URL whose fetch failed: its status ("404") or a short word for a transport failure
    // ("timeout"), and its referrer. Each URL is listed once, the first time it failed (a
    // chain's end reached through two redirects fails twice).
    struct BrokenLink {
        std::string url;
        std::string status;
        std::string referrer;
    };
    void addBrokenLink(BrokenLink link);
    std::vector<BrokenLink> brokenLinks() const;
    // Has the run queued this canonical URL (whatever became of it)?
    bool known(const std::string& canonical) const;
    // Was it taken and its fetch is over (fetched, failed or refused by robots.txt)?
    bool done(const std::string& canonical) const;

    // The frontier this one adopted from got an answer for the URL: what the disk cache holds
    // of it is from this run.
    bool answeredEarlierInRun(const std::string& canonical) const;

    // How the fetch of a URL ended.
    enum class Outcome : unsigned char { None, Page, Redirect, Failed, Refused };
    // The outcome of a URL the run has taken and finished; None for any other.
    Outcome outcome(const std::string& canonical) const;
    // The status of a URL on the broken-link list ("404", "timeout"); empty for any other.
    std::string brokenStatus(const std::string& canonical) const;

    // The next URL to fetch. While the queue is empty but a fetch is under way (it may queue
    // more), waits; so it does while the wind-down count is reached by pages and fetches under
    // way (one may turn out to be no page). Nothing when the run's work is over or wound
    // down, or once `cancel` is set; wake() lets a waiting caller see its flag at once.
    std::optional<std::string> take(const std::atomic_bool* cancel);
    // The fetch of a URL from take() is over; a Page counts towards the wind-down count.
    void finish(const std::string& canonical, Outcome outcome);
    // The fetch of a URL from take() ended in a redirect to `target` (canonical). True when
    // the redirects recorded from `target` on lead back to this URL: a loop.
    bool finishRedirect(const std::string& canonical, const std::string& target);
    void wake();
    // The wind-down count held URLs back: the run ends with them still queued.
    bool woundDown() const;
    // As many pages were fetched as the wind-down count allows.
    bool atPageLimit() const;

    // Pace per origin, shared by every engine of the run. An origin that asked the run to slow
    // down (429, 503) is held until `until`; one whose robots.txt sets a crawl delay gets one
    // request per `spacing`. reserveRequest() books the caller's next request to the origin
    // and tells it when it may start (now when nothing holds it back).
    using Clock = std::chrono::steady_clock;
    void holdOrigin(const std::string& origin, Clock::time_point until);
    Clock::time_point reserveRequest(const std::string& origin, std::chrono::milliseconds spacing);

    // Lines for the status log from the engines (a server asked to slow down, a crawl delay
    // applies); the crawl's supervisor takes them and shows them.
    void addNotice(std::string line);
    std::vector<std::string> takeNotices();

    // URLs that robots.txt kept the run from fetching: how many, and the first few with the
    // reason, for a run that fetched nothing and must say why.
    void addRefused(const std::string& canonical, const std::string& reason);
    std::size_t refusedCount() const;
    std::vector<std::pair<std::string, std::string>> refusedSamples() const;
    static constexpr std::size_t kRefusedSamples = 5;

    // Pages the renderer failed on (the served HTML's links were used), with the reason, in
    // the order they failed; each URL once.
    void addRenderFailure(const std::string& canonical, const std::string& reason);
    std::vector<std::pair<std::string, std::string>> renderFailures() const;

    // What post-processing reads of a page from the files the run stored for it (whether it
    // is an HTML page, its noindex verdicts and its canonical targets), kept with the URL so
    // that a million pages need not be read back from disk. The usual canonical target, the
    // page itself, costs nothing; other targets are held beside.
    struct StoredVerdict {
        bool page = false; // an HTML page; false: no page (not HTML, binary)
        bool robotsNoindex = false;
        bool googlebotNoindex = false;
        std::vector<std::string> canonicals;
    };
    void keepVerdict(const std::string& canonical, const StoredVerdict& verdict);
    // Nothing for a URL whose verdict was not kept.
    std::optional<StoredVerdict> storedVerdict(const std::string& canonical) const;

    // Queued and not yet taken.
    std::size_t waiting() const;
    // Queued, or taken and under way: work the run still has.
    std::size_t pending() const;
    std::string waitingAt(std::size_t index) const;
    int pagesFetched() const;
    // Empties the queue (the URLs stay known).
    void clearQueue();

private:
    enum class State : unsigned char { Waiting, UnderWay, Done };
    struct Entry {
        State state = State::Waiting;
        Outcome outcome = Outcome::None;
        unsigned char redirectDepth = 0;
        unsigned char verdict = 0; // StoredVerdict as bits (kVerdict...); in the padding
        const std::string* referrer = nullptr;       // a key of urls_
        const std::string* redirectTarget = nullptr; // a key of urls_, for a redirect
    };
    bool atLimitLocked() const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int windDownCount_ = 0;
    int pagesFetched_ = 0;
    std::size_t underWay_ = 0;
    // Every URL of the run with its state; the queue points at the keys (stable in a node map),
    // so a queued URL is held once.
    std::unordered_map<std::string, Entry> urls_;
    std::deque<const std::string*> queue_;
    // Referrers of URLs another frontier found (adoptFrom) that this one has not queued.
    std::unordered_map<std::string, std::string> adoptedReferrers_;
    // How URLs the other frontier fetched ended, where it was no page (a redirect, a refusal).
    std::unordered_map<std::string, Outcome> adoptedOutcomes_;
    // URLs the other frontier got an answer for (a page or a redirect): fresh in this run.
    std::unordered_set<std::string> answeredBefore_;
    // Canonical targets of kept verdicts that are not just the page itself.
    std::unordered_map<const std::string*, std::vector<std::string>> verdictCanonicals_;
    std::vector<BrokenLink> brokenLinks_;
    std::unordered_map<std::string, std::size_t> brokenUrls_; // url -> index in brokenLinks_
    void addBrokenLinkLocked(BrokenLink link);
    std::vector<std::pair<std::string, std::string>> renderFailures_;
    std::unordered_set<std::string> renderFailed_;
    std::size_t refusedCount_ = 0;
    std::vector<std::pair<std::string, std::string>> refusedSamples_;

    std::unordered_set<std::string> sites_;
    struct Pace {
        Clock::time_point heldUntil{};
        Clock::time_point nextSlot{};
    };
    std::unordered_map<std::string, Pace> pace_;
    std::vector<std::string> notices_;
    struct Robots {
        std::shared_ptr<const RobotsRules> rules;
        Clock::time_point readAt{};
        bool fetching = false;
    };
    std::unordered_map<std::string, Robots> robots_;
};

} // namespace veltrane::engine
