#include "crawl/page_store.h"

#include "projects/line_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

bool writeOnce(const QString& path, const QByteArray& bytes, QString* error) {
    if (QFileInfo::exists(path))
        return true;
    QTemporaryFile temporary(path + u".XXXXXX.tmp"_s);
    temporary.setAutoRemove(true);
    if (!temporary.open() || temporary.write(bytes) != bytes.size() || !temporary.flush()) {
        if (error)
            *error = QDir::toNativeSeparators(path) + u": "_s + temporary.errorString();
        return false;
    }
    temporary.close();
    const QByteArray from = QFile::encodeName(temporary.fileName());
    const QByteArray to = QFile::encodeName(path);
    // link() fails with EEXIST when another thread got there first: its file is complete and
    // stays. rename() would replace it.
    if (::link(from.constData(), to.constData()) == 0 || errno == EEXIST)
        return true;
    if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP) {
        // A file system without hard links: rename, unless the target appeared meanwhile.
        if (QFileInfo::exists(path) || ::rename(from.constData(), to.constData()) == 0)
            return true;
    }
    if (error)
        *error = QDir::toNativeSeparators(path) + u": "_s + QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

} // namespace

QString PageStore::storeName(const QString& url) {
    return QString::fromLatin1(
        QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString PageStore::htmlFile(const QString& dataDir, const QString& url) {
    return QDir(dataDir).filePath(storeName(url) + u".html"_s);
}

bool PageStore::savePage(const QString& dataDir, const QString& url, const QString& html,
                         QString* error) {
    if (!QFileInfo(dataDir).isDir() && !QDir().mkdir(dataDir) && !QFileInfo(dataDir).isDir()) {
        if (error)
            *error = QDir::toNativeSeparators(dataDir) + u": the folder could not be created"_s;
        return false;
    }
    const QString base = QDir(dataDir).filePath(storeName(url));
    return writeOnce(base + u".url"_s, LineFile::encode({url}), error) &&
           writeOnce(base + u".html"_s, LineFile::encode(LineFile::splitLines(html)), error);
}

} // namespace veltrane
