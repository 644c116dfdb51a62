#include "projects/archive.h"

#include "projects/line_file.h"
#include "projects/project_store.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

constexpr unsigned kUtf8NamesFlag = 1u << 11;
constexpr unsigned kMadeByUnix = 3u << 8;

struct ZipCloser {
    void operator()(void* z) const { zipClose(z, nullptr); }
};
struct UnzCloser {
    void operator()(void* u) const { unzClose(u); }
};

bool fail(QString* error, const QString& why) {
    if (error)
        *error = why;
    return false;
}

// Is this a name we may create below the extraction folder?
bool isSafeEntryName(const QString& name) {
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(u'\\') || name.contains(u':'))
        return false;
    const QStringList parts = name.split(u'/');
    for (const QString& part : parts)
        if (part == u".." || part == u".")
            return false;
    return true;
}

// The current entry's information and name. Names longer than a path may be, or holding NUL or
// other control characters, are refused.
bool readEntry(void* unz, unz_file_info64* info, QString* name, QString* error,
               const QString& zipFile) {
    if (unzGetCurrentFileInfo64(unz, info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return fail(error, QDir::toNativeSeparators(zipFile) + u" is damaged."_s);
    if (info->size_filename == 0 || info->size_filename > Archive::kMaxEntryNameBytes)
        return fail(error, u"The archive holds an entry name that is empty or too long; it was not imported."_s);
    QByteArray raw(static_cast<qsizetype>(info->size_filename), '\0');
    if (unzGetCurrentFileInfo64(unz, info, raw.data(), static_cast<uLong>(raw.size()), nullptr, 0,
                                nullptr, 0) != UNZ_OK)
        return fail(error, QDir::toNativeSeparators(zipFile) + u" is damaged."_s);
    for (char c : raw)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return fail(error, u"The archive holds an entry name with control characters; it was not imported."_s);
    *name = (info->flag & kUtf8NamesFlag) ? QString::fromUtf8(raw) : QString::fromLatin1(raw);
    return true;
}

} // namespace

bool Archive::zipFolder(const QString& zipFile, const QString& folder, QString* error,
                        const QStringList& skipFolders) {
    // Absolute from here on: entry names are always relative to the folder itself.
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    const QDir root(absolute);
    if (folder.isEmpty() || !root.exists())
        return fail(error, QDir::toNativeSeparators(folder) + u": the folder does not exist"_s);

    const QString temporary = zipFile + u".part"_s;
    // The files are listed before anything is written, and the archive itself is never one of
    // them: an archive saved inside the folder would otherwise read itself as it grows.
    const QString ownPath = QFileInfo(zipFile).absoluteFilePath();
    const QString ownTemporary = QFileInfo(temporary).absoluteFilePath();
    QStringList files;
    QDirIterator it(absolute, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString top = root.relativeFilePath(path).section(u'/', 0, 0);
        if (path != ownPath && path != ownTemporary && !skipFolders.contains(top))
            files.append(path);
    }

    std::unique_ptr<void, ZipCloser> zip(zipOpen64(QFile::encodeName(temporary).constData(),
                                                   APPEND_STATUS_CREATE));
    if (!zip)
        return fail(error, QDir::toNativeSeparators(zipFile) + u": cannot be written"_s);

    for (const QString& path : files) {
        const QString name = root.relativeFilePath(path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            zip.reset();
            QFile::remove(temporary);
            return fail(error, QDir::toNativeSeparators(path) + u": "_s + file.errorString());
        }
        zip_fileinfo info{};
        const QDateTime modified = QFileInfo(path).lastModified();
        info.tmz_date.tm_year = static_cast<uInt>(modified.date().year());
        info.tmz_date.tm_mon = static_cast<uInt>(modified.date().month() - 1);
        info.tmz_date.tm_mday = static_cast<uInt>(modified.date().day());
        info.tmz_date.tm_hour = static_cast<uInt>(modified.time().hour());
        info.tmz_date.tm_min = static_cast<uInt>(modified.time().minute());
        info.tmz_date.tm_sec = static_cast<uInt>(modified.time().second());
        info.external_fa = static_cast<uLong>(S_IFREG | 0644) << 16;
        const QByteArray utf8 = name.toUtf8();
        bool ok = zipOpenNewFileInZip4_64(zip.get(), utf8.constData(), &info, nullptr, 0, nullptr,
                                          0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0,
                                          -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                          0, kMadeByUnix, kUtf8NamesFlag, 1) == ZIP_OK;
        while (ok && !file.atEnd()) {
            const QByteArray chunk = file.read(1 << 20);
            ok = zipWriteInFileInZip(zip.get(), chunk.constData(),
                                     static_cast<unsigned>(chunk.size())) == ZIP_OK;
        }
        ok = zipCloseFileInZip(zip.get()) == ZIP_OK && ok;
        if (!ok) {
            zip.reset();
            QFile::remove(temporary);
            return fail(error, QDir::toNativeSeparators(zipFile) + u": cannot be written"_s);
        }
    }
    if (zipClose(zip.release(), nullptr) != ZIP_OK) {
        QFile::remove(temporary);
        return fail(error, QDir::toNativeSeparators(zipFile) + u": cannot be written"_s);
    }
    QFile::remove(zipFile);
    if (!QFile::rename(temporary, zipFile)) {
        QFile::remove(temporary);
        return fail(error, QDir::toNativeSeparators(zipFile) + u": cannot be written"_s);
    }
    return true;
}

bool Archive::unzipFolder(const QString& zipFile, const QString& folder, QString* error) {
    if (!QFileInfo(zipFile).isFile() || !QFileInfo(folder).isDir())
        return fail(error, u"The archive or the extraction folder does not exist."_s);
    std::unique_ptr<void, UnzCloser> unz(unzOpen64(QFile::encodeName(zipFile).constData()));
    if (!unz)
        return fail(error, QDir::toNativeSeparators(zipFile) + u" is not a readable zip archive."_s);
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(unz.get(), &global) != UNZ_OK || global.number_entry > kMaxEntries)
        return fail(error, QDir::toNativeSeparators(zipFile) + u" holds too many entries."_s);

    // Everything is checked before anything is written: names, links, sizes.
    qint64 total = 0;
    int r = UNZ_OK;
    for (r = unzGoToFirstFile(unz.get()); r == UNZ_OK; r = unzGoToNextFile(unz.get())) {
        QString name;
        unz_file_info64 info{};
        if (!readEntry(unz.get(), &info, &name, error, zipFile))
            return false;
        if (name.endsWith(u'/'))
            continue;
        const unsigned mode = static_cast<unsigned>(info.external_fa >> 16);
        if ((info.version >> 8) == 3 && S_ISLNK(mode))
            return fail(error, u"The archive holds a symbolic link (\""_s + name +
                                   u"\"); it was not imported."_s);
        if (!isSafeEntryName(name))
            return fail(error, u"The archive holds an entry outside its folder (\""_s + name +
                                   u"\"); it was not imported."_s);
        if (name.startsWith(u"_SETTINGS/"_s) &&
            info.uncompressed_size > static_cast<quint64>(kMaxSettingsFileBytes))
            return fail(error, u"The archive holds a settings file that is too large (\""_s + name +
                                   u"\"); it was not imported."_s);
        total += static_cast<qint64>(std::min<quint64>(info.uncompressed_size, quint64(kMaxExtractedBytes) + 1));
        if (total > kMaxExtractedBytes)
            return fail(error, u"The archive is larger than the import limit."_s);
    }
    // A directory that cannot be read to its end is damaged, not short.
    if (r != UNZ_END_OF_LIST_OF_FILE)
        return fail(error, QDir::toNativeSeparators(zipFile) + u" is damaged."_s);

    const QDir root(folder);
    for (int r = unzGoToFirstFile(unz.get()); r == UNZ_OK; r = unzGoToNextFile(unz.get())) {
        QString name;
        unz_file_info64 info{};
        if (!readEntry(unz.get(), &info, &name, error, zipFile))
            return false;
        if (name.endsWith(u'/'))
            continue; // folders are made as their files need them
        const QString target = root.filePath(name);
        // The target must stay below the folder even after links already on disk.
        const QString parent = QFileInfo(target).absolutePath();
        const QString base = QFileInfo(folder).canonicalFilePath();
        const QString real = QDir().mkpath(parent) ? QFileInfo(parent).canonicalFilePath() : QString();
        if (real.isEmpty() || (real != base && !real.startsWith(base + u'/')))
            return fail(error, u"The archive holds an entry outside its folder (\""_s + name +
                                   u"\"); it was not imported."_s);
        if (unzOpenCurrentFile(unz.get()) != UNZ_OK)
            return fail(error, QDir::toNativeSeparators(zipFile) + u" is damaged."_s);
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly)) {
            unzCloseCurrentFile(unz.get());
            return fail(error, QDir::toNativeSeparators(target) + u": "_s + out.errorString());
        }
        char buffer[1 << 16];
        qint64 written = 0;
        int n;
        while ((n = unzReadCurrentFile(unz.get(), buffer, sizeof buffer)) > 0) {
            written += n;
            // The size stated in the directory may lie; the data decides.
            if (written > static_cast<qint64>(info.uncompressed_size) ||
                out.write(buffer, n) != n) {
                unzCloseCurrentFile(unz.get());
                return fail(error, QDir::toNativeSeparators(zipFile) + u" is damaged."_s);
            }
        }
        if (unzCloseCurrentFile(unz.get()) != UNZ_OK || n < 0)
            return fail(error, QDir::toNativeSeparators(zipFile) + u" is damaged (CRC)."_s);
    }
    return true;
}

