#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace veltrane::engine {

// A page as a browser builds it, scripts run.
struct RenderedPage {
    enum class Outcome { Ok, Timeout, Crashed, Failed, Cancelled };
    Outcome outcome = Outcome::Failed;
    // The document the browser ended on: differs from the URL asked for when a script (or the
    // site) sent the browser elsewhere.
    std::string finalUrl;
    bool scriptRedirect = false;
    long status = 0;
    // Absolute URLs of a[href], area[href] (without rel nofollow), frame[src], iframe[src], in
    // document order, as the browser resolved them.
    std::vector<std::string> links;
    std::string canonical;  // the first canonical link's target
    std::string robotsMeta; // the content of the robots meta tags, joined by ", "
    std::string html;       // the built document, UTF-8
    std::string failure;    // why, when the outcome is not Ok

    bool ok() const { return outcome == Outcome::Ok; }
};

// Renders pages for the crawler. Implementations are thread-safe: the engines of a run share
// one. render() returns within the renderer's time-out (plus its start-up), or soon after
// `cancel` is set.
class PageRenderer {
public:
    virtual ~PageRenderer() = default;
    virtual RenderedPage render(const std::string& url, const std::atomic_bool* cancel) = 0;
};

// A word for a failed outcome: "timeout", "crashed", "failed", "cancelled"; "ok" for Ok.
const char* outcomeWord(RenderedPage::Outcome outcome);

} // namespace veltrane::engine
