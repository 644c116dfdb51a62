#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace veltrane {

// What `veltrane-cli` was asked to do.
struct CliRequest {
    enum class Command { Help, Crawl, Robots } command = Command::Help;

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

    // robots
    QString robotsFile;
    QStringList testUrls;
};

// Parses the arguments (without the program name). Nothing, and `error` says why, when they
// are not of the forms of usageText().
std::optional<CliRequest> parseCommandLine(const QStringList& arguments, QString* error);

QString usageText();

} // namespace veltrane
