// Crawls a generated site on 127.0.0.1 with the Spider engine, delay 0, with 1 and with N
// engines (each confined to its own section by a must-match pattern, as several scan threads
// are by their start pages), and prints pages per second and peak memory.
//
//   bench_engine_crawl [pages] [engines]

#include "bench/site_generator.h"
#include "engine/spider.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace veltrane;

namespace {

long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int crawlSections(const std::string& root, int firstSection, int lastSection, int sections) {
    int pages = 0;
    for (int s = firstSection; s < lastSection; ++s) {
        engine::Spider spider;
        spider.addMustMatchPattern(root + "/s" + std::to_string(s) + "/*");
        spider.setWindDownCount(49999);
        spider.initialize(root + "/s" + std::to_string(s) + "/0");
        while (spider.numUnspidered() > 0 && spider.crawlNext())
            pages += !spider.wasRedirected();
    }
    (void)sections;
    return pages;
}

double run(const std::string& root, int engines, int sections, int expected) {
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> total{0};
    std::vector<std::thread> threads;
    const int per = sections / engines;
    for (int e = 0; e < engines; ++e)
        threads.emplace_back([&, e] { total += crawlSections(root, e * per, (e + 1) * per, sections); });
    for (auto& t : threads)
        t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("engines=%d pages=%d (site has %d) seconds=%.2f pages/s=%.0f peakRSS=%ld KiB\n",
                engines, total.load(), expected, seconds, total / seconds, peakRssKiB());
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    const int pages = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int engines = argc > 2 ? std::atoi(argv[2]) : 4;
    curl_global_init(CURL_GLOBAL_DEFAULT);

    bench::GeneratedSite site;
    site.sections = 4;
    site.pagesPerSection = pages / site.sections;
    httplib::Server server;
    std::thread listener;
    const int port = site.start(server, listener);
    const std::string root = "http://127.0.0.1:" + std::to_string(port);

    run(root, 1, site.sections, site.pageCount());
    run(root, engines, site.sections, site.pageCount());

    server.stop();
    listener.join();
    curl_global_cleanup();
    return 0;
}
