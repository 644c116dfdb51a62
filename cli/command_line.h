#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace veltrane {

// What `veltrane-cli` was asked to do.
struct CliRequest {
    enum class Command { Help, Version, Crawl, Robots, Export, Import } command = Command::Help;

    // crawl
    QString site;
    std::optional<int> threads;
    std::optional<int> delayMs;
    std::optional<QString> userAgent;
    QStringList excludePatterns;
    QStringList mustFollowPatterns;
    QStringList startPages;
    std::optional<int> timeoutSeconds;
    QString rootDataFolder;
    QString xmlFile, htmlFile, txtFile;
    bool lastmod = false; // <lastmod> dates in the XML sitemap
    std::optional<int> pageLimit;
    bool ignoreCrawlDelay = false;
    bool noRevalidate = false;
    QString sitemapBase; // where the parts of a split XML sitemap are served; empty: site root
    bool gzip = false;   // parts of a split XML sitemap written as .xml.gz
    QString brokenFile;   // the broken links of the run
    QString changesFile;  // what changed since the last run
    bool render = false;  // pages are built by the JavaScript renderer
    std::optional<int> renderTimeoutSeconds;

    // robots
    QString robotsFile;
    QStringList testUrls;

    // export (SITE FILE) and import (FILE); both take --root
    QString archiveFile;
    bool withoutCache = false; // export: only the project's settings
    bool replace = false;      // import: an existing project of the same site is replaced
};

// Parses the arguments (without the program name). Nothing, and `error` says why, when they
// are not of the forms of usageText().
std::optional<CliRequest> parseCommandLine(const QStringList& arguments, QString* error);

QString usageText();

// "veltrane-cli 2022.12.11".
QString versionText();

// A line of the crawl's status log as the command line prints it: the lines that point at a tab
// of the window name the file of the project's last run (`lastRunDir`) that holds that list
// instead, and "click Stop" reads "press Ctrl-C". Other lines come back unchanged.
QString consoleLogLine(const QString& line, const QString& lastRunDir);

} // namespace veltrane
