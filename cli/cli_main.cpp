// veltrane-cli: the crawl, post-processing and export of the desktop program, without a
// display, on the same core and the same project folders.

#include "app/app_settings.h"
#include "cli/command_line.h"
#include "crawl/crawl_controller.h"
#include "engine/memory.h"
#include "engine/robots.h"
#include "engine/spider.h"
#include "engine/url.h"
#include "output/sitemap_export.h"
#include "output/sitemap_files.h"
#include "projects/archive.h"
#include "projects/line_file.h"
#include "projects/project_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>

#include <curl/curl.h>

using namespace Qt::StringLiterals;
using namespace veltrane;

namespace {

// Counts the SIGINT and SIGTERM signals received. The handler only increments this atomic, and a
// timer in crawlCommand turns each increment into a stop on the event-loop thread.
std::atomic<int> interrupts{0};

extern "C" void onInterrupt(int) { ++interrupts; }

// The function-local static streams are built on first use, shared by every writer, and flushed
// explicitly at the end of main.
QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& err() {
    static QTextStream stream(stderr);
    return stream;
}

// The status log goes to standard output as it comes; the lists stay in the controller.
class ConsoleView final : public CrawlView {
public:
    // crawlCommand must set this before the run starts, because runPostprocessor dereferences it.
    CrawlController* crawl = nullptr;
    ProjectFolder folder{QString()};
    QStringList finalSitemap;
    QStringList brokenLinks;
    QStringList changes;
    bool ended = false;
    QString saveError;

