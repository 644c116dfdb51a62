/*
 * Runs the renderer process behind a RenderClient and carries URLs to it and its JSON answers
 * back. render() makes sure a ready process exists (ensureRunningLocked, which spawns one over a
 * Unix socket pair), queues a Pending entry tagged with the process number, sends the URL as one
 * line and waits on changed_. A reader thread per process (readLoop) splits the stream into lines;
 * handleLine marks the process ready or fills the matching entry, and at end of stream the thread
 * kills and reaps the process and fails its unanswered entries. All shared state is guarded by
 * mutex_, and the process counter lets late work from an older process be ignored.
 */
#include "crawl/render_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn needs the environment to hand to the child, which thus inherits the crawler's.
extern char** environ;

using namespace Qt::StringLiterals;
using Outcome = veltrane::engine::RenderedPage::Outcome;

namespace veltrane {

namespace {

// Only the outcome and reason are set; every other field keeps its default.
engine::RenderedPage failed(Outcome outcome, std::string why) {
    engine::RenderedPage page;
    page.outcome = outcome;
    page.failure = std::move(why);
    return page;
}

// Any other word, or none, reads as Failed.
Outcome outcomeOf(const QString& word) {
    if (word == u"ok")
        return Outcome::Ok;
    if (word == u"timeout")
        return Outcome::Timeout;
    if (word == u"crashed")
        return Outcome::Crashed;
    return Outcome::Failed;
}

} // namespace

RenderClient::RenderClient(Options options) : options_(std::move(options)) {}

// The reader thread is joined here, before members are destroyed, so it never touches a dead
// object.
RenderClient::~RenderClient() {
    std::unique_lock lock(mutex_);
    stopProcessLocked(lock);
}

// A set variable wins even when it names no executable: the result is then empty, with no fallback
// to the other places.
QString RenderClient::findProgram() {
    const QString given = qEnvironmentVariable("VELTRANE_RENDER_PROGRAM");
    if (!given.isEmpty())
        return QFileInfo(given).isExecutable() ? given : QString();
    const QString beside =
        QDir(QCoreApplication::applicationDirPath()).filePath(u"veltrane-render"_s);
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStandardPaths::findExecutable(u"veltrane-render"_s);
}

bool RenderClient::start(QString* error) {
    std::unique_lock lock(mutex_);
    return ensureRunningLocked(lock, error);
}

QStringList RenderClient::takeNotices() {
    const std::lock_guard lock(mutex_);
    QStringList lines;
    lines.swap(notices_);
    return lines;
}

void RenderClient::noteLocked(const QString& line) { notices_.append(line); }

// Both socket ends are close-on-exec; the dup2 copies onto stdin and stdout drop that flag, so the
// child keeps only those. On failure, members are left untouched and only `error` is set.
void RenderClient::spawnLocked(QString* error) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        *error = u"no socket for the renderer: "_s + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // With pages 4 and timeout 10000 this gives "--pages 4 --timeout 10000", then one "--site"
    // pair per site.
    std::vector<std::string> args = {options_.program.toStdString(),
                                     "--user-agent", options_.userAgent.toStdString(),
                                     "--pages", std::to_string(options_.pages),
                                     "--timeout", std::to_string(options_.timeoutMs)};
    for (const QString& site : options_.sites) {
        args.push_back("--site");
        args.push_back(site.toStdString());
    }
    // argv points into the strings of args, which must outlive the posix_spawn call.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // Chromium talks a lot on its error output; it is kept only for a developer who asks.
    if (qEnvironmentVariableIsEmpty("VELTRANE_RENDER_STDERR"))
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so argv[0] must be a path to the program.
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's copy of the child's end was closed just above; otherwise the reader would never
    // see end of file when the child exits.
    if (rc != 0) {
        ::close(fds[0]);
        *error = u"the renderer "_s + options_.program + u" could not be started: "_s +
                 QString::fromLocal8Bit(std::strerror(rc));
        return;
    }
    // The reader thread gets this process number, so its answers and its ending are dropped once a
    // newer process exists.
    pid_ = pid;
    socket_ = fds[0];
    ++process_;
    ready_ = false;
    exited_ = false;
    lastAnswer_ = std::chrono::steady_clock::now();
    reader_ = std::thread(&RenderClient::readLoop, this, socket_, process_);
}

