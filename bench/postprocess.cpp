// Post-processes a page store of generated pages (20 to 60 KB of HTML each) and compares the
// time with a bare libxml2 parse of the same files, the floor of any post-processor.
//
//   bench_postprocess [pages] [folder]   (the folder is created and removed)

#include "crawl/page_store.h"
#include "engine/c_handles.h"
#include "engine/html_links.h"
#include "output/post_processor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace veltrane;
using namespace Qt::StringLiterals;

namespace {

// Each page's features depend on i. Every tenth page (i % 10 == 0) gets a robots noindex meta, and
// every page except multiples of seven gets a canonical link to its own URL. Page 0 has the
// noindex but no canonical, page 10 has both, and page 7 has neither.
QString pageHtml(int i, const QString& url) {
    QString html = u"<!doctype html><html><head><meta charset=\"utf-8\"><title>Page "_s +
                   QString::number(i) + u"</title>"_s;
    if (i % 10 == 0)
        html += u"<meta name=\"robots\" content=\"noindex, follow\">"_s;
    if (i % 7 != 0)
        html += u"<link rel=\"canonical\" href=\""_s + url + u"\">"_s;
    html += u"<link rel=\"stylesheet\" href=\"/s.css\"></head><body><nav>"_s;
    for (int k = 0; k < 40; ++k)
        html += u"<a href=\"/section/"_s + QString::number(k) + u"\">Section "_s +
                QString::number(k) + u"</a>\n"_s;
    html += u"</nav><main>"_s;
    // The target length runs from 20000 to 59999 characters. For i = 6, 6 * 7919 = 47514 and 47514
    // % 40000 = 7514, which gives 27514. The loop below stops at the first length at or above the
    // target, so a page overshoots by less than one paragraph.
    const int size = 20000 + (i * 7919) % 40000;
    while (html.size() < size)
        html += u"<p>Lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing elit, sed do "
                u"eiusmod tempor incididunt ut labore et dolore magna aliqua.</p>\n"_s;
    return html + u"</main></body></html>"_s;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int pages = argc > 1 ? std::atoi(argv[1]) : 50000;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2])
                                    : QDir::temp().filePath(u"veltrane-bench-store"_s);
    // A store left over from an earlier run is removed first, so the store holds only the pages
    // generated here.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);

    QStringList urls;
    qint64 bytes = 0;
    for (int i = 0; i < pages; ++i) {
        const QString url = u"https://bench.example/page/"_s + QString::number(i);
        const QString html = pageHtml(i, url);
        // Counts QString characters. The generated HTML and URLs are ASCII, so this equals their
        // UTF-8 byte count.
        bytes += html.size();
        PageStore::savePage(folder, url, html, nullptr);
        urls.append(url);
    }
    std::printf("store: %d pages, %.0f MB of HTML\n", pages, bytes / 1e6);

    // The floor: read each file and parse it, nothing else. Both runs alternate three times so
    // neither profits alone from a warm file cache; medians are reported.
    engine::initialiseHtmlParser();
    long elements = 0;
    // Reads every stored page and parses it with libxml2's HTML reader, in recover mode, with
    // errors and warnings muted and network access off. `elements` is never reset, so it adds one
    // per page that gets a root element, summed over all three rounds.
    auto bareParse = [&] {
    QElapsedTimer clock;
    clock.start();
    for (const QString& url : urls) {
        QFile f(PageStore::htmlFile(folder, url));
        f.open(QIODevice::ReadOnly);
        const QByteArray data = f.readAll();
        engine::XmlDoc doc(htmlReadMemory(data.constData(), int(data.size()), nullptr, "UTF-8",
                                          HTML_PARSE_RECOVER | HTML_PARSE_NOERROR |
                                              HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                              HTML_PARSE_COMPACT));
        elements += doc && xmlDocGetRootElement(doc.get());
    }
    return clock.elapsed() / 1000.0;
    };
    // Each round overwrites `r`, so the counts printed at the end come from the last
    // post-processing round.
    PostProcessResult r;
    auto postProcess = [&] {
        QElapsedTimer clock;
        clock.start();
        r = PostProcessor().run(urls, folder, {});
        return clock.elapsed() / 1000.0;
    };
    std::vector<double> bares, fulls;
    for (int round = 0; round < 3; ++round) {
        bares.push_back(bareParse());
        fulls.push_back(postProcess());
    }
    // Both vectors hold exactly three times, so after sorting, index 1 is the median.
    std::sort(bares.begin(), bares.end());
    std::sort(fulls.begin(), fulls.end());
    const double bare = bares[1];
    const double full = fulls[1];

    std::printf("bare parse: %.2f s (%.0f pages/s, %ld documents in 3 rounds)\n", bare,
                pages / bare, elements);
    // The ratio shows how many bare parses one post-processing run costs. For example, 6.00 s
    // against 2.00 s prints 3.00.
    std::printf("post-processor: %.2f s (%.0f pages/s), ratio %.2f; final=%lld noindex=%lld "
                "missingCanonical=%lld\n",
                full, pages / full, full / bare, static_cast<long long>(r.finalSitemap.size()),
                static_cast<long long>(r.robotsNoindex.size()),
                static_cast<long long>(r.missingCanonical.size()));
    QDir(folder).removeRecursively();
    return 0;
}
