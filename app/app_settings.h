#pragma once

#include <QString>
#include <QStringList>

namespace veltrane {

// Field limits of the settings, shared by every window and the command line.
inline constexpr int kMinThreads = 1;
// All threads of a run share one frontier; beyond this many they only wait on each other (and
// a typed 2,000,000,000 would try to start that many).
inline constexpr int kMaxThreads = 256;
inline constexpr int kMinDelayMs = 50;
inline constexpr int kMaxDelayMs = 10000;        // settings dialog and main window
inline constexpr int kMaxProjectDelayMs = 50000; // wizard and project options
inline constexpr int kMinTimeoutSeconds = 30;

inline constexpr int kDefaultThreads = 4;
inline constexpr int kDefaultDelayMs = 1000;
inline constexpr int kDefaultTimeoutSeconds = 180;

// The program-wide settings: the defaults of new projects and the program's own options.
struct AppSettings {
    QString userAgent;
    int threads = kDefaultThreads;
    int delayMs = kDefaultDelayMs;
    bool startMaximized = false;
    QString rootDataFolder;
    int timeoutSeconds = kDefaultTimeoutSeconds;
    bool clearCacheOnClose = true;
    QStringList excludePatterns;

    bool operator==(const AppSettings&) const = default;
};

// "Windows NT 10.0" on Windows; elsewhere the window system, the system name and the machine
// ("X11; Linux x86_64"), the same text on every start of the same machine.
QString osDescription();

// "Mozilla/5.0 (compatible; Veltrane; <os>)".
QString defaultUserAgent();

// The exclude patterns a fresh installation gives new projects, in order.
QStringList builtInExcludePatterns();

// The application data folder: "Veltrane" inside the folder named by the environment
// variable "appdata" when it is set and not empty, else inside the per-user data folder.
QString applicationDataFolder();

// The start-up sequence: makes the application data folder (one level) and the working
// directory. Returns the folder.
QString prepareApplicationDataFolder();

// Reads and writes the two settings files of an application data folder. Paths are always
// absolute, so a file dialog that changes the working directory cannot move them.
class SettingsStore {
public:
    explicit SettingsStore(QString appDataFolder);

    QString appDataFolder() const { return appDataFolder_; }
    QString settingsFile() const;
    QString excludePatternsFile() const;
    // "_DATA" inside the application data folder, in native separators.
    QString defaultRootDataFolder() const;

    // What a load found, for callers that want to tell the user.
    enum class SettingsFileState { Loaded, Missing, Rejected, Unreadable };

    struct LoadResult {
        AppSettings settings;
        SettingsFileState state = SettingsFileState::Missing;
    };

    // Reads both files. A settings file that does not hold seven convertible lines is deleted
    // and the defaults take its place; one that exists but cannot be read gives the defaults
    // for this load and is left alone. The default root data folder is created (one level)
    // when the defaults are used.
    LoadResult load() const;

    // Replaces both files, each atomically. Returns false and says why on failure.
    bool save(const AppSettings& settings, QString* errorText = nullptr) const;

    // The values of the two "Restore Defaults" buttons.
    static void restoreProjectDefaults(AppSettings& settings);
    void restoreProgramDefaults(AppSettings& settings) const; // creates the default root folder

    // Parses the seven lines of settings.txt; false when a line is missing or does not convert.
    static bool parseSettingsLines(const QStringList& lines, AppSettings& settings);
    static QStringList settingsLines(const AppSettings& settings);

private:
    QString appDataFolder_;
};

// Settings values brought into the ranges of the fields that hold them.
AppSettings clampedToLimits(AppSettings settings);

} // namespace veltrane
