// Times the two readers of a page, link extraction and the post-processor's reading of a stored
// page, on pages with one start tag holding very many attributes: the case where libxml2's
// check of each attribute name against all earlier ones of its tag used to cost time quadratic
// in their number.
//
//   bench_many_attributes attributes [runs]   one <a> with that many attributes (" a12345=1")
//   bench_many_attributes 10MiB [runs]        the same tag filling a page of 10 MiB
//   bench_many_attributes 10MiB-tags [runs]   10 MiB of <a> tags with 256 attributes each, the
//                                             most that reach the parser
//
// A third argument "links" or "post" times that reader alone. Prints each run and the median.

#include "engine/html_links.h"
#include "output/post_processor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace veltrane;

namespace {

std::string pageWithOneBigTag(long attributes, std::size_t bytes) {
    std::string html = "<html><head><link rel=\"canonical\" href=\"https://bench.example/\">"
                       "</head><body><a href=\"/first\"";
    for (long i = 0; (attributes > 0 && i < attributes) || (bytes > 0 && html.size() < bytes); ++i)
        html += " a" + std::to_string(i) + "=1";
    return html + ">x</a><a href=\"/after\">y</a></body></html>\n";
}

std::string pageOfFullTags(std::size_t bytes) {
    std::string tag = "<a href=\"/x\"";
    for (int i = 1; i < 256; ++i)
        tag += " a" + std::to_string(i) + "=1";
    tag += ">x</a>\n";
    std::string html = "<html><head><link rel=\"canonical\" href=\"https://bench.example/\">"
                       "</head><body>";
    while (html.size() < bytes)
        html += tag;
    return html + "</body></html>\n";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_many_attributes attributes|10MiB|10MiB-tags [runs]\n");
        return 2;
    }
    const std::string what = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string only = argc > 3 ? argv[3] : "";
    const std::string html = what == "10MiB"        ? pageWithOneBigTag(0, 10u << 20)
                             : what == "10MiB-tags" ? pageOfFullTags(10u << 20)
                                                    : pageWithOneBigTag(std::atol(argv[1]), 0);
    std::printf("page: %.2f MiB\n", html.size() / 1048576.0);
    std::fflush(stdout);
    engine::initialiseHtmlParser();

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("page.html"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(html.data(), qint64(html.size())) != qint64(html.size()))
        return 1;
    out.close();

    std::vector<double> links, reads;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer clock;
        if (only != "post") {
            clock.start();
            const engine::PageLinks found = engine::extractLinks(html, "https://bench.example/");
            links.push_back(clock.nsecsElapsed() / 1e9);
            std::printf("run %d: link extraction %.3f s (%zu links)\n", r + 1, links.back(),
                        found.links.size());
        }
        if (only != "links") {
            clock.start();
            const PageVerdict verdict =
                PostProcessor::readPage(file, QStringLiteral("https://bench.example/"));
            reads.push_back(clock.nsecsElapsed() / 1e9);
            std::printf("run %d: post-processor %.3f s (%lld canonical)\n", r + 1, reads.back(),
                        static_cast<long long>(verdict.canonicals.size()));
        }
        std::fflush(stdout);
    }
    if (!links.empty())
        std::printf("median of %d: link extraction %.3f s\n", runs, median(links));
    if (!reads.empty())
        std::printf("median of %d: post-processor %.3f s\n", runs, median(reads));
    return 0;
}
