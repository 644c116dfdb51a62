#pragma once

#include "projects/line_file.h"
#include "projects/project_store.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace veltrane::test {

// Writes a file with exact bytes, creating its folders.
inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(bytes);
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A project on disk with the given options, created through the store.
inline ProjectFolder makeProject(const QString& root, const ProjectOptions& options) {
    QDir().mkpath(root);
    createProject(root, options);
    return ProjectFolder(projectFolderPath(root, options.site));
}

} // namespace veltrane::test
