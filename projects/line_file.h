#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace veltrane {

// Every text file the program keeps is a list of lines: UTF-8 without a byte-order mark,
// CR LF after every line including the last, an empty list is an empty file.
namespace LineFile {

// Splits text at CR LF, a lone CR and a lone LF. A final line break does not start another line.
QStringList splitLines(QStringView text);

// The bytes of a list in the line format.
QByteArray encode(const QStringList& lines);

// Reads a file in the line format; nothing when it is missing or cannot be read.
// A byte-order mark written by another editor is skipped.
std::optional<QStringList> read(const QString& path);

// Writes a list atomically: a crash or a full disk never leaves a half-written file.
// On failure, errorText (when given) says why.
bool write(const QString& path, const QStringList& lines, QString* errorText = nullptr);

// The first line of a single-value file, or nothing when the file cannot be read.
std::optional<QString> readValue(const QString& path);

} // namespace LineFile

// Removes every character of code 32 or less from both ends (blanks and control characters).
QString trimControl(const QString& text);

} // namespace veltrane