// Returns true only when the current process is ready, false once unavailable_ is set. Three
// failed starts in a row (timeout or exit before ready) set it; a ready message resets the count.
bool RenderClient::ensureRunningLocked(std::unique_lock<std::mutex>& lock, QString* error) {
    using namespace std::chrono;
    for (;;) {
        if (!unavailable_.isEmpty()) {
            *error = unavailable_;
            return false;
        }
        if (!exited_ && ready_)
            return true;
        if (!exited_) {
            // Another thread started it: wait until it is ready or gone.
            const quint64 process = process_;
            const bool settled = changed_.wait_for(lock, kStartTimeout, [&] {
                return ready_ || exited_ || process_ != process;
            });
            // On timeout the process is stopped, which sets exited_, so the next pass spawns a new
            // one.
            if (!settled && process_ == process && !ready_) {
                ++failedStarts_;
                stopProcessLocked(lock);
                if (failedStarts_ >= 3)
                    unavailable_ = u"the renderer did not start within "_s +
                                   QString::number(kStartTimeout.count()) + u" seconds"_s;
            } else if (exited_ && process_ == process && !ready_) {
                ++failedStarts_;
                if (failedStarts_ >= 3)
                    unavailable_ = u"the renderer ends as soon as it starts"_s;
            }
            continue;
        }
        // Not running: start it (a run's first page, or after it died).
        stopProcessLocked(lock); // collects what the last one left
        // stopProcessLocked released the lock, so another thread may have given up on the renderer
        // meanwhile.
        if (!unavailable_.isEmpty())
            continue;
        QString why;
        spawnLocked(&why);
        if (!why.isEmpty()) {
            unavailable_ = why;
            continue;
        }
        // A process number above 1 means this is a restart.
        if (process_ > 1)
            noteLocked(u">>> The JavaScript renderer is started again."_s);
    }
}

// Shutting down the write side gives the child end of file on its input; it gets 2 s to exit
// before SIGKILL. The lock is released around the join because readLoop locks mutex_ to finish.
void RenderClient::stopProcessLocked(std::unique_lock<std::mutex>& lock) {
    if (socket_ >= 0 && !exited_) {
        // Closing its input asks it to end; a process that does not is killed.
        ::shutdown(socket_, SHUT_WR);
        changed_.wait_for(lock, std::chrono::seconds(2), [&] { return exited_; });
        if (!exited_ && pid_ > 0)
            ::kill(pid_, SIGKILL);
    }
    if (reader_.joinable()) {
        std::thread reader = std::move(reader_);
        lock.unlock();
        reader.join(); // it needs the lock to finish
        lock.lock();
    }
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
    // Set even when no process ran, so the state always reads as not running afterwards.
    exited_ = true;
    ready_ = false;
}

// buffer keeps a partial line across reads: receiving "a\nb" handles "a" and keeps "b" until its
// newline arrives.
void RenderClient::readLoop(int fd, quint64 process) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        buffer.append(chunk, std::size_t(n));
        std::size_t start = 0;
        for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos;
             start = end + 1)
            handleLine(buffer.substr(start, end - start), process);
        buffer.erase(0, start);
    }
    pid_t pid;
    {
        const std::lock_guard lock(mutex_);
        // The pid is taken only while this is still the current process; a newer process's pid
        // must not be killed.
        pid = process == process_ ? pid_ : -1;
    }
    if (pid > 0) {
        ::kill(pid, SIGKILL); // it closed its output: whatever it still does is of no use
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // After reaping, a newer process may already be current; then none of its state is touched.
    const std::lock_guard lock(mutex_);
    if (process != process_)
        return;
    // The notice is given only when a ready process died with work; an early exit during start is
    // counted in ensureRunningLocked instead.
    const bool wasReady = ready_;
    exited_ = true;
    ready_ = false;
    pid_ = -1;
    const bool hadWork = std::any_of(pending_.begin(), pending_.end(), [&](const auto& p) {
        return p->process == process && !p->result;
    });
    failPendingLocked(process, Outcome::Crashed, "the renderer ended");
    if (wasReady && hadWork)
        noteLocked(u">>> The JavaScript renderer stopped while it had pages to render."_s);
    changed_.notify_all();
}

