/*
 * Holds one crawl run's shared state behind a single mutex: the URL map, the queue, robots rules
 * per key, pacing per origin, broken links, notices, refusals, render failures and kept verdicts.
 * Queue slots, referrers and redirect targets point at keys of the URL map instead of copying
 * them. Engines add work with enqueue, claim it with take, and release it with finish or
 * finishRedirect. Take blocks on changed_ until work appears or nothing is under way, and every
 * release notifies the waiters. adoptFrom brings in an earlier frontier's results, which referrer,
 * outcome and answeredEarlierInRun fall back on.
 */
#include "engine/frontier.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace veltrane::engine {

namespace {

// A null flag means the caller cannot be cancelled.
bool isSet(const std::atomic_bool* flag) { return flag && flag->load(); }

// Entry::verdict
constexpr unsigned char kVerdictKept = 1;
// Each flag is its own bit of the entry's one byte. keepVerdict always sets kVerdictKept, so a
// byte of zero means nothing is kept for the current fetch.
constexpr unsigned char kVerdictPage = 2;
constexpr unsigned char kVerdictRobots = 4;
constexpr unsigned char kVerdictGooglebot = 8;
constexpr unsigned char kVerdictSelf = 16;   // canonicals: the page itself, alone
constexpr unsigned char kVerdictBeside = 32; // canonicals: in verdictCanonicals_

} // namespace

// A count of zero or below turns the limit off, as atLimitLocked and atPageLimit both test for a
// count above zero.
void Frontier::setWindDownCount(int count) {
    std::lock_guard lock(mutex_);
    windDownCount_ = count;
}

int Frontier::windDownCount() const {
    std::lock_guard lock(mutex_);
    return windDownCount_;
}

void Frontier::addSite(const std::string& hostKey) {
    std::lock_guard lock(mutex_);
    sites_.insert(hostKey);
}

bool Frontier::isSite(std::string_view hostKey) const {
    std::lock_guard lock(mutex_);
    return sites_.find(std::string(hostKey)) != sites_.end();
}

// Rules count as current unless they are unreadable and older than retryUnreadable. Only one
// caller fetches a key at a time, and the others wait on changed_. A failed fetch gives this
// caller disallow-all but leaves the entry as it was, so the next caller tries again.
std::shared_ptr<const RobotsRules> Frontier::robots(
    const std::string& key, const std::function<std::optional<RobotsRules>()>& fetch,
    const std::atomic_bool* cancel, std::chrono::milliseconds retryUnreadable) {
    std::unique_lock lock(mutex_);
    Robots& entry = robots_[key]; // node map: the reference survives other insertions
    const auto current = [&] {
        return entry.rules && !(retryUnreadable.count() > 0 && entry.rules->unreadable() &&
                                Clock::now() - entry.readAt >= retryUnreadable);
    };
    for (;;) {
        if (current())
            return entry.rules;
        if (!entry.fetching)
            break;
        // A cancelled waiter gets disallow-all, so it fetches nothing from that host.
        if (isSet(cancel))
            return std::make_shared<const RobotsRules>(RobotsRules::disallowAll());
        changed_.wait(lock);
    }
    // The flag is set before unlocking so that other callers wait rather than fetch too. The fetch
    // itself runs unlocked, so it does not hold up the rest of the frontier.
    entry.fetching = true;
    lock.unlock();
    std::optional<RobotsRules> fetched = fetch();
    lock.lock();
    entry.fetching = false;
    std::shared_ptr<const RobotsRules> rules;
    if (fetched) {
        entry.rules = std::make_shared<const RobotsRules>(std::move(*fetched));
        entry.readAt = Clock::now();
        rules = entry.rules;
    } else {
        rules = std::make_shared<const RobotsRules>(RobotsRules::disallowAll());
    }
    changed_.notify_all();
    return rules;
}

