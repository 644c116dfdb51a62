#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace veltrane {

// Project archives: standard zip files of a project folder's files. Entry names are the paths
// relative to the folder, with "/", in UTF-8 with general-purpose flag bit 11 set; folders
// are not stored.
namespace Archive {

inline constexpr qint64 kMaxExtractedBytes = 2LL * 1024 * 1024 * 1024;
inline constexpr int kMaxEntries = 200000;
// A project's settings files are a few lines; larger ones are not a project's.
inline constexpr qint64 kMaxSettingsFileBytes = 1024 * 1024;
inline constexpr unsigned kMaxEntryNameBytes = 4096;

// Writes every file below `folder` (symbolic links and the archive itself left out) to
// `zipFile`, replacing it only once the whole archive is written; the files are listed first. False with the reason when the folder does not exist or
// the archive cannot be written.
// `skipFolders` names top-level folders left out (the run folders, for an archive without the
// cache).
bool zipFolder(const QString& zipFile, const QString& folder, QString* error,
               const QStringList& skipFolders = {});

// Extracts an archive into an existing folder. An archive is outside input: an entry whose
// name is absolute, holds a drive letter, a ".." component or control characters, is longer
// than 4,096 bytes, or is a symbolic link is refused, as is an archive whose declared sizes
// add up over the size cap, one over the count cap or a settings file over 1 MiB; all of it is
// checked before anything is written. False with the reason on any refusal or read error;
// what was extracted stays for the caller to remove.
bool unzipFolder(const QString& zipFile, const QString& folder, QString* error);

// What importing a project archive came to.
struct ImportResult {
    enum class Outcome { Imported, Kept, Failed } outcome = Outcome::Failed;
    QString site;  // of the archive's project, once read
    QString error; // why it failed
};

// Imports a project archive into the root data folder: extracts it into a fresh folder (never
// an existing one), reads its site, and moves it into place. When that project exists,
// `replace(site)` decides: false keeps the existing project (Kept), true swaps the two so that
// a failure halfway leaves one complete copy. `runBlocking` runs the extraction (the window
// keeps painting meanwhile); nothing half-imported is left behind on failure.
ImportResult importProject(const QString& zipFile, const QString& rootDataFolder,
                           const std::function<bool(const QString& site)>& replace,
                           const std::function<bool(const std::function<bool()>&)>& runBlocking =
                               [](const std::function<bool()>& work) { return work(); });

// Renames a folder; false when the platform's rename fails.
bool renameFolder(const QString& oldName, const QString& newName);

// A folder name inside `parent` starting with `wanted` that nothing uses yet.
QString unusedFolderName(const QString& parent, const QString& wanted);

} // namespace Archive

} // namespace veltrane
