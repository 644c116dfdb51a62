#pragma once

#include "tests/support/test_server.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace veltrane::test {

// A small web site on 127.0.0.1: every path answers as configured; anything else is a 404.
class TestSite {
public:
    struct Answer {
        int status = 200;
        std::string contentType = "text/html; charset=utf-8";
        std::string body;
        std::string location;
        int delayMs = 0; // a slow server
        std::vector<std::pair<std::string, std::string>> headers; // sent as given, repeats too
    };

    TestSite() {
        server.http.Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            Answer a;
            std::function<void()> hook;
            {
                std::lock_guard lock(mutex_);
                auto it = answers_.find(req.path);
                if (it == answers_.end()) {
                    res.status = 404;
                    res.set_content("not found", "text/plain");
                    return;
                }
                a = it->second;
                if (auto h = hooks_.find(req.path); h != hooks_.end())
                    hook = h->second;
            }
            if (hook)
                hook();
            if (a.delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(a.delayMs));
            res.status = a.status;
            if (!a.location.empty())
                res.set_header("Location", a.location);
            for (const auto& [name, value] : a.headers)
                res.set_header(name, value);
            res.set_content(a.body, a.contentType.c_str());
        });
    }

    // On `port` when given (a site that comes up where nothing listened before).
    bool start(int port = 0) { return server.start(port); }

    void page(const std::string& path, const std::string& html) { set(path, {200, "text/html; charset=utf-8", html, {}, 0, {}}); }
    void file(const std::string& path, const std::string& type, const std::string& body) { set(path, {200, type, body, {}, 0, {}}); }
    void redirect(const std::string& path, const std::string& to, int status = 301) { set(path, {status, "text/html", "", to, 0, {}}); }
    // A page with extra answer headers.
    void pageWithHeaders(const std::string& path, const std::string& html,
                         std::vector<std::pair<std::string, std::string>> headers) {
        set(path, {200, "text/html; charset=utf-8", html, {}, 0, std::move(headers)});
    }
    void status(const std::string& path, int status) { set(path, {status, "text/plain", "error", {}, 0, {}}); }
    void set(const std::string& path, Answer a) {
        std::lock_guard lock(mutex_);
        answers_[path] = std::move(a);
    }

    // The path answers only once release() is called or `longest` has passed: a server that
    // accepts the request and keeps the client waiting.
    void hold(const std::string& path, std::chrono::milliseconds longest) {
        hook(path, [this, longest] {
            std::unique_lock lock(holdMutex_);
            released_.wait_for(lock, longest, [this] { return isReleased_; });
        });
    }
    void release() {
        {
            std::lock_guard lock(holdMutex_);
            isReleased_ = true;
        }
        released_.notify_all();
    }
    ~TestSite() {
        release(); // a held request must not keep the server from stopping
        server.stop();
    }

    // Runs on the server's thread before the path is answered.
    void hook(const std::string& path, std::function<void()> before) {
        std::lock_guard lock(mutex_);
        hooks_[path] = std::move(before);
    }

    std::string url(const std::string& path = "/") const { return server.url(path); }
    int hits(const std::string& path) const { return server.count(path); }

    TestServer server;

private:
    std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, std::function<void()>> hooks_;
    std::mutex holdMutex_;
    std::condition_variable released_;
    bool isReleased_ = false;
};

// A site whose robots.txt first answers `first`: a status ("404", "500"), or "refused", where
// nothing listens on the site's port until robotsAnswerLater(). The site's port; 0 when it could
// not start.
inline int startWithFirstRobotsAnswer(TestSite& site, const std::string& first) {
    const int port = unusedPort();
    if (first == "refused")
        return port;
    site.status("/robots.txt", std::stoi(first));
    return site.start(port) ? port : 0;
}

// From now on robots.txt answers `status`; a site that refused connections starts on its port.
inline bool robotsAnswerLater(TestSite& site, const std::string& first, int port, int status) {
    site.status("/robots.txt", status);
    return first != "refused" || site.start(port);
}

} // namespace veltrane::test
