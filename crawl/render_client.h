#pragma once

#include "engine/page_renderer.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <sys/types.h>

namespace veltrane {

// The crawler's side of the JavaScript renderer: one `veltrane-render` process per run, shared
// by the run's threads, fed URLs over a socket and read by a thread of its own. A process that
// dies or stops answering fails the pages it had and is started again for the next page; one
// that cannot start at all (three times in a row) fails every page at once.
class RenderClient final : public engine::PageRenderer {
public:
    struct Options {
        QString program; // the renderer's path
        QString userAgent;
        int pages = 4;
        int timeoutMs = 10000;
        QStringList sites; // host[:port] of the run
    };

    explicit RenderClient(Options options);
    ~RenderClient() override;
    RenderClient(const RenderClient&) = delete;
    RenderClient& operator=(const RenderClient&) = delete;

    engine::RenderedPage render(const std::string& url, const std::atomic_bool* cancel) override;

    // The renderer program: beside the running program, else on the PATH; the environment
    // variable VELTRANE_RENDER_PROGRAM names another. Empty when there is none.
    static QString findProgram();

    // Starts the process now (render() would otherwise, at its first page) and waits until it
    // is ready. False, with the reason, when it could not start.
    bool start(QString* error);
    // Lines for the status log that came up since the last call (the sandbox, restarts).
    QStringList takeNotices();
    // The renderer process under way (0: none), for tests.
    qint64 processId() {
        const std::lock_guard lock(mutex_);
        return exited_ ? 0 : pid_;
    }
    // Pages rendered successfully so far.
    qint64 renderedCount() const { return rendered_; }

    // Longest wait for a starting process to say it is ready.
    static constexpr std::chrono::seconds kStartTimeout{30};
    // A process that gives no answer this long past the page time-out is taken as hung.
    static constexpr std::chrono::seconds kGrace{10};

private:
    struct Pending {
        std::string url;
        std::optional<engine::RenderedPage> result;
        quint64 process = 0; // which process it was sent to
    };
    bool ensureRunningLocked(std::unique_lock<std::mutex>& lock, QString* error);
    void spawnLocked(QString* error);
    void stopProcessLocked(std::unique_lock<std::mutex>& lock);
    void readLoop(int fd, quint64 process);
    void handleLine(const std::string& line, quint64 process);
    void failPendingLocked(quint64 process, engine::RenderedPage::Outcome outcome,
                           const std::string& why);
    void noteLocked(const QString& line);

    Options options_;
    std::mutex mutex_;
    std::condition_variable changed_;
    pid_t pid_ = -1;
    int socket_ = -1;
    std::thread reader_;
    quint64 process_ = 0; // counts the processes started
    bool ready_ = false;
    bool exited_ = true;
    int failedStarts_ = 0;
    QString unavailable_; // why the renderer cannot be used any more this run
    std::chrono::steady_clock::time_point lastAnswer_;
    std::deque<std::shared_ptr<Pending>> pending_;
    QStringList notices_;
    std::atomic<qint64> rendered_{0};
    bool sandboxNoted_ = false;
};

} // namespace veltrane
