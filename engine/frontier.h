#pragma once

#include "engine/robots.h"

#include <atomic>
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
// queue, every URL queued in the run (waiting, under way or done), the sites of the run with
// their robots.txt rules, the wind-down count and the fetches under way. Each URL is handed out
// once per run, so N threads make N different requests at a time and never the same one twice.
// Thread-safe; an engine without a shared frontier makes one of its own.
class Frontier {
public:
    // `windDownCount`: once queued plus fetched URLs reach it, nothing more is queued (0: no limit).
    explicit Frontier(int windDownCount = 0) : windDownCount_(windDownCount) {}
    Frontier(const Frontier&) = delete;
    Frontier& operator=(const Frontier&) = delete;

    void setWindDownCount(int count);
    int windDownCount() const;

    // The sites of the run: "host[:port]" keys with the root ("scheme://host[:port]") their
    // robots.txt is fetched from. The first root given for a site stays.
    void addSite(const std::string& hostKey, const std::string& root);
    bool isSite(std::string_view hostKey) const;
    std::string siteRoot(const std::string& hostKey) const;

    // The robots.txt rules of a site, fetched with `fetch` by the first engine that asks; the
    // others wait for that answer. A fetch that was abandoned (`fetch` gives nothing), or a wait
    // ended by `cancel`, is not kept: the caller gets everything disallowed and the next caller
    // tries again.
    std::shared_ptr<const RobotsRules> robots(
        const std::string& hostKey, const std::function<std::optional<RobotsRules>()>& fetch,
        const std::atomic_bool* cancel);

    // Takes over what another frontier (the entry-point test's) learnt: the robots.txt rules
    // it fetched for sites this one has not, the referrers of the URLs it found, and its
    // broken links.
    void adoptFrom(const Frontier& other);

    enum class Queued { Added, Known, WoundDown };
    // Queues a canonical URL unless the run has queued it already or the wind-down count is
    // reached. `force` queues it again even when known (an engine of its own re-initialized).
    // `referrer` is the page whose link led to it; the first one is kept.
    Queued enqueue(const std::string& canonical, bool force = false,
                   std::string_view referrer = {});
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

    // The next URL to fetch. While the queue is empty but a fetch is under way (it may queue
    // more), waits. Nothing when the run's work is over, or once `cancel` is set; wake() lets a
    // waiting caller see its flag at once.
    std::optional<std::string> take(const std::atomic_bool* cancel);
    // The fetch of a URL from take() is over; `page` when it counts as a fetched page.
    void finish(const std::string& canonical, bool page);
    void wake();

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
        const std::string* referrer = nullptr; // a key of urls_
    };
    bool woundDownLocked() const;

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
    std::vector<BrokenLink> brokenLinks_;
    std::unordered_set<std::string> brokenUrls_;
    void addBrokenLinkLocked(BrokenLink link);

    struct SiteRobots {
        std::string root;
        std::shared_ptr<const RobotsRules> rules;
        bool fetching = false;
    };
    std::unordered_map<std::string, SiteRobots> sites_;
};

} // namespace veltrane::engine
