// Rendered pages per second and peak memory of the JavaScript renderer (all its processes plus
// this one), on a generated site whose every link is made by a script.
//   bench_render [pages=1000] [page-objects=4]
// The site runs in this process on 127.0.0.1; the pages are asked for by as many threads as the
// renderer has page objects, as a run's scan threads would.

#include "crawl/render_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Resident memory of a process and all its descendants, in KiB.
long treeRssKiB(pid_t root) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, long> rss;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& e : entries) {
        bool ok = false;
        const pid_t pid = pid_t(e.toInt(&ok));
        if (!ok)
            continue;
        QFile status(u"/proc/"_s + e + u"/status"_s);
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("PPid:"))
                parent[pid] = pid_t(line.mid(5).trimmed().toInt());
            else if (line.startsWith("VmRSS:"))
                rss[pid] = line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    long total = 0;
    for (const auto& [pid, kib] : rss) {
        for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
            if (p == root) {
                total += kib;
                break;
            }
    }
    return total;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int pages = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int objects = argc > 2 ? std::atoi(argv[2]) : 4;

    httplib::Server server;
    server.Get(R"(/p/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1]);
        std::string html = "<!doctype html><html><head><title>page " + std::to_string(n) +
                           "</title><script src=\"/app.js\" defer></script></head><body data-n=\"" +
                           std::to_string(n) + "\"><nav></nav><main><p>" +
                           std::string(2000, 'x') + "</p></main></body></html>";
        res.set_content(html, "text/html; charset=utf-8");
    });
    server.Get("/app.js", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"JS(
const n = +document.body.dataset.n, nav = document.querySelector('nav');
for (let i = 1; i <= 10; i++) {
    const a = document.createElement('a');
    a.href = '/p/' + ((n * 7 + i) % )JS" + std::to_string(pages) + R"JS();
    a.textContent = 'page ' + i;
    nav.appendChild(a);
}
)JS",
                        "text/javascript");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    veltrane::RenderClient::Options options;
    options.program = veltrane::RenderClient::findProgram();
    if (options.program.isEmpty()) {
        std::fprintf(stderr, "veltrane-render not found (set VELTRANE_RENDER_PROGRAM)\n");
        return 1;
    }
    options.pages = objects;
    options.timeoutMs = 10000;
    veltrane::RenderClient client(options);
    QString error;
    QElapsedTimer startClock;
    startClock.start();
    if (!client.start(&error)) {
        std::fprintf(stderr, "renderer did not start: %s\n", qPrintable(error));
        return 1;
    }
    const qint64 startMs = startClock.elapsed();

    std::atomic<int> next{0}, ok{0}, links{0};
    std::atomic<long> peakKiB{0};
    std::atomic_bool done{false};
    std::thread sampler([&] {
        const pid_t self = ::getpid();
        while (!done) {
            peakKiB = std::max(peakKiB.load(), treeRssKiB(self));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> workers;
    for (int t = 0; t < objects; ++t)
        workers.emplace_back([&] {
            for (int i; (i = next++) < pages;) {
                const auto page = client.render(
                    "http://127.0.0.1:" + std::to_string(port) + "/p/" + std::to_string(i), nullptr);
                if (page.ok()) {
                    ++ok;
                    links += int(page.links.size());
                }
            }
        });
    for (auto& w : workers)
        w.join();
    const double seconds = double(clock.elapsed()) / 1000.0;
    done = true;
    sampler.join();
    server.stop();
    serving.join();
    std::printf("page objects %d: %d/%d pages rendered (%d links) in %.1f s: %.1f pages/s; "
                "start-up %lld ms; peak RSS of all processes %.0f MiB\n",
                objects, ok.load(), pages, links.load(), seconds, double(ok) / seconds,
                static_cast<long long>(startMs), double(peakKiB) / 1024.0);
    return ok == pages ? 0 : 1;
}