// The other frontier's data is copied under its own lock, which is released before this frontier's
// lock is taken. The two locks are never held together, so adopting in either direction cannot
// deadlock.
void Frontier::adoptFrom(const Frontier& other) {
    if (&other == this)
        return;
    std::vector<std::pair<std::string, std::shared_ptr<const RobotsRules>>> fetched;
    std::vector<std::pair<std::string, std::string>> referrers;
    std::vector<std::pair<std::string, Outcome>> outcomes;
    std::vector<BrokenLink> broken;
    {
        std::lock_guard lock(other.mutex_);
        for (const auto& [key, entry] : other.robots_)
            if (entry.rules)
                fetched.emplace_back(key, entry.rules);
        for (const auto& [url, entry] : other.urls_) {
            if (entry.referrer)
                referrers.emplace_back(url, *entry.referrer);
            if (entry.outcome != Outcome::None)
                outcomes.emplace_back(url, entry.outcome);
        }
        broken = other.brokenLinks_;
    }
    std::lock_guard lock(mutex_);
    for (auto& [url, referrer] : referrers) {
        const auto it = urls_.find(url);
        // A referrer this run recorded, or one adopted earlier, is kept over the new one.
        if ((it == urls_.end() || !it->second.referrer) && !adoptedReferrers_.count(url))
            adoptedReferrers_.emplace(std::move(url), std::move(referrer));
    }
    for (auto& [url, outcome] : outcomes) {
        // Pages and redirects both count as answered, but only non-page outcomes are kept as
        // adopted outcomes.
        if (outcome == Outcome::Page || outcome == Outcome::Redirect)
            answeredBefore_.insert(url);
        if (outcome != Outcome::Page)
            adoptedOutcomes_.emplace(std::move(url), outcome);
    }
    for (BrokenLink& link : broken)
        addBrokenLinkLocked(std::move(link));
    for (auto& [key, rules] : fetched) {
        Robots& mine = robots_[key];
        // Keys this frontier already holds or is fetching keep their own rules. The read time
        // starts now, so any retry of unreadable rules counts from the adoption.
        if (!mine.rules && !mine.fetching) {
            mine.rules = std::move(rules);
            mine.readAt = Clock::now();
        }
    }
}

// The caller holds mutex_. Fetches under way count toward the limit. For example, with a count of
// 49999, 49990 pages fetched and 9 under way, nothing more is handed out.
bool Frontier::atLimitLocked() const {
    return windDownCount_ > 0 && underWay_ + static_cast<std::size_t>(pagesFetched_) >=
                                     static_cast<std::size_t>(windDownCount_);
}

// True only when the limit left work queued, not when the queue simply ran dry.
bool Frontier::woundDown() const {
    std::lock_guard lock(mutex_);
    return atLimitLocked() && !queue_.empty();
}

// Unlike atLimitLocked, this counts only finished pages.
bool Frontier::atPageLimit() const {
    std::lock_guard lock(mutex_);
    return windDownCount_ > 0 && pagesFetched_ >= windDownCount_;
}

// A known URL is queued again only with `force`. This resets its state, outcome and kept verdict,
// and keeps its referrer and redirect depth.
Frontier::Queued Frontier::enqueue(const std::string& canonical, bool force,
                                   std::string_view referrer, int redirectDepth) {
    std::lock_guard lock(mutex_);
    auto it = urls_.find(canonical);
    if (it != urls_.end() && !force)
        return Queued::Known;
    if (it == urls_.end()) {
        it = urls_.emplace(canonical, Entry{}).first;
        // The depth is clamped to fit a byte, so 300 is stored as 255 and -1 as 0.
        it->second.redirectDepth =
            static_cast<unsigned char>(std::clamp(redirectDepth, 0, 255));
        if (!referrer.empty()) {
            // Referrers are pages the run took from this map: point at their key.
            const auto page = urls_.find(std::string(referrer));
            // The entry keeps a pointer to the referrer's key rather than a copy. A referrer not
            // in the map, or the URL itself, is not recorded.
            if (page != urls_.end() && page != it)
                it->second.referrer = &page->first;
        }
    } else {
        it->second.state = State::Waiting;
        it->second.outcome = Outcome::None;
        it->second.verdict = 0; // fetched again: what was kept of it is not this fetch's
        verdictCanonicals_.erase(&it->first);
    }
    queue_.push_back(&it->first);
    changed_.notify_one();
    return Queued::Added;
}

// The run's own referrer comes first, then one adopted by adoptFrom. The result is empty when
// neither exists.
std::string Frontier::referrer(const std::string& canonical) const {
    std::lock_guard lock(mutex_);
    const auto it = urls_.find(canonical);
    if (it != urls_.end() && it->second.referrer)
        return *it->second.referrer;
    const auto adopted = adoptedReferrers_.find(canonical);
    return adopted == adoptedReferrers_.end() ? std::string() : adopted->second;
}

void Frontier::addBrokenLink(BrokenLink link) {
    std::lock_guard lock(mutex_);
    addBrokenLinkLocked(std::move(link));
}

// The caller holds mutex_. The first record for a URL wins, later ones (adopted ones included) are
// dropped, and brokenUrls_ maps each URL to its index in brokenLinks_.
void Frontier::addBrokenLinkLocked(BrokenLink link) {
    if (brokenUrls_.emplace(link.url, brokenLinks_.size()).second)
        brokenLinks_.push_back(std::move(link));
}

