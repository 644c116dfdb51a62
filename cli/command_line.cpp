#include "cli/command_line.h"

#include "app/app_settings.h"
#include "output/sitemap_files.h"
#include "projects/project_store.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace veltrane {

QString usageText() {
    return u"Usage:\n"
           u"  veltrane-cli crawl SITE [--threads N] [--delay MS] [--user-agent UA]\n"
           u"                          [--exclude PATTERN]... [--must-follow PATTERN]...\n"
           u"                          [--start-page URL]... [--timeout SECONDS] [--root DIR]\n"
           u"                          [--page-limit N] [--ignore-crawl-delay] [--no-revalidate]\n"
           u"                          [--xml FILE [--lastmod] [--sitemap-base URL] [--gzip]]\n"
           u"                          [--html FILE] [--txt FILE] [--broken FILE] [--changes FILE]\n"
           u"                          [--render [--render-timeout SECONDS]]\n"
           u"  veltrane-cli robots (SITE | --file FILE) [--user-agent UA] [--test URL]...\n"
           u"  veltrane-cli export SITE FILE [--root DIR] [--without-cache]\n"
           u"  veltrane-cli import FILE [--root DIR] [--replace]\n"
           u"  veltrane-cli --help | --version\n"
           u"\n"
           u"crawl creates or opens the project of SITE in the root data folder, crawls it,\n"
           u"post-processes the pages and writes the requested sitemaps. Options not given take\n"
           u"the project's saved options, or for a new project the program's defaults.\n"
           u"--lastmod adds each page's Last-Modified date to the XML sitemap; --broken writes\n"
           u"the links that failed (URL, status, page linking it; tab-separated lines);\n"
           u"--changes writes what changed since the last run (\"+ URL\" new, \"- URL\" gone).\n"
           u"--page-limit is the most pages the run downloads (1 to 100000000, default 50000).\n"
           u"An XML sitemap of more than 50,000 URLs or 50 MB is written as a sitemap index in\n"
           u"FILE and parts beside it (sitemap-1.xml, ...), named in the index under\n"
           u"--sitemap-base (default: the site root); --gzip compresses the parts (.xml.gz).\n"
           u"--ignore-crawl-delay ignores robots.txt Crawl-delay; --no-revalidate uses cached\n"
           u"pages without asking the server whether they changed.\n"
           u"--threads takes 1 to "_s + QString::number(kMaxThreads) +
           u"; --delay takes 0 to 50000 ms; --timeout is the idle time-out of the run\n"
           u"(at least 30 s). The run's lists are kept in the project's _LASTRUN folder.\n"
           u"--render runs each page's scripts in a browser engine (veltrane-render) before its\n"
           u"links are read, at most --render-timeout seconds per page (1 to 120, default 10).\n"
           u"Exit status: 0 when the run completed, 1 when it failed or was interrupted (Ctrl-C),\n"
           u"2 for bad arguments.\n"
           u"\n"
           u"robots prints the robots.txt of SITE (or of FILE) and, for each --test URL, a line\n"
           u"\"allowed URL\" or \"disallowed URL\" as the crawler decides for the user agent.\n"
           u"\n"
           u"export writes the project of SITE to a zip archive (--without-cache: its settings\n"
           u"only); import reads one into the root data folder and keeps an existing project of\n"
           u"the same site unless --replace. Exit status 0 when done, 1 when refused or failed.\n"_s;
}

namespace {

std::optional<CliRequest> parseArchiveCommand(const QStringList& args, QString* error) {
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return std::optional<CliRequest>();
    };
    CliRequest r;
    const bool exporting = args.first() == u"export";
    r.command = exporting ? CliRequest::Command::Export : CliRequest::Command::Import;
    QStringList positional;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == u"--root") {
            if (i + 1 >= args.size())
                return fail(a + u" needs a value"_s);
            r.rootDataFolder = args[++i];
        } else if (exporting && a == u"--without-cache") {
            r.withoutCache = true;
        } else if (!exporting && a == u"--replace") {
            r.replace = true;
        } else if (a.startsWith(u"--")) {
            return fail(u"unknown option "_s + a + u" for "_s + args.first());
        } else {
            positional.append(a);
        }
    }
    if (exporting && positional.size() != 2)
        return fail(u"export needs a site and an archive file"_s);
    if (!exporting && positional.size() != 1)
        return fail(u"import needs one archive file"_s);
    if (exporting)
        r.site = positional.first();
    r.archiveFile = positional.last();
    return r;
}

} // namespace