    // Each log line is flushed immediately, so the status appears while the crawl runs even when
    // standard output is piped. lastRunDir comes from the folder that crawlCommand assigns.
    void addLog(const QString& text) override {
        out() << consoleLogLine(text, folder.lastRunDir()) << '\n' << Qt::flush;
    }
    void resetLog(const QStringList& lines) override {
        for (const QString& l : lines)
            addLog(l);
    }
    // The run lists are not mirrored here; only the results that showResults delivers are kept for
    // export.
    void listAppended(RunList, const QString&) override {}
    void listLineRemoved(RunList, qsizetype) override {}
    void listReset(RunList, const QStringList&) override {}
    void clearResultLists() override {
        finalSitemap.clear();
        brokenLinks.clear();
        changes.clear();
    }
    void showStartTime(const QString& t) override { start_ = t; }
    void showCurrentTime(const QString& t) override { now_ = t; }
    void showPageCount(qsizetype n) override { pages_ = QString::number(n); }
    void showRedirectCount(qsizetype) override {}
    void showAnimation(const QString& t) override { animation_ = t; }
    QString animation() const override { return animation_; }
    QString startTimeText() const override { return start_; }
    QString currentTimeText() const override { return now_; }
    QString pageCountText() const override { return pages_; }
    // The controller's report that crawling stopped is what ends the event loop in crawlCommand.
    // `ended` also lets crawlCommand skip exec() when this happened before the loop started.
    void setCrawling(bool crawling) override {
        if (!crawling) {
            ended = true;
            QCoreApplication::quit();
        }
    }
    void enableStop() override {}
    void showCancelled() override {}
    bool debugMode() const override { return false; }
    // Post-processing runs synchronously through the controller. An empty returned string means
    // success; any other string makes the command exit with status 1.
    void runPostprocessor() override { saveError = crawl->postprocess(folder, finalSitemap); }
    // Pumping events here keeps the interrupt timer firing during post-processing, so a second
    // Ctrl-C reaches crawl.stop().
    void showPostprocessProgress(qsizetype, qsizetype) override {
        QCoreApplication::processEvents();
    }
    void showResults(const PostProcessResult& r) override {
        // The final sitemap is appended to, while the broken links are replaced by the latest
        // result. clearResultLists empties both.
        finalSitemap += r.finalSitemap;
        brokenLinks = r.brokenLinks;
    }
    void showChanges(const QStringList& lines) override { changes = lines; }
    void processEvents() override { QCoreApplication::processEvents(); }
    // A report is handled in the event loop already; Ctrl-C is watched by a timer of that loop.
    void processEventsAfterReport() override {}

private:
    // The page count starts as "0" so that pageCountText has text before the first report.
    QString start_, now_, pages_ = u"0"_s, animation_;
};

// An empty file name means this export was not asked for, which counts as success. A failed write
// is reported on standard error and returns false, which makes the exit status 1.
bool writeExport(const QString& file, const QStringList& lines) {
    if (file.isEmpty())
        return true;
    QString error;
    if (LineFile::write(file, lines, &error)) {
        out() << "Saved " << QDir::toNativeSeparators(file) << '\n';
        return true;
    }
    err() << "veltrane-cli: cannot write " << QDir::toNativeSeparators(file) << ": " << error
          << '\n';
    return false;
}

// The XML sitemap, split into an index and parts when it does not fit one file. An empty one
// is not written: the protocol wants at least one URL in a sitemap.
bool writeXmlSitemap(const CliRequest& req, const QStringList& urls, const ProjectFolder& folder) {
    if (req.xmlFile.isEmpty())
        return true;
    const QString file = QDir::toNativeSeparators(req.xmlFile);
    // An empty list is treated as a failed export, so the exit status becomes 1 even though
    // nothing else went wrong.
    if (urls.isEmpty()) {
        err() << "veltrane-cli: " << file
              << " was not written: the final sitemap holds no URL, and a sitemap without a URL "
                 "is not valid for search engines\n";
        return false;
    }
    XmlSitemapOptions options;
    options.baseUrl = req.sitemapBase;
    options.gzipParts = req.gzip;
    QStringList dates;
    // With --lastmod, each URL's date is looked up in the project's data folder, and the index is
    // stamped with the current UTC time.
    if (req.lastmod) {
        dates = lastModifiedDates(urls, folder.dataDir());
        options.indexLastModified = QDateTime::currentDateTimeUtc();
    }
    const XmlSitemapResult r = saveXmlSitemap(req.xmlFile, urls, dates, options);
    if (!r.ok) {
        err() << "veltrane-cli: the XML sitemap was not written: " << r.error << '\n';
        return false;
    }
    // Zero parts means a single sitemap file was written. Otherwise files[0] is the index, already
    // printed as `file`, and the remaining entries are its parts.
    if (r.parts == 0) {
        out() << "Saved " << file << '\n';
    } else {
        out() << "Saved " << file << ": a sitemap index of " << r.parts << " parts ("
              << urls.size() << " URLs)\n";
        for (const QString& part : r.files.mid(1))
            out() << "Saved " << QDir::toNativeSeparators(part) << '\n';
    }
    return true;
}

// The program's settings and the root data folder the command works in (--root, else the
// settings'), made if missing.
struct CommandContext {
    AppSettings settings;
    QString root;
};

// The settings are loaded from the application data folder. A non-empty --root replaces the
// settings' root data folder.
CommandContext commandContext(const CliRequest& req) {
    const SettingsStore store(prepareApplicationDataFolder());
    CommandContext c{store.load().settings, {}};
    c.root = req.rootDataFolder.isEmpty() ? c.settings.rootDataFolder : req.rootDataFolder;
    QDir().mkpath(c.root);
    return c;
}

int crawlCommand(const CliRequest& req) {
    const CommandContext context = commandContext(req);
    const AppSettings& settings = context.settings;
    const QString& root = context.root;

    // A project is named by its site text; the same site typed another way
    // ("http://127.0.0.1:9201/" for "127.0.0.1:9201") uses the project that exists.
    QString site = req.site;
    // The search for an equivalent project happens only when no folder exists for the site text as
    // typed.
    if (!ProjectFolder(projectFolderPath(root, site)).exists()) {
        const QString existing = sameSiteProject(root, site, req.startPages);
        if (!existing.isEmpty()) {
            out() << "Using the project " << existing << ", which crawls the same site ("
                  << projectOrigin(site, req.startPages) << ")\n";
            site = existing;
        }
    }

    ProjectOptions defaults;
    defaults.site = site;
    defaults.userAgent = settings.userAgent;
    defaults.threads = settings.threads;
    defaults.delayMs = settings.delayMs;
    const ProjectFolder folder(projectFolderPath(root, site));
    const bool isNew = !folder.exists();
    // A new project starts from the program settings plus the settings' exclude patterns. An
    // existing project reads its saved options, with `defaults` passed in. Every option given on
    // the command line then overrides either.
    ProjectOptions options = defaults;
    if (isNew)
        options.excludePatterns = settings.excludePatterns;
    else
        options = folder.readOptions(defaults, nullptr);
    if (req.userAgent)
        options.userAgent = *req.userAgent;
    if (req.threads)
        options.threads = *req.threads;
    if (req.delayMs)
        options.delayMs = *req.delayMs;
    if (!req.excludePatterns.isEmpty())
        options.excludePatterns = req.excludePatterns;
    if (!req.mustFollowPatterns.isEmpty())
        options.mustFollowPatterns = req.mustFollowPatterns;
    if (!req.startPages.isEmpty())
        options.startPages = req.startPages;
    if (req.pageLimit)
        options.pageLimit = *req.pageLimit;
    if (req.ignoreCrawlDelay)
        options.honourCrawlDelay = false;
    if (req.noRevalidate)
        options.revalidate = false;
    if (req.render)
        options.renderJavaScript = true;
    if (req.renderTimeoutSeconds)
        options.renderTimeoutSeconds = *req.renderTimeoutSeconds;
    // A new project is created only after the overrides are applied, so it is saved with the
    // command-line options.
    if (isNew) {
        QString error;
        if (createProject(root, options, &error) != CreateResult::Created) {
            err() << "veltrane-cli: the project could not be created: " << error << '\n';
            return 1;
        }
    }

    // The view is declared before the controller, so it is destroyed after it. The view and folder
    // are wired in before run().
    ConsoleView view;
    CrawlController crawl(view);
    view.crawl = &crawl;
    view.folder = folder;

    RunInputs in;
    in.projectUrl = site;
    in.projectPathText = folder.path();
    in.rootDataFolder = root;
    in.openSite = site;
    in.threads = options.threads;
    in.delayMs = options.delayMs;
    // The fetch timeout is not a project option. It comes from --timeout when given, otherwise
    // from the settings.
    in.timeoutSeconds = req.timeoutSeconds.value_or(settings.timeoutSeconds);
    in.userAgent = options.userAgent;
    in.startPages = options.startPages;
    in.excludePatterns = options.excludePatterns;
    in.mustFollowPatterns = options.mustFollowPatterns;
    in.setPageLimit(options.pageLimit);
    in.honourCrawlDelay = options.honourCrawlDelay;
    in.revalidate = options.revalidate;
    in.renderJavaScript = options.renderJavaScript;
    in.renderTimeoutSeconds = options.renderTimeoutSeconds;

    // Ctrl-C stops the crawl like Stop; a second one cancels the post-processing.
    std::signal(SIGINT, onInterrupt);
    // SIGTERM is handled like Ctrl-C.
    std::signal(SIGTERM, onInterrupt);
    // `handled` counts the interrupts already passed on. Each timer tick calls stop() once per new
    // interrupt: two signals between ticks give two calls. Any nonzero count makes the exit status
    // 1.
    int handled = 0;
    QTimer interruptWatch;
    QObject::connect(&interruptWatch, &QTimer::timeout, [&] {
        while (handled < interrupts.load()) {
            ++handled;
            crawl.stop();
        }
    });
    interruptWatch.start(100);

    // A false return means the run did not start, so there is no loop to wait for.
    if (!crawl.run(in))
        return 1;
    // The loop is entered only if the run has not already ended, because only setCrawling(false)
    // quits it.
    if (!view.ended)
        QCoreApplication::exec();

    if (crawl.processedLinks().isEmpty())
        err() << "veltrane-cli: no page of " << req.site << " could be fetched (see the log above)\n";
    // A page that could not be stored is missing from the lists: the run did not complete.
    if (crawl.storeFailures() > 0)
        err() << "veltrane-cli: " << crawl.storeFailures()
              << (crawl.storeFailures() == 1 ? " page" : " pages")
              << " could not be stored and " << (crawl.storeFailures() == 1 ? "is" : "are")
              << " missing from the lists (see the log above)\n";
    // `written &= f()` always calls f, so every requested export is still attempted after an
    // earlier failure, and any single failure clears the flag.
    bool written = view.saveError.isEmpty();
    written &= writeXmlSitemap(req, view.finalSitemap, folder);
    // The HTML page is built only when asked for: for a million URLs it is a few hundred MB.
    if (!req.htmlFile.isEmpty())
        written &= writeExport(req.htmlFile, htmlSitemapLines(req.site, view.finalSitemap));
    written &= writeExport(req.txtFile, view.finalSitemap);
    written &= writeExport(req.brokenFile, view.brokenLinks);
    written &= writeExport(req.changesFile, view.changes);
    // A run that fetched nothing did not complete, whatever its summary says.
    const bool fetchedNothing = crawl.processedLinks().isEmpty();
    // The exit status is 1 after a cancel, any interrupt, a failed write, a run that fetched
    // nothing, or any page that could not be stored; otherwise it is 0.
    return (crawl.cancelled() || handled > 0 || !written || fetchedNothing ||
            crawl.storeFailures() > 0)
               ? 1
               : 0;
}

// With --robots-file, the given file is checked without any network access. Otherwise the site's
// robots.txt is fetched through a Spider.
int robotsCommand(const CliRequest& req) {
    const std::string agent = req.userAgent.value_or(defaultUserAgent()).toStdString();
    auto pathOf = [](const QString& url) {
        const auto parts = engine::parseHttpUrl(url.toStdString());
        if (!parts)
            return url.toStdString();
        return parts->hasQuery ? parts->path + "?" + parts->query : parts->path;
    };
    if (!req.robotsFile.isEmpty()) {
        QFile file(req.robotsFile);
        if (!file.open(QIODevice::ReadOnly)) {
            err() << "veltrane-cli: cannot read " << req.robotsFile << ": " << file.errorString()
                  << '\n';
            return 1;
        }
        const QByteArray text = file.readAll();
        out() << QString::fromUtf8(text);
        if (!text.isEmpty() && !text.endsWith('\n'))
            out() << '\n';
        // The rules are parsed for the product token derived from the user agent, not for the full
        // agent string.
        const auto rules = engine::RobotsRules::parse(text.toStdString(),
                                                      engine::RobotsRules::productToken(agent));
        for (const QString& url : req.testUrls)
            out() << (rules.allowed(pathOf(url)) ? "allowed " : "disallowed ") << url << '\n';
        return 0;
    }
    engine::Spider spider;
    spider.setUserAgent(agent);
    spider.initialize(req.site.toStdString());
    const QString text = QString::fromStdString(spider.fetchRobotsText());
    if (!spider.robotsError().empty()) {
        err() << "veltrane-cli: the robots.txt of " << req.site
              << " could not be fetched: " << QString::fromStdString(spider.robotsError()) << '\n';
        return 1;
    }
    out() << text;
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        out() << '\n';
    for (const QString& url : req.testUrls) {
        // In the fetched mode, each URL is canonicalised and checked by the spider itself, unlike
        // the file mode, which uses pathOf.
        const std::string canonical = engine::canonicalUrl(url.toStdString());
        out() << (spider.allowedByRobots(canonical) ? "allowed " : "disallowed ") << url << '\n';
    }
    return 0;
}

int exportCommand(const CliRequest& req) {
    const ProjectFolder folder(projectFolderPath(commandContext(req).root, req.site));
    if (!folder.exists()) {
        err() << "veltrane-cli: there is no project of " << req.site << '\n';
        return 1;
    }
    QString error;
    // --without-cache leaves these three folders out of the archive.
    const QStringList skip = req.withoutCache ? QStringList{u"_CACHE"_s, u"_DATA"_s, u"_LASTRUN"_s}
                                              : QStringList{};
    if (!Archive::zipFolder(req.archiveFile, folder.path(), &error, skip)) {
        err() << "veltrane-cli: the project could not be exported: " << error << '\n';
        return 1;
    }
    out() << "Exported " << req.site << " to " << QDir::toNativeSeparators(req.archiveFile) << '\n';
    return 0;
}

int importCommand(const CliRequest& req) {
    // The callback answers whether an existing project may be replaced, and it answers with
    // --replace whatever the project is.
    const Archive::ImportResult r = Archive::importProject(
        req.archiveFile, commandContext(req).root, [&](const QString&) { return req.replace; });
    switch (r.outcome) {
    case Archive::ImportResult::Outcome::Imported:
        out() << "Imported " << r.site << '\n';
        return 0;
    case Archive::ImportResult::Outcome::Kept:
        err() << "veltrane-cli: a project of " << r.site
              << " exists and was kept (--replace replaces it)\n";
        return 1;
    // A failure falls through to the error message after the switch.
    case Archive::ImportResult::Outcome::Failed:
        break;
    }
    err() << "veltrane-cli: the project could not be imported: " << r.error << '\n';
    return 1;
}

} // namespace