// Lines that are not JSON objects are ignored. Any valid line from the current process resets the
// hang clock.
void RenderClient::handleLine(const std::string& line, quint64 process) {
    QJsonParseError parseError;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(line), &parseError);
    if (!doc.isObject())
        return;
    const QJsonObject o = doc.object();
    const std::lock_guard lock(mutex_);
    if (process != process_)
        return;
    lastAnswer_ = std::chrono::steady_clock::now();
    if (o.value(u"ready"_s).toBool()) {
        ready_ = true;
        failedStarts_ = 0;
        // The start notices are given once per client, not at each restart.
        if (!sandboxNoted_) {
            sandboxNoted_ = true;
            noteLocked(u">>> Rendering JavaScript: "_s + QString::number(options_.pages) +
                       u" pages at a time, at most "_s +
                       QString::number(options_.timeoutMs / 1000.0) + u" s each."_s);
            if (!o.value(u"sandbox"_s).toBool())
                noteLocked(u">>> Running as root: the renderer's sandbox (Chromium's) is OFF, "
                           u"as Chromium cannot start it for root."_s);
        }
        changed_.notify_all();
        return;
    }
    const std::string url = o.value(u"url"_s).toString().toStdString();
    // The answer fills the first unanswered entry for this URL and process, so two requests for
    // one URL are answered in queue order; an answer whose entry was already removed, as after a
    // cancel, is dropped.
    for (const auto& p : pending_) {
        if (p->process != process || p->result || p->url != url)
            continue;
        engine::RenderedPage page;
        page.outcome = outcomeOf(o.value(u"outcome"_s).toString());
        page.finalUrl = o.value(u"finalUrl"_s).toString().toStdString();
        page.scriptRedirect = o.value(u"scriptRedirect"_s).toBool();
        page.status = o.value(u"status"_s).toInt();
        for (const QJsonValue& l : o.value(u"links"_s).toArray())
            page.links.push_back(l.toString().toStdString());
        page.canonical = o.value(u"canonical"_s).toString().toStdString();
        page.robotsMeta = o.value(u"robots"_s).toString().toStdString();
        page.html = o.value(u"html"_s).toString().toStdString();
        page.failure = o.value(u"error"_s).toString().toStdString();
        if (page.ok())
            ++rendered_;
        p->result = std::move(page);
        break;
    }
    changed_.notify_all();
}

void RenderClient::failPendingLocked(quint64 process, Outcome outcome, const std::string& why) {
    for (const auto& p : pending_)
        if (p->process == process && !p->result)
            p->result = failed(outcome, why);
}

// Precondition: none; a renderer that cannot run yields Failed with the reason from
// ensureRunningLocked.
engine::RenderedPage RenderClient::render(const std::string& url, const std::atomic_bool* cancel) {
    using namespace std::chrono;
    std::unique_lock lock(mutex_);
    QString error;
    if (!ensureRunningLocked(lock, &error))
        return failed(Outcome::Failed, error.toStdString());
    // One URL per line is the protocol, so a line break inside a URL would split the request.
    if (url.find_first_of("\r\n") != std::string::npos)
        return failed(Outcome::Failed, "not a URL");
    auto p = std::make_shared<Pending>();
    p->url = url;
    p->process = process_;
    const bool idle = std::none_of(pending_.begin(), pending_.end(),
                                   [&](const auto& q) { return q->process == process_ && !q->result; });
    // Restarting the clock when nothing was pending keeps an idle stretch from counting as a hang.
    if (idle)
        lastAnswer_ = steady_clock::now(); // a silence while it had nothing to do is no hang
    pending_.push_back(p);
    const std::string line = url + '\n';
    for (std::size_t sent = 0; sent < line.size();) {
        // MSG_NOSIGNAL turns a write to a dead child into an error here instead of a SIGPIPE.
        const ssize_t n = ::send(socket_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            p->result = failed(Outcome::Crashed, "the renderer does not take requests");
            break;
        }
        sent += std::size_t(n);
    }
    // With timeoutMs 10000 and 10 s grace, 20 s with no answer to any page counts as a hang.
    const auto hangLimit = milliseconds(options_.timeoutMs) + kGrace;
    while (!p->result) {
        if (cancel && cancel->load()) {
            p->result = failed(Outcome::Cancelled, "cancelled");
            break;
        }
        // Waking every 100 ms lets a cancel flag, which signals no condition variable, be seen.
        changed_.wait_for(lock, milliseconds(100));
        if (!p->result && p->process == process_ && !exited_ &&
            steady_clock::now() - lastAnswer_ > hangLimit) {
            // No answer of any page for longer than a page may take: the program hangs.
            noteLocked(u">>> The JavaScript renderer stopped answering; it is ended."_s);
            // The kill sets no result: the reader thread sees end of stream and fails the pending
            // entries as Crashed; resetting the clock keeps the kill from repeating each poll.
            if (pid_ > 0)
                ::kill(pid_, SIGKILL);
            lastAnswer_ = steady_clock::now();
        }
    }
    // The entry is removed before returning, so a late answer finds nothing to fill.
    std::erase(pending_, p);
    return std::move(*p->result);
}

} // namespace veltrane