QString versionText() { return u"veltrane-cli "_s + QStringLiteral(VELTRANE_VERSION_TEXT); }

QString consoleLogLine(const QString& line, const QString& lastRunDir) {
    const auto file = [&lastRunDir](const QString& name) {
        return QDir::toNativeSeparators(QDir(lastRunDir).filePath(name));
    };
    if (line.startsWith(u"Postprocessing Done. See the results on the \"Final Sitemap\" Tab."_s)) {
        // A cancelled run keeps its partial list under another name.
        const QString complete = QDir(lastRunDir).filePath(u"finalSitemap.txt"_s);
        return u"Postprocessing Done. The final sitemap list is in "_s +
               file(QFileInfo::exists(complete) ? u"finalSitemap.txt"_s
                                                : u"finalSitemap-incomplete.txt"_s) +
               u'.';
    }
    static const QString excluded = u"(see \"Excluded URLs)."_s;
    if (line.endsWith(excluded))
        return line.chopped(excluded.size()) + u"(listed in nonHTML.txt, robotsNoindex.txt, "
                                                u"googlebotNoindex.txt, nonCanonical.txt and "
                                                u"notFound.txt in "_s +
               QDir::toNativeSeparators(lastRunDir) + u")."_s;
    static const QString broken = u"(see the \"Broken Links\" tab)."_s;
    if (line.endsWith(broken))
        return line.chopped(broken.size()) + u"(listed in "_s + file(u"brokenLinks.txt"_s) +
               u")."_s;
    static const QString renderFailed = u"(see the \"Render Failed\" tab)."_s;
    if (line.endsWith(renderFailed))
        return line.chopped(renderFailed.size()) + u"(listed in "_s + file(u"renderFailed.txt"_s) +
               u")."_s;
    static const QString changes = u"(see the \"Changes\" tab)."_s;
    if (line.endsWith(changes))
        return line.chopped(changes.size()) + u"(listed in "_s + file(u"changes.txt"_s) + u")."_s;
    static const QString orphan = u"(see the \"orphan \"canonical\" tab)"_s;
    if (line.contains(orphan))
        return QString(line).replace(orphan, u"(listed in "_s + file(u"orphanCanonical.txt"_s) +
                                                 u')');
    if (line == u"To cancel postprocessing, click the \"Stop\" button again.")
        return u"To cancel postprocessing, press Ctrl-C again."_s;
    return line;
}

