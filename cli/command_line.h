#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace veltrane {

// What `veltrane-cli` was asked to do.
struct CliRequest {
    enum class Command { Help, Crawl, Robots, Export, Import } command = Command::Help;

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
    QString brokenFile;   // the broken links of the run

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

} // namespace veltrane
