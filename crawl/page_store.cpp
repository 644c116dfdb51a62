#include "crawl/page_store.h"

#include "projects/line_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

// Writes a file under a temporary name, then puts it in place: only where no file of that name
// exists (the first complete file is kept), or with `replace` over the old one (a reader sees
// the old file or the new one, never a part).
bool writeOnce(const QString& path, const QByteArray& bytes, QString* error, bool replace = false) {
    if (!replace && QFileInfo::exists(path))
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
    if (replace) {
        if (::rename(from.constData(), to.constData()) == 0)
            return true;
        if (error)
            *error = QDir::toNativeSeparators(path) + u": "_s + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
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

QString PageStore::renderedHtmlFile(const QString& dataDir, const QString& url) {
    return QDir(dataDir).filePath(storeName(url) + u".rendered.html"_s);
}

bool PageStore::saveRenderedPage(const QString& dataDir, const QString& url,
                                 QByteArrayView utf8Html, QString* error) {
    const QString path = renderedHtmlFile(dataDir, url);
    if (utf8Html.isEmpty()) {
        // Not rendered this time: what an earlier run rendered must not speak for the page.
        if (QFile::remove(path) || !QFileInfo::exists(path))
            return true;
        if (error)
            *error = QDir::toNativeSeparators(path) + u": could not be removed"_s;
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(htmlFileBytes(utf8Html)) < 0 ||
        !file.commit()) {
        if (error)
            *error = QDir::toNativeSeparators(path) + u": "_s + file.errorString();
        return false;
    }
    return true;
}

QString PageStore::metaFile(const QString& dataDir, const QString& url) {
    return QDir(dataDir).filePath(storeName(url) + u".meta"_s);
}

QStringList PageStore::metaLines(const PageMeta& meta) {
    QStringList lines;
    if (!meta.status.isEmpty())
        lines.append(u"status: "_s + meta.status);
    if (!meta.referrer.isEmpty())
        lines.append(u"referrer: "_s + meta.referrer);
    for (const std::string& line : meta.headerLines) {
        const QString header = QString::fromStdString(line);
        const qsizetype colon = header.indexOf(u':');
        if (colon <= 0)
            continue;
        lines.append(header.left(colon).trimmed().toLower() + u": "_s +
                     header.mid(colon + 1).trimmed());
    }
    return lines;
}

PageMeta PageStore::readMeta(const QString& metaFile) {
    PageMeta meta;
    const auto lines = LineFile::read(metaFile);
    if (!lines)
        return meta;
    for (const QString& line : *lines) {
        const qsizetype colon = line.indexOf(u':');
        if (colon <= 0)
            continue;
        const QString key = line.left(colon).trimmed().toLower();
        const QString value = line.mid(colon + 1).trimmed();
        if (key == u"status")
            meta.status = value;
        else if (key == u"referrer")
            meta.referrer = value;
        else
            meta.headerLines.push_back(QString(key + u": "_s + value).toStdString());
    }
    return meta;
}

QByteArray PageStore::htmlFileBytes(QByteArrayView utf8Html) {
    if (!utf8Html.isValidUtf8())
        return LineFile::encode(LineFile::splitLines(QString::fromUtf8(utf8Html)));
    QByteArray out;
    out.reserve(utf8Html.size() + utf8Html.size() / 32 + 2);
    const char* p = utf8Html.data();
    const qsizetype n = utf8Html.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] != '\r' && p[i] != '\n')
            continue;
        out.append(p + start, i - start);
        out += "\r\n";
        if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    out.append(p + start, n - start);
    if (n > 0 && p[n - 1] != '\r' && p[n - 1] != '\n')
        out += "\r\n";
    return out;
}

bool PageStore::savePage(const QString& dataDir, const QString& url, const QString& html,
                         QString* error) {
    return savePage(dataDir, url, QByteArrayView(html.toUtf8()), error);
}

bool PageStore::savePage(const QString& dataDir, const QString& url, QByteArrayView utf8Html,
                         QString* error, const PageMeta& meta, bool replace) {
    if (!QFileInfo(dataDir).isDir() && !QDir().mkpath(dataDir) && !QFileInfo(dataDir).isDir()) {
        if (error)
            *error = QDir::toNativeSeparators(dataDir) + u": the folder could not be created"_s;
        return false;
    }
    const QString base = QDir(dataDir).filePath(storeName(url));
    return writeOnce(base + u".url"_s, LineFile::encode({url}), error) &&
           (meta.isEmpty() ||
            writeOnce(base + u".meta"_s, LineFile::encode(metaLines(meta)), error, replace)) &&
           writeOnce(base + u".html"_s, htmlFileBytes(utf8Html), error, replace);
}

} // namespace veltrane
