#pragma once

// A generated web site for benchmarks: `sections` folders of `pagesPerSection` pages each,
// realistic page size and link count, served by cpp-httplib on 127.0.0.1.

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace veltrane::bench {

struct GeneratedSite {
    int sections = 4;
    int pagesPerSection = 2500;
    int padBytes = 15000; // text per page, besides the links

    int pageCount() const { return sections * pagesPerSection; }

    std::string page(int section, int index) const {
        std::string html;
        html.reserve(static_cast<size_t>(padBytes) + 4096);
        html += "<!doctype html><html><head><meta charset=\"utf-8\"><title>Page ";
        html += std::to_string(section) + "/" + std::to_string(index);
        html += "</title><link rel=\"canonical\" href=\"/s" + std::to_string(section) + "/" +
                std::to_string(index) + "\"></head><body><nav>";
        for (int s = 0; s < sections; ++s)
            html += "<a href=\"/s" + std::to_string(s) + "/0\">Section " + std::to_string(s) + "</a> ";
        html += "</nav><main>";
        // A tree: every page links to its children and its parent, plus a few neighbours.
        for (int child : {index * 3 + 1, index * 3 + 2, index * 3 + 3, index + 1, index + 7, index / 3})
            if (child < pagesPerSection)
                html += "<p><a href=\"/s" + std::to_string(section) + "/" + std::to_string(child) +
                        "\">Read more about item " + std::to_string(child) + "</a></p>";
        html += "<article>";
        while (html.size() < static_cast<size_t>(padBytes))
            html += "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
                    "tempor incididunt ut labore et dolore magna aliqua.</p>";
        html += "</article></main></body></html>";
        return html;
    }

    // Serves the site on 127.0.0.1 from a thread of its own; returns the port.
    int start(httplib::Server& server, std::thread& listener) const {
        server.new_task_queue = [] { return new httplib::ThreadPool(8); };
        server.set_tcp_nodelay(true); // as production servers do; else Nagle adds 40 ms a page
        // Serve uncompressed: cpp-httplib would brotli-compress every page at its slowest
        // level, and that server cost, on the same two cores, would swamp what we measure.
        server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
            const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
            return httplib::Server::HandlerResponse::Unhandled;
        });
        serve(server);
        const int port = server.bind_to_any_port("127.0.0.1");
        listener = std::thread([&server] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return port;
    }

    void serve(httplib::Server& server) const {
        server.Get(R"(/s(\d+)/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            const int s = std::stoi(req.matches[1]);
            const int i = std::stoi(req.matches[2]);
            if (s >= sections || i >= pagesPerSection) {
                res.status = 404;
                return;
            }
            res.set_content(page(s, i), "text/html; charset=utf-8");
        });
        server.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<a href=\"/s0/0\">start</a>", "text/html");
        });
    }
};

} // namespace veltrane::bench