std::string Frontier::brokenStatus(const std::string& canonical) const {
    std::lock_guard lock(mutex_);
    const auto it = brokenUrls_.find(canonical);
    // An empty string means the URL is not recorded as broken.
    return it == brokenUrls_.end() ? std::string() : brokenLinks_[it->second].status;
}

int Frontier::redirectDepth(const std::string& canonical) const {
    std::lock_guard lock(mutex_);
    const auto it = urls_.find(canonical);
    return it == urls_.end() ? 0 : it->second.redirectDepth;
}

// answeredBefore_ is filled only by adoptFrom.
bool Frontier::answeredEarlierInRun(const std::string& canonical) const {
    std::lock_guard lock(mutex_);
    return answeredBefore_.count(canonical) > 0;
}

// The URL's own outcome in this run takes precedence over an adopted one.
Frontier::Outcome Frontier::outcome(const std::string& canonical) const {
    std::lock_guard lock(mutex_);
    const auto it = urls_.find(canonical);
    if (it != urls_.end() && it->second.outcome != Outcome::None)
        return it->second.outcome;
    const auto adopted = adoptedOutcomes_.find(canonical);
    return adopted == adoptedOutcomes_.end() ? Outcome::None : adopted->second;
}

void Frontier::holdOrigin(const std::string& origin, Clock::time_point until) {
    std::lock_guard lock(mutex_);
    Pace& pace = pace_[origin];
    // A hold only ever moves later; an earlier `until` leaves it as it was.
    pace.heldUntil = std::max(pace.heldUntil, until);
}

// Returns when the caller may send. With now = t, held until t+2s, next slot t+1s and spacing
// 500ms, the result is t+2s and the next slot becomes t+2.5s. An unpaced origin with no spacing
// gets no entry.
Frontier::Clock::time_point Frontier::reserveRequest(const std::string& origin,
                                                     std::chrono::milliseconds spacing) {
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex_);
    const auto it = pace_.find(origin);
    if (it == pace_.end() && spacing.count() <= 0)
        return now; // the common case: nothing paces this origin
    Pace& pace = it == pace_.end() ? pace_[origin] : it->second;
    const Clock::time_point start = std::max({now, pace.heldUntil, pace.nextSlot});
    if (spacing.count() > 0)
        pace.nextSlot = start + spacing;
    return start;
}

void Frontier::addNotice(std::string line) {
    std::lock_guard lock(mutex_);
    notices_.push_back(std::move(line));
}

// The list is emptied, so each notice is handed out once.
std::vector<std::string> Frontier::takeNotices() {
    std::lock_guard lock(mutex_);
    return std::exchange(notices_, {});
}

// Every refusal is counted, but only the first kRefusedSamples are kept as samples.
void Frontier::addRefused(const std::string& canonical, const std::string& reason) {
    std::lock_guard lock(mutex_);
    ++refusedCount_;
    if (refusedSamples_.size() < kRefusedSamples)
        refusedSamples_.emplace_back(canonical, reason);
}

std::size_t Frontier::refusedCount() const {
    std::lock_guard lock(mutex_);
    return refusedCount_;
}

std::vector<std::pair<std::string, std::string>> Frontier::refusedSamples() const {
    std::lock_guard lock(mutex_);
    return refusedSamples_;
}

std::vector<Frontier::BrokenLink> Frontier::brokenLinks() const {
    std::lock_guard lock(mutex_);
    return brokenLinks_;
}

bool Frontier::known(const std::string& canonical) const {
    std::lock_guard lock(mutex_);
    return urls_.find(canonical) != urls_.end();
}

bool Frontier::done(const std::string& canonical) const {
    std::lock_guard lock(mutex_);
    const auto it = urls_.find(canonical);
    return it != urls_.end() && it->second.state == State::Done;
}

// Each URL returned here must later reach finish or finishRedirect. Otherwise underWay_ never
// returns to zero, and other callers of take wait for good.
std::optional<std::string> Frontier::take(const std::atomic_bool* cancel) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The flag is read under the lock: wake() takes it too, so a stop between this check
        // and the wait cannot be missed.
        if (isSet(cancel))
            return std::nullopt;
        if (!queue_.empty() && !atLimitLocked())
            break;
        // Nothing to hand out, or the wind-down count is reached; a fetch under way may queue
        // more, or turn out to be no page and free its place.
        if (underWay_ == 0)
            return std::nullopt; // nothing can change any more: the run's work is over
        changed_.wait(lock);
    }
    const std::string* url = queue_.front();
    queue_.pop_front();
    ++underWay_;
    // The entry exists, as every queue slot points at a key of urls_.
    urls_[*url].state = State::UnderWay;
    return *url;
}