int main(int argc, char* argv[]) {
    // curl is initialised once, before any crawl thread can use it, and is cleaned up only after
    // all output is flushed at the end of main.
    veltrane::engine::keepFreedMemoryForReuse();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"Veltrane"_s);

    QString error;
    const auto request = parseCommandLine(QCoreApplication::arguments().mid(1), &error);
    // Status 2 remains only when the command line could not be parsed.
    int status = 2;
    if (!request) {
        err() << "veltrane-cli: " << error << "\n\n" << usageText();
    } else if (request->command == CliRequest::Command::Help) {
        out() << usageText();
        status = 0;
    } else if (request->command == CliRequest::Command::Version) {
        out() << versionText() << '\n';
        status = 0;
    } else {
        // Paths are the user's, relative to where the command was started (the start-up makes
        // the application data folder the working directory).
        CliRequest req = *request;
        // Empty paths are left empty, so they keep meaning "not asked for".
        for (QString* path : {&req.rootDataFolder, &req.xmlFile, &req.htmlFile, &req.txtFile,
                              &req.brokenFile, &req.changesFile, &req.robotsFile,
                              &req.archiveFile})
            if (!path->isEmpty())
                *path = QFileInfo(*path).absoluteFilePath();
        switch (req.command) {
        case CliRequest::Command::Crawl:
            status = crawlCommand(req);
            break;
        case CliRequest::Command::Export:
            status = exportCommand(req);
            break;
        case CliRequest::Command::Import:
            status = importCommand(req);
            break;
        // Every remaining command is handled by the robots command.
        default:
            status = robotsCommand(req);
            break;
        }
    }
    out().flush();
    err().flush();
    curl_global_cleanup();
    return status;
}
