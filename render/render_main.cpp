// veltrane-render: builds pages with a browser engine so that the crawler can read the links a
// visitor's browser sees. Reads one URL per line on standard input and writes one JSON object
// per line on standard output for each, in the order the pages are done. The first line out
// says the program is ready (and whether Chromium's sandbox is on). A separate process, so
// that a page that crashes or never ends its script cannot take the crawler with it.

#include "render/render_pool.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include <curl/curl.h>

using namespace Qt::StringLiterals;
using namespace veltrane::render;

namespace {

void writeLine(const QJsonObject& object) {
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fflush(stdout);
}

void appendChromiumFlags(const QByteArray& flags) {
    QByteArray all = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!all.isEmpty())
        all += ' ';
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", all + flags);
}

} // namespace

int main(int argc, char* argv[]) {
    // No display is needed, nor wanted: the pages have no windows.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Chromium refuses to start its sandbox as root; anywhere else it stays on.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const bool sandbox = !asRoot && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX");
    // Pages without windows count as in the background, whose timers Chromium slows to once a
    // second: a menu built after a short timer would be missed.
    appendChromiumFlags("--disable-background-timer-throttling --disable-renderer-backgrounding "
                        "--disable-backgrounding-occluded-windows --disable-gpu "
                        "--no-first-run --disable-features=TranslateUI");
    // Less memory. The GPU and network work runs in this process, so the zygote that starts
    // unsandboxed helper processes has nothing to start (about 50 MB); each page's script heap
    // starts with a young generation of 1 MB instead of 16 (about 10 MB a page object). The
    // sandbox of the render processes is not touched.
    appendChromiumFlags("--no-unsandboxed-zygote --js-flags=--max-semi-space-size=1");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"veltrane-render"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Renders web pages for the Veltrane crawler."_s);
    parser.addHelpOption();
    const QCommandLineOption agent(u"user-agent"_s, u"User agent of every request."_s, u"UA"_s);
    const QCommandLineOption pages(u"pages"_s, u"Pages rendered at a time (1 to 16)."_s, u"N"_s,
                                   u"4"_s);
    const QCommandLineOption timeout(u"timeout"_s, u"Most time per page in milliseconds."_s,
                                     u"MS"_s, u"10000"_s);
    const QCommandLineOption site(u"site"_s, u"A host[:port] whose documents may load."_s,
                                  u"HOST"_s);
    parser.addOptions({agent, pages, timeout, site});
    parser.process(app);

    RenderOptions options;
    options.userAgent = parser.value(agent);
    options.pages = std::clamp(parser.value(pages).toInt(), 1, 16);
    options.timeoutMs = std::clamp(parser.value(timeout).toInt(), 1000, 600000);
    options.settleCapMs = std::min(options.settleCapMs, options.timeoutMs / 2);
    options.sites = parser.values(site);

    bool inputClosed = false;
    RenderPool pool(options, writeLine);
    // Once the input is closed, the program ends when the last page is done.
    QTimer endWatch;
    QObject::connect(&endWatch, &QTimer::timeout, [&] {
        if (inputClosed && pool.idle())
            QCoreApplication::quit();
    });

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[8192];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n <= 0) {
            // The crawler is gone or done: finish what is under way, then end.
            input.setEnabled(false);
            inputClosed = true;
            endWatch.start(50);
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString url = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            if (!url.isEmpty())
                pool.submit(url);
        }
    });

    writeLine({{u"ready"_s, true}, {u"sandbox"_s, sandbox}, {u"pages"_s, options.pages}});
    const int status = QCoreApplication::exec();
    curl_global_cleanup();
    return status;
}
