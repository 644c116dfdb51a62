#include "app/app_settings.h"

#include "projects/line_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QOperatingSystemVersion>
#include <QStandardPaths>

#include <algorithm>
#include <climits>

#ifndef Q_OS_WIN
#include <sys/utsname.h>
#endif

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

std::optional<int> toInteger(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// A number (any value but zero is true) or the words true and false in any letter case.
std::optional<bool> toBoolean(const QString& text) {
    const QString t = text.trimmed();
    if (t.compare(u"true"_s, Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(u"false"_s, Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value != 0.0;
}

QString booleanText(bool value) { return value ? u"-1"_s : u"0"_s; }

} // namespace

QString osDescription() {
#ifdef Q_OS_WIN
    const auto v = QOperatingSystemVersion::current();
    return u"Windows NT "_s + QString::number(v.majorVersion()) + u'.' +
           QString::number(v.minorVersion());
#else
    // The kernel release ("6.1.0-13-amd64") changes with every update and says more about
    // the machine than a site needs to know.
    struct utsname names {};
    if (::uname(&names) != 0)
        return u"X11"_s;
#ifdef Q_OS_MACOS
    const QString windowSystem = u"Macintosh"_s;
#else
    const QString windowSystem = u"X11"_s;
#endif
    return windowSystem + u"; "_s + QString::fromLocal8Bit(names.sysname) + u' ' +
           QString::fromLocal8Bit(names.machine);
#endif
}

QString defaultUserAgent() {
    return u"Mozilla/5.0 (compatible; Veltrane; "_s + osDescription() + u')';
}

QStringList builtInExcludePatterns() {
    return {u"*.exe"_s, u"*.dmg"_s, u"*.bin"_s,  u"*.zip"_s,  u"*.gz"_s,
            u"*.bz2"_s, u"*.rar"_s, u"*.arj"_s,  u"*.tar"_s,  u"*.7z"_s,
            u"*.mp3"_s, u"*.wav"_s, u"*.avi"_s,  u"*.mp4"_s,  u"*.ogg"_s,
            u"*.webm"_s, u"*.webp"_s, u"*.gif"_s, u"*.jpg"_s, u"*.png"_s};
}

QString applicationDataFolder() {
    QString base = qEnvironmentVariable("appdata");
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).absoluteFilePath(u"Veltrane"_s);
}

QString prepareApplicationDataFolder() {
    const QString folder = applicationDataFolder();
    // With its parents: a new account may not have a per-user data folder yet. A failure is
    // not fatal: the program runs on defaults.
    QDir().mkpath(folder);
    QDir::setCurrent(folder);
    return folder;
}

SettingsStore::SettingsStore(QString appDataFolder) : appDataFolder_(std::move(appDataFolder)) {}

QString SettingsStore::settingsFile() const {
    return QDir(appDataFolder_).absoluteFilePath(u"settings.txt"_s);
}

QString SettingsStore::excludePatternsFile() const {
    return QDir(appDataFolder_).absoluteFilePath(u"defaultExcludePatterns.txt"_s);
}

QString SettingsStore::defaultRootDataFolder() const {
    return QDir::toNativeSeparators(QDir(appDataFolder_).absoluteFilePath(u"_DATA"_s));
}

bool SettingsStore::parseSettingsLines(const QStringList& lines, AppSettings& s) {
    if (lines.size() < 7)
        return false;
    const auto threads = toInteger(lines[1]);
    const auto delay = toInteger(lines[2]);
    const auto maximized = toBoolean(lines[3]);
    const auto timeout = toInteger(lines[5]);
    const auto clearCache = toBoolean(lines[6]);
    if (!threads || !delay || !maximized || !timeout || !clearCache)
        return false;
    s.userAgent = lines[0];
    s.threads = *threads;
    s.delayMs = *delay;
    s.startMaximized = *maximized;
    s.rootDataFolder = lines[4];
    s.timeoutSeconds = *timeout;
    s.clearCacheOnClose = *clearCache;
    return true;
}

QStringList SettingsStore::settingsLines(const AppSettings& s) {
    return {s.userAgent,
            QString::number(s.threads),
            QString::number(s.delayMs),
            booleanText(s.startMaximized),
            s.rootDataFolder,
            QString::number(s.timeoutSeconds),
            booleanText(s.clearCacheOnClose)};
}

SettingsStore::LoadResult SettingsStore::load() const {
    LoadResult result;
    const QString path = settingsFile();
    bool loaded = false;
    if (QFileInfo::exists(path)) {
        if (const auto lines = LineFile::read(path)) {
            loaded = parseSettingsLines(*lines, result.settings);
            if (loaded) {
                result.state = SettingsFileState::Loaded;
            } else {
                // A file that does not hold seven convertible lines is of no further use.
                QFile::remove(path);
                result.state = SettingsFileState::Rejected;
            }
        } else {
            // Unreadable (rights, a lock): keep it, it may hold good values, and run on defaults.
            result.state = SettingsFileState::Unreadable;
        }
    }
    if (!loaded) {
        restoreProjectDefaults(result.settings);
        restoreProgramDefaults(result.settings);
    }

    if (auto patterns = LineFile::read(excludePatternsFile()))
        result.settings.excludePatterns = *patterns;
    else
        result.settings.excludePatterns = builtInExcludePatterns();

    result.settings = clampedToLimits(result.settings);
    return result;
}

bool SettingsStore::save(const AppSettings& settings, QString* errorText) const {
    QDir().mkpath(appDataFolder_);
    return LineFile::write(settingsFile(), settingsLines(settings), errorText) &&
           LineFile::write(excludePatternsFile(), settings.excludePatterns, errorText);
}

void SettingsStore::restoreProjectDefaults(AppSettings& s) {
    s.userAgent = defaultUserAgent();
    s.threads = kDefaultThreads;
    s.delayMs = kDefaultDelayMs;
    s.timeoutSeconds = kDefaultTimeoutSeconds;
    s.excludePatterns = builtInExcludePatterns();
}

void SettingsStore::restoreProgramDefaults(AppSettings& s) const {
    s.startMaximized = false;
    s.rootDataFolder = defaultRootDataFolder();
    s.clearCacheOnClose = true;
    QDir().mkpath(s.rootDataFolder); // a failure shows up when a project is created
}

AppSettings clampedToLimits(AppSettings s) {
    s.threads = std::clamp(s.threads, kMinThreads, kMaxThreads);
    s.delayMs = std::clamp(s.delayMs, kMinDelayMs, kMaxDelayMs);
    s.timeoutSeconds = std::max(s.timeoutSeconds, kMinTimeoutSeconds);
    return s;
}

} // namespace veltrane
