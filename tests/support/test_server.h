#pragma once

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltrane::test {

// A real HTTP server on 127.0.0.1 and a port the system picks (or the one given to start()),
// running on its own thread for the life of the object. Handlers are added to `http` before
// start().
class TestServer {
public:
    httplib::Server http;

    TestServer() {
        http.set_tcp_nodelay(true);
        // Recorded before the handler answers, so a client that has its answer always finds
        // its request counted.
        http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mutex_);
            requests_.push_back({req.path, req.get_header_value("User-Agent"),
                                 req.get_header_value("If-None-Match"),
                                 req.get_header_value("If-Modified-Since")});
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    ~TestServer() { stop(); }

    bool start(int port = 0) {
        if (port > 0)
            port_ = http.bind_to_port("127.0.0.1", port) ? port : 0;
        else
            port_ = http.bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            return false;
        thread_ = std::thread([this] { http.listen_after_bind(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!http.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return http.is_running();
    }

    void stop() {
        if (thread_.joinable()) {
            http.stop();
            thread_.join();
        }
    }

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path = "/") const { return "http://" + host() + path; }

    struct Seen {
        std::string path;
        std::string userAgent;
        std::string ifNoneMatch;
        std::string ifModifiedSince;
    };
    std::vector<Seen> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int count(const std::string& path) const {
        int n = 0;
        for (const Seen& s : requests())
            n += s.path == path;
        return n;
    }

private:
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Seen> requests_;
};

// A port on 127.0.0.1 that nothing listens on: bound without listening, then closed.
inline int unusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

} // namespace veltrane::test