std::optional<CliRequest> parseCommandLine(const QStringList& args, QString* error) {
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return std::optional<CliRequest>();
    };
    CliRequest r;
    if (args.isEmpty())
        return fail(u"no command given"_s);
    if (args.contains(u"--help"_s) || args.contains(u"-h"_s)) {
        r.command = CliRequest::Command::Help;
        return r;
    }
    if (args.contains(u"--version"_s)) {
        r.command = CliRequest::Command::Version;
        return r;
    }
    const QString command = args.first();
    if (command == u"crawl")
        r.command = CliRequest::Command::Crawl;
    else if (command == u"robots")
        r.command = CliRequest::Command::Robots;
    else if (command == u"export" || command == u"import")
        return parseArchiveCommand(args, error);
    else
        return fail(u"unknown command \""_s + command + u'"');

    const bool crawl = r.command == CliRequest::Command::Crawl;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (!a.startsWith(u"--")) {
            if (!r.site.isEmpty())
                return fail(u"more than one site given: \""_s + a + u'"');
            r.site = a;
            continue;
        }
        if (crawl && a == u"--lastmod") { // the options without a value
            r.lastmod = true;
            continue;
        }
        if (crawl && a == u"--gzip") {
            r.gzip = true;
            continue;
        }
        if (crawl && a == u"--ignore-crawl-delay") {
            r.ignoreCrawlDelay = true;
            continue;
        }
        if (crawl && a == u"--no-revalidate") {
            r.noRevalidate = true;
            continue;
        }
        if (crawl && a == u"--render") {
            r.render = true;
            continue;
        }
        static const QStringList crawlOptions{
            u"--user-agent"_s, u"--threads"_s, u"--delay"_s, u"--timeout"_s, u"--exclude"_s,
            u"--must-follow"_s, u"--start-page"_s, u"--root"_s, u"--xml"_s, u"--html"_s,
            u"--txt"_s, u"--broken"_s, u"--changes"_s, u"--page-limit"_s, u"--sitemap-base"_s,
            u"--render-timeout"_s};
        static const QStringList robotsOptions{u"--user-agent"_s, u"--file"_s, u"--test"_s};
        // An option we do not know is named as such, not taken for one that lacks its value.
        if (!(crawl ? crawlOptions : robotsOptions).contains(a))
            return fail(u"unknown option "_s + a + u" for "_s + command);
        if (i + 1 >= args.size())
            return fail(a + u" needs a value"_s);
        const QString value = args[++i];
        auto number = [&](int min, int max) -> std::optional<int> {
            bool ok = false;
            const int n = value.toInt(&ok);
            if (!ok || n < min || n > max)
                return std::nullopt;
            return n;
        };
        if (a == u"--user-agent") {
            r.userAgent = value;
        } else if (crawl && a == u"--threads") {
            if (!(r.threads = number(kMinThreads, kMaxThreads)))
                return fail(u"--threads takes a whole number from 1 to "_s +
                            QString::number(kMaxThreads));
        } else if (crawl && a == u"--delay") {
            if (!(r.delayMs = number(0, kMaxProjectDelayMs)))
                return fail(u"--delay takes a whole number of milliseconds from 0 to 50000"_s);
        } else if (crawl && a == u"--timeout") {
            if (!(r.timeoutSeconds = number(kMinTimeoutSeconds, 1000000)))
                return fail(u"--timeout takes a whole number of seconds, at least 30"_s);
        } else if (crawl && a == u"--page-limit") {
            if (!(r.pageLimit = number(kMinPageLimit, kMaxPageLimit)))
                return fail(u"--page-limit takes a whole number of pages from 1 to 100000000"_s);
        } else if (crawl && a == u"--sitemap-base") {
            QString why;
            const auto base = sitemapBaseUrl(value, &why);
            if (!base)
                return fail(u"--sitemap-base: "_s + why);
            r.sitemapBase = *base;
        } else if (crawl && a == u"--render-timeout") {
            if (!(r.renderTimeoutSeconds = number(ProjectOptions::kMinRenderTimeoutSeconds,
                                                  ProjectOptions::kMaxRenderTimeoutSeconds)))
                return fail(u"--render-timeout takes a whole number of seconds from 1 to 120"_s);
        } else if (crawl && a == u"--exclude") {
            r.excludePatterns.append(value);
        } else if (crawl && a == u"--must-follow") {
            r.mustFollowPatterns.append(value);
        } else if (crawl && a == u"--start-page") {
            r.startPages.append(value);
        } else if (crawl && a == u"--root") {
            r.rootDataFolder = value;
        } else if (crawl && a == u"--xml") {
            r.xmlFile = value;
        } else if (crawl && a == u"--html") {
            r.htmlFile = value;
        } else if (crawl && a == u"--txt") {
            r.txtFile = value;
        } else if (crawl && a == u"--broken") {
            r.brokenFile = value;
        } else if (crawl && a == u"--changes") {
            r.changesFile = value;
        } else if (!crawl && a == u"--file") {
            r.robotsFile = value;
        } else if (!crawl && a == u"--test") {
            r.testUrls.append(value);
        } else {
            return fail(u"unknown option "_s + a + u" for "_s + command);
        }
    }
    if (crawl && r.site.trimmed().isEmpty())
        return fail(u"crawl needs a site"_s);
    if (!crawl && r.site.isEmpty() == r.robotsFile.isEmpty())
        return fail(u"robots needs either a site or --file FILE"_s);
    return r;
}

} // namespace veltrane