Archive::ImportResult Archive::importProject(
    const QString& zipFile, const QString& root,
    const std::function<bool(const QString& site)>& replace,
    const std::function<bool(const std::function<bool()>&)>& runBlocking) {
    ImportResult result;
    const auto failed = [&](const QString& extracted, const QString& why) {
        if (!extracted.isEmpty())
            removeFolderRecursively(extracted);
        result.outcome = ImportResult::Outcome::Failed;
        result.error = why;
        return result;
    };
    // Never an existing folder: it may be a project or other data of the user.
    const QString extracted = unusedFolderName(root, QFileInfo(zipFile).completeBaseName());
    if (!QDir().mkpath(extracted))
        return failed(QString(), QDir::toNativeSeparators(extracted) + u" cannot be created."_s);
    QString error;
    if (!runBlocking([&] { return unzipFolder(zipFile, extracted, &error); }))
        return failed(extracted, error);
    const auto siteLines = LineFile::read(QDir(extracted).filePath(u"_SETTINGS/site.txt"_s));
    result.site = siteLines ? trimControl(siteLines->join(u'\n')) : QString();
    if (result.site.isEmpty())
        return failed(extracted, u"The archive holds no project: _SETTINGS/site.txt is missing."_s);
    const QString target = projectFolderPath(root, result.site);
    if (QFileInfo(extracted).absoluteFilePath() == QFileInfo(target).absoluteFilePath()) {
        // An archive named after its own project folder, whose project is absent: the
        // extraction folder is the project folder already.
        result.outcome = ImportResult::Outcome::Imported;
        return result;
    }
    if (QFileInfo::exists(target)) {
        if (!replace(result.site)) {
            removeFolderRecursively(extracted);
            result.outcome = ImportResult::Outcome::Kept;
            return result;
        }
        // Swap so that a failure halfway leaves the user one complete copy.
        const QString old = unusedFolderName(root, QFileInfo(target).fileName() + u".old"_s);
        if (!renameFolder(target, old))
            return failed(extracted, QDir::toNativeSeparators(target) + u" cannot be replaced."_s);
        if (!renameFolder(extracted, target)) {
            renameFolder(old, target);
            return failed(extracted, QDir::toNativeSeparators(target) + u" cannot be replaced."_s);
        }
        removeFolderRecursively(old);
    } else if (!renameFolder(extracted, target)) {
        return failed(extracted, QDir::toNativeSeparators(target) + u" cannot be created."_s);
    }
    result.outcome = ImportResult::Outcome::Imported;
    return result;
}

bool Archive::renameFolder(const QString& oldName, const QString& newName) {
    return QDir().rename(oldName, newName);
}

QString Archive::unusedFolderName(const QString& parent, const QString& wanted) {
    const QDir dir(parent);
    QString name = wanted.isEmpty() ? u"import"_s : wanted;
    for (int i = 1; QFileInfo::exists(dir.filePath(name)); ++i)
        name = wanted + u"-import-"_s + QString::number(i);
    return dir.filePath(name);
}

} // namespace veltrane
