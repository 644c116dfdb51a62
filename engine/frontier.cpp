#include "engine/frontier.h"

#include <utility>
#include <vector>

namespace veltrane::engine {

namespace {

bool isSet(const std::atomic_bool* flag) { return flag && flag->load(); }

} // namespace

void Frontier::setWindDownCount(int count) {
    std::lock_guard lock(mutex_);
    windDownCount_ = count;
}

int Frontier::windDownCount() const {
    std::lock_guard lock(mutex_);
    return windDownCount_;
}

void Frontier::addSite(const std::string& hostKey, const std::string& root) {
    std::lock_guard lock(mutex_);
    auto& site = sites_[hostKey];
    if (site.root.empty())
        site.root = root;
}

bool Frontier::isSite(std::string_view hostKey) const {
    std::lock_guard lock(mutex_);
    return sites_.find(std::string(hostKey)) != sites_.end();
}

std::string Frontier::siteRoot(const std::string& hostKey) const {
    std::lock_guard lock(mutex_);
    const auto it = sites_.find(hostKey);
    return it == sites_.end() ? std::string() : it->second.root;
}

std::shared_ptr<const RobotsRules> Frontier::robots(
    const std::string& hostKey, const std::function<std::optional<RobotsRules>()>& fetch,
    const std::atomic_bool* cancel) {
    std::unique_lock lock(mutex_);
    SiteRobots& site = sites_[hostKey]; // node map: the reference survives other insertions
    for (;;) {
        if (site.rules)
            return site.rules;
        if (!site.fetching)
            break;
        if (isSet(cancel))
            return std::make_shared<const RobotsRules>(RobotsRules::disallowAll());
        changed_.wait(lock);
    }
    site.fetching = true;
    lock.unlock();
    std::optional<RobotsRules> fetched = fetch();
    lock.lock();
    site.fetching = false;
    std::shared_ptr<const RobotsRules> rules;
    if (fetched) {
        site.rules = std::make_shared<const RobotsRules>(std::move(*fetched));
        rules = site.rules;
    } else {
        rules = std::make_shared<const RobotsRules>(RobotsRules::disallowAll());
    }
    changed_.notify_all();
    return rules;
}

void Frontier::adoptFrom(const Frontier& other) {
    if (&other == this)
        return;
    std::vector<std::pair<std::string, SiteRobots>> fetched;
    std::vector<std::pair<std::string, std::string>> referrers;
    std::vector<BrokenLink> broken;
    {
        std::lock_guard lock(other.mutex_);
        for (const auto& [host, site] : other.sites_)
            if (site.rules)
                fetched.emplace_back(host, SiteRobots{site.root, site.rules, false});
        for (const auto& [url, entry] : other.urls_)
            if (entry.referrer)
                referrers.emplace_back(url, *entry.referrer);
        broken = other.brokenLinks_;
    }
    std::lock_guard lock(mutex_);
    for (auto& [url, referrer] : referrers) {
        const auto it = urls_.find(url);
        if ((it == urls_.end() || !it->second.referrer) && !adoptedReferrers_.count(url))
            adoptedReferrers_.emplace(std::move(url), std::move(referrer));
    }
    for (BrokenLink& link : broken)
        addBrokenLinkLocked(std::move(link));
    for (auto& [host, site] : fetched) {
        SiteRobots& mine = sites_[host];
        if (mine.rules || mine.fetching)
            continue;
        if (mine.root.empty())
            mine.root = site.root;
        if (mine.root == site.root)
            mine.rules = std::move(site.rules);
    }
}

bool Frontier::woundDownLocked() const {
    return windDownCount_ > 0 &&
           queue_.size() + underWay_ + static_cast<std::size_t>(pagesFetched_) >=
               static_cast<std::size_t>(windDownCount_);
}

Frontier::Queued Frontier::enqueue(const std::string& canonical, bool force,
                                   std::string_view referrer) {
    std::lock_guard lock(mutex_);
    auto it = urls_.find(canonical);
    if (it != urls_.end() && !force)
        return Queued::Known;
    if (!force && woundDownLocked())
        return Queued::WoundDown;
    if (it == urls_.end()) {
        it = urls_.emplace(canonical, Entry{}).first;
        if (!referrer.empty()) {
            // Referrers are pages the run took from this map: point at their key.
            const auto page = urls_.find(std::string(referrer));
            if (page != urls_.end() && page != it)
                it->second.referrer = &page->first;
        }
    } else {
        it->second.state = State::Waiting;
    }
    queue_.push_back(&it->first);
    changed_.notify_one();
    return Queued::Added;
}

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

void Frontier::addBrokenLinkLocked(BrokenLink link) {
    if (brokenUrls_.insert(link.url).second)
        brokenLinks_.push_back(std::move(link));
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

std::optional<std::string> Frontier::take(const std::atomic_bool* cancel) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The flag is read under the lock: wake() takes it too, so a stop between this check
        // and the wait cannot be missed.
        if (isSet(cancel))
            return std::nullopt;
        if (!queue_.empty())
            break;
        if (underWay_ == 0)
            return std::nullopt; // nothing waits and nothing can add more: the run is over
        changed_.wait(lock);
    }
    const std::string* url = queue_.front();
    queue_.pop_front();
    ++underWay_;
    urls_[*url].state = State::UnderWay;
    return *url;
}

void Frontier::finish(const std::string& canonical, bool page) {
    std::lock_guard lock(mutex_);
    if (underWay_ > 0)
        --underWay_;
    if (page)
        ++pagesFetched_;
    const auto it = urls_.find(canonical);
    if (it != urls_.end() && it->second.state == State::UnderWay)
        it->second.state = State::Done;
    // Waiting engines look again: more work, or the end of the run.
    changed_.notify_all();
}

void Frontier::wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

std::size_t Frontier::waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::size_t Frontier::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size() + underWay_;
}

std::string Frontier::waitingAt(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < queue_.size() ? *queue_[index] : std::string();
}

int Frontier::pagesFetched() const {
    std::lock_guard lock(mutex_);
    return pagesFetched_;
}

void Frontier::clearQueue() {
    std::lock_guard lock(mutex_);
    queue_.clear();
}

} // namespace veltrane::engine
