// Crawls a generated site on 127.0.0.1 through the real main window (offscreen): a project is
// created and opened, Run pressed, and the supervision left to its own timer. Prints pages per
// second, the user-interface thread's time per page report and peak memory.
//
//   QT_QPA_PLATFORM=offscreen bench_crawl_window [pages] [threads] [delay-ms]

#include "app/Options.h"
#include "app/dialogs.h"
#include "app/main.h"
#include "app/widgets.h"
#include "app/windows.h"
#include "bench/site_generator.h"
#include "projects/unit_project.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>

#include <curl/curl.h>
#include <sys/resource.h>
#include <thread>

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

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication app(argc, argv);
    const int pages = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
    const int delay = argc > 3 ? std::atoi(argv[3]) : 50;

    bench::GeneratedSite site;
    site.sections = 4;
    site.pagesPerSection = pages / site.sections;
    httplib::Server server;
    std::thread listener;
    const int port = site.start(server, listener);

    QTemporaryDir home;
    qputenv("appdata", home.path().toUtf8());
    const QString appData = prepareApplicationDataFolder();
    {
        Windows windows(appData, std::make_unique<SilentDialogs>());
        TsiteCrawler* w = windows.siteCrawler;
        w->Timer1->stop();
        w->show();
        const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
        w->populateMenu();
        w->textURL->setEditText(url);
        w->Button1->click(); // Create, which opens the project
        // One start page per section, so every thread has a part of the site of its own.
        QStringList starts;
        for (int s = 0; s < site.sections; ++s)
            starts.append(url + QStringLiteral("s%1/0").arg(s));
        w->setRunList(RunList::WaitingLinks, {});
        windows.projectManager->startPages->setLines(starts);
        w->threadsPerSite->setValue(threads);
        w->delay->setValue(delay);

        QElapsedTimer clock;
        clock.start();
        w->tbGenerateClick();
        while (w->ToolButton3->isEnabled())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const double seconds = clock.elapsed() / 1000.0;
        const CrawlController& crawl = w->crawl();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("threads=%d delay=%dms pages=%lld (site has %d) seconds=%.1f pages/s=%.1f "
                    "ui-per-report=%.1fus ui-share=%.2f%% peakRSS=%ld KiB final=%d\n",
                    threads, delay, static_cast<long long>(crawl.processedLinks().size()),
                    site.pageCount() + 1, seconds, crawl.processedLinks().size() / seconds,
                    crawl.reportNanoseconds() / 1000.0 / std::max<qint64>(1, crawl.reportCount()),
                    100.0 * crawl.reportNanoseconds() / 1e9 / seconds, usage.ru_maxrss,
                    w->finalSitemap->lineCount());
    }
    server.stop();
    listener.join();
    curl_global_cleanup();
    return 0;
}
