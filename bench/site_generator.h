#pragma once

// A generated web site for benchmarks: `sections` folders of `pagesPerSection` pages each,
// realistic page size and link count, served by cpp-httplib on 127.0.0.1.

#include <httplib.h>

#include <string>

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
