#pragma once

#include <QString>

namespace veltrane {

// Project archives: standard zip files of a project folder's files. Entry names are the paths
// relative to the folder, with "/", in UTF-8 with general-purpose flag bit 11 set; folders
// are not stored.
namespace Archive {

inline constexpr qint64 kMaxExtractedBytes = 2LL * 1024 * 1024 * 1024;
inline constexpr int kMaxEntries = 200000;

// Writes every file below `folder` (symbolic links left out) to `zipFile`, replacing it only
// once the whole archive is written. False with the reason when the folder does not exist or
// the archive cannot be written.
bool zipFolder(const QString& zipFile, const QString& folder, QString* error);

// Extracts an archive into an existing folder. An archive is outside input: an entry whose
// name is absolute, holds a drive letter or a ".." component, or is a symbolic link is
// refused, as is an archive over the size or count caps. False with the reason on any refusal
// or read error; what was extracted stays for the caller to remove.
bool unzipFolder(const QString& zipFile, const QString& folder, QString* error);

// Renames a folder; false when the platform's rename fails.
bool renameFolder(const QString& oldName, const QString& newName);

// A folder name inside `parent` starting with `wanted` that nothing uses yet.
QString unusedFolderName(const QString& parent, const QString& wanted);

} // namespace Archive

} // namespace veltrane
