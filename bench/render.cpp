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
#include <QFileInfo>
#include <QScopeGuard>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// One process of the tree: what it is (Chromium's --type, or the program's name), its resident
// and proportional set sizes (KiB) and the CPU it has used (clock ticks).
struct Proc {
    QString kind;
    long rssKiB = 0;
    long pssKiB = 0;
    long long cpuTicks = 0;
};

QByteArray readProc(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The process `root` and all its descendants; their PSS too when `withPss` (the kernel walks
// every page table for it, which takes CPU from what is measured).
std::map<pid_t, Proc> processTree(pid_t root, bool withPss) {
    std::map<pid_t, pid_t> parent;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& e : entries) {
        bool ok = false;
        const pid_t pid = pid_t(e.toInt(&ok));
        if (!ok)
            continue;
        const QByteArray stat = readProc(u"/proc/"_s + e + u"/stat"_s);
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1)
            parent[pid] = pid_t(fields[1].toInt());
    }
    std::map<pid_t, Proc> tree;
    for (const auto& [pid, ppid] : parent) {
        bool inTree = false;
        for (pid_t p = pid; p > 1 && !inTree; p = parent.count(p) ? parent[p] : 0)
            inTree = p == root;
        if (!inTree)
            continue;
        const QString dir = u"/proc/"_s + QString::number(pid);
        Proc proc;
        const QByteArray stat = readProc(dir + u"/stat"_s);
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            proc.cpuTicks = fields[11].toLongLong() + fields[12].toLongLong(); // utime, stime
        for (const QByteArray& line : readProc(dir + u"/status"_s).split('\n'))
            if (line.startsWith("VmRSS:"))
                proc.rssKiB = line.mid(6).trimmed().split(' ').first().toLong();
        for (const QByteArray& line :
             withPss ? readProc(dir + u"/smaps_rollup"_s).split('\n') : QList<QByteArray>())
            if (line.startsWith("Pss:"))
                proc.pssKiB = line.mid(4).trimmed().split(' ').first().toLong();
        const QList<QByteArray> argv = readProc(dir + u"/cmdline"_s).split('\0');
        proc.kind = argv.isEmpty() ? QString() : QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
        for (const QByteArray& a : argv)
            if (a.startsWith("--type="))
                proc.kind = QString::fromLatin1(a.mid(7));
        if (pid == root)
            proc.kind = u"bench (site and client)"_s;
        tree[pid] = proc;
    }
    // A page's render process is forked from a zygote and keeps its command line.
    for (auto& [pid, proc] : tree) {
        const auto up = tree.find(parent[pid]);
        if (proc.kind == u"zygote" && up != tree.end() && up->second.kind == u"zygote")
            proc.kind = u"renderer (forked from a zygote)"_s;
    }
    return tree;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int pages = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int objects = argc > 2 ? std::atoi(argv[2]) : 4;

    httplib::Server server;
    server.set_tcp_nodelay(true);
    // Served uncompressed, as by the other benchmarks' sites: cpp-httplib's brotli at its
    // slowest level would take CPU from the renderer on the same two cores.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        return httplib::Server::HandlerResponse::Unhandled;
    });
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
    if (port < 0) {
        std::fprintf(stderr, "the site could not listen on 127.0.0.1\n");
        return 1;
    }
    std::thread serving([&] { server.listen_after_bind(); });
    // stop() does nothing before the server runs: wait for it (a few milliseconds).
    for (int wait = 0; wait < 500 && !server.is_running(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Every way out of main() stops the site first: a thread left joinable ends the program.
    const auto stopServing = qScopeGuard([&] {
        server.stop();
        if (serving.joinable())
            serving.join();
    });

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
    std::atomic_bool done{false};
    // Sums over all processes, sampled every 200 ms (PSS every second): their peaks, the
    // processes at the PSS peak,
    // and the last CPU figure seen of every renderer process (one that ended keeps its last).
    long peakRss = 0, peakPss = 0;
    std::map<pid_t, Proc> atPeak;
    std::map<pid_t, long long> cpu;
    int mostProcesses = 0;
    std::mutex sampleMutex;
    std::atomic<int> samples{0};
    const auto sample = [&](bool everything) {
        const bool withPss = everything || samples++ % 5 == 0;
        const auto tree = processTree(::getpid(), withPss);
        long rss = 0, pss = 0;
        for (const auto& [pid, p] : tree) {
            rss += p.rssKiB;
            pss += p.pssKiB;
        }
        const std::lock_guard lock(sampleMutex);
        for (const auto& [pid, p] : tree)
            if (pid != ::getpid()) // the renderer's processes only, not the site and sampler
                cpu[pid] = p.cpuTicks;
        peakRss = std::max(peakRss, rss);
        mostProcesses = std::max(mostProcesses, int(tree.size()));
        if (withPss && pss > peakPss) {
            peakPss = pss;
            atPeak = tree;
        }
    };
    const auto cpuSeconds = [&] {
        const std::lock_guard lock(sampleMutex);
        long long ticks = 0;
        for (const auto& [pid, t] : cpu)
            ticks += t;
        return double(ticks) / double(::sysconf(_SC_CLK_TCK));
    };
    sample(true);
    const double cpuBefore = cpuSeconds();
    std::thread sampler([&] {
        while (!done) {
            sample(false);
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
    sample(true);
    done = true;
    sampler.join();
    const double cpuUsed = cpuSeconds() - cpuBefore;
    server.stop();
    serving.join();
    std::printf("page objects %d: %d/%d pages rendered (%d links) in %.1f s: %.1f pages/s; "
                "start-up %lld ms; renderer CPU %.1f s (%.0f ms a page); peak of all processes: "
                "RSS %.0f MiB, PSS %.0f MiB (%d processes at most)\n",
                objects, ok.load(), pages, links.load(), seconds, double(ok) / seconds,
                static_cast<long long>(startMs), cpuUsed, 1000.0 * cpuUsed / std::max(1, pages),
                double(peakRss) / 1024.0, double(peakPss) / 1024.0, mostProcesses);
    std::map<QString, std::pair<int, std::pair<long, long>>> kinds;
    for (const auto& [pid, p] : atPeak) {
        auto& k = kinds[p.kind];
        ++k.first;
        k.second.first += p.rssKiB;
        k.second.second += p.pssKiB;
    }
    for (const auto& [kind, k] : kinds)
        std::printf("  at the PSS peak: %d x %s: RSS %.0f MiB, PSS %.0f MiB\n", k.first,
                    qPrintable(kind), double(k.second.first) / 1024.0,
                    double(k.second.second) / 1024.0);
    return ok == pages ? 0 : 1;
}
