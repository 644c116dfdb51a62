// The main window with very long lists, offscreen: what a run of a million pages leaves in it.
// Page reports go through the crawl's real report handler (one list line each, the view
// following the newest page), then the whole list is loaded as opening a project does, the
// final sitemap is filled as the post-processor fills it, the views are scrolled from top to
// bottom and the lists are copied to the clipboard. Prints the user-interface thread's CPU and
// wall time of each step and the memory of the process.
//
//   QT_QPA_PLATFORM=offscreen bench_list_views [urls] [reports]

#include "app/app_settings.h"
#include "app/dialogs.h"
#include "app/main.h"
#include "app/widgets.h"
#include "app/windows.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <time.h>

#include <cstdio>

using namespace veltrane;

namespace {

class SilentDialogs final : public Dialogs {
public:
    bool askYesNo(QWidget*, const QString&, const QString&) override { return false; }
    void inform(QWidget*, const QString&, const QString&) override {}
    void showError(QWidget*, const QString&, const QString& text) override {
        qWarning("%s", qPrintable(text));
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    void rememberSaveFolder(const QString&) override {}
    QString openFileName(QWidget*, const QString&, const QString&) override { return {}; }
    QString folderName(QWidget*, const QString&) override { return {}; }
    bool openUrl(const QUrl&) override { return false; }
};

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long currentRssKiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * 4 : -1;
}

// One step's figures, printed as it ends.
class Step {
public:
    explicit Step(const char* name) : name_(name), cpu_(threadCpuSeconds()) { wall_.start(); }
    void done(qint64 count = 0) {
        const double cpu = threadCpuSeconds() - cpu_;
        const double wall = wall_.nsecsElapsed() / 1e9;
        std::printf("%-34s cpu %8.3f s  wall %8.3f s", name_, cpu, wall);
        if (count > 0)
            std::printf("  (%lld, %.2f us cpu each)", static_cast<long long>(count),
                        cpu * 1e6 / double(count));
        std::printf("  rss %ld MiB  peak %ld MiB\n", currentRssKiB() / 1024, peakRssKiB() / 1024);
        std::fflush(stdout);
    }

private:
    const char* name_;
    double cpu_;
    QElapsedTimer wall_;
};

void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Scrolls a view from top to bottom in `jumps` steps, painting each.
void scrollThrough(QAbstractScrollArea* view, int jumps) {
    QScrollBar* bar = view->verticalScrollBar();
    for (int i = 0; i <= jumps; ++i) {
        bar->setValue(int(qint64(bar->maximum()) * i / jumps));
        view->viewport()->repaint();
        QCoreApplication::processEvents();
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const qsizetype urls = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const qsizetype reports = std::min(urls, qsizetype(argc > 2 ? std::atoll(argv[2]) : 100000));

    QTemporaryDir home;
    qputenv("appdata", home.path().toUtf8());
    const QString appData = prepareApplicationDataFolder();
    Windows windows(appData, std::make_unique<SilentDialogs>());
    TsiteCrawler* w = windows.siteCrawler;
    w->Timer1->stop();
    w->show();
    w->welcomeText->hide();
    w->PageControl1->show();
    w->PageControl1->setCurrentWidget(w->TabSheet2);
    settle();
    std::printf("window shown                                                      rss %ld MiB\n",
                currentRssKiB() / 1024);

    QStringList lines;
    lines.reserve(urls);
    for (qsizetype i = 0; i < urls; ++i)
        lines.append(QStringLiteral("https://www.example.com/section-%1/topic-%2/page-%3.html")
                         .arg(i % 13)
                         .arg(i % 997)
                         .arg(i));
    std::printf("%lld URLs made                                                  rss %ld MiB\n",
                static_cast<long long>(urls), currentRssKiB() / 1024);

    {
        // The crawl's report handler, as the scan threads call it: one page each, events let
        // through after each (paints included), the status bar of a crawl showing.
        w->Panel2->show();
        settle();
        Step step("page reports");
        for (qsizetype i = 0; i < reports; ++i)
            w->crawl().spiderPageCrawled(lines[i], false);
        settle();
        step.done(reports);
        w->Panel2->hide();
    }
    {
        Step step("processedLinks loaded");
        w->setRunList(RunList::ProcessedLinks, lines);
        settle();
        step.done(urls);
    }
    {
        Step step("finalSitemap filled");
        w->PageControl1->setCurrentWidget(w->TabSheet4);
        w->finalSitemap->setLines(lines);
        settle();
        step.done(urls);
    }
    {
        Step step("finalSitemap scrolled (200 jumps)");
        scrollThrough(w->finalSitemap, 200);
        step.done(201);
    }
    {
        w->PageControl1->setCurrentWidget(w->TabSheet2);
        settle();
        Step step("processedLinks scrolled (200 jumps)");
        scrollThrough(w->processedLinks, 200);
        step.done(201);
    }
    {
        Step step("processedLinks copied");
        w->findChild<QPushButton*>(QStringLiteral("Button16"))->click();
        settle();
        step.done();
        std::printf("  clipboard: %lld characters\n",
                    static_cast<long long>(QApplication::clipboard()->text().size()));
        QApplication::clipboard()->clear();
    }
    std::printf("lines: processedLinks %lld, finalSitemap %lld; peak RSS %ld MiB\n",
                static_cast<long long>(w->processedLinks->lineCount()),
                static_cast<long long>(w->finalSitemap->lineCount()), peakRssKiB() / 1024);
    return 0;
}