// Only pages count toward pagesFetched_, so a redirect or a failure frees its place under the
// limit. An entry that is no longer under way keeps the outcome it already had.
void Frontier::finish(const std::string& canonical, Outcome outcome) {
    std::lock_guard lock(mutex_);
    if (underWay_ > 0)
        --underWay_;
    if (outcome == Outcome::Page)
        ++pagesFetched_;
    const auto it = urls_.find(canonical);
    if (it != urls_.end() && it->second.state == State::UnderWay) {
        it->second.state = State::Done;
        it->second.outcome = outcome;
    }
    // Waiting engines look again: more work, or the end of the run.
    changed_.notify_all();
}

// The target is recorded only when both URLs are in the map. For A redirecting to B, a later
// redirect from B to A follows A's recorded target back to B, and so returns true.
bool Frontier::finishRedirect(const std::string& canonical, const std::string& target) {
    bool loop = false;
    {
        std::lock_guard lock(mutex_);
        const auto it = urls_.find(canonical);
        const auto to = urls_.find(target);
        if (it != urls_.end() && to != urls_.end()) {
            it->second.redirectTarget = &to->first;
            // Follow the recorded hops; a chain longer than any sane one ends the search.
            const std::string* hop = &to->first;
            for (int i = 0; hop && i < 64 && !loop; ++i) {
                loop = *hop == canonical;
                // Every recorded hop points at a key of urls_, so the lookup always finds it.
                hop = urls_.find(*hop)->second.redirectTarget;
            }
        }
    }
    finish(canonical, Outcome::Redirect);
    return loop;
}

// Taking the lock before notifying means a take that has checked its flag but not yet waited
// cannot miss the wake-up.
void Frontier::wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

// Unknown URLs are ignored. A lone canonical equal to the URL is stored as one bit; any other list
// goes to verdictCanonicals_, after the previous list is erased.
void Frontier::keepVerdict(const std::string& canonical, const StoredVerdict& verdict) {
    std::lock_guard lock(mutex_);
    const auto it = urls_.find(canonical);
    if (it == urls_.end())
        return;
    unsigned char bits = kVerdictKept;
    bits |= verdict.page ? kVerdictPage : 0;
    bits |= verdict.robotsNoindex ? kVerdictRobots : 0;
    bits |= verdict.googlebotNoindex ? kVerdictGooglebot : 0;
    verdictCanonicals_.erase(&it->first);
    if (verdict.canonicals.size() == 1 && verdict.canonicals.front() == canonical) {
        bits |= kVerdictSelf;
    } else if (!verdict.canonicals.empty()) {
        bits |= kVerdictBeside;
        verdictCanonicals_.emplace(&it->first, verdict.canonicals);
    }
    it->second.verdict = bits;
}

// The result is empty until keepVerdict has run since the URL was last queued, because a forced
// enqueue clears the bits.
std::optional<Frontier::StoredVerdict> Frontier::storedVerdict(const std::string& canonical) const {
    std::lock_guard lock(mutex_);
    const auto it = urls_.find(canonical);
    if (it == urls_.end() || !(it->second.verdict & kVerdictKept))
        return std::nullopt;
    const unsigned char bits = it->second.verdict;
    StoredVerdict v;
    v.page = bits & kVerdictPage;
    v.robotsNoindex = bits & kVerdictRobots;
    v.googlebotNoindex = bits & kVerdictGooglebot;
    if (bits & kVerdictSelf)
        v.canonicals.push_back(canonical);
    else if (bits & kVerdictBeside)
        v.canonicals = verdictCanonicals_.at(&it->first);
    return v;
}

std::size_t Frontier::waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

// Unlike waiting, this adds the fetches under way.
std::size_t Frontier::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size() + underWay_;
}

std::string Frontier::waitingAt(std::size_t index) const {
    std::lock_guard lock(mutex_);
    // An index past the end gives an empty string.
    return index < queue_.size() ? *queue_[index] : std::string();
}

int Frontier::pagesFetched() const {
    std::lock_guard lock(mutex_);
    return pagesFetched_;
}

// The dropped URLs stay in the map with their state unchanged, and underWay_ is untouched. Take
// returns nothing once the fetches under way have finished.
void Frontier::clearQueue() {
    std::lock_guard lock(mutex_);
    queue_.clear();
}

} // namespace veltrane::engine

namespace veltrane::engine {

// Only the first reason for a URL is kept, and the list is in order of first failure.
void Frontier::addRenderFailure(const std::string& canonical, const std::string& reason) {
    const std::lock_guard lock(mutex_);
    if (renderFailed_.insert(canonical).second)
        renderFailures_.emplace_back(canonical, reason);
}

std::vector<std::pair<std::string, std::string>> Frontier::renderFailures() const {
    const std::lock_guard lock(mutex_);
    return renderFailures_;
}

} // namespace veltrane::engine
