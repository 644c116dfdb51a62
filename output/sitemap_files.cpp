#include "output/sitemap_files.h"

#include "output/sitemap_export.h"
#include "projects/line_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

// Bytes of one line in the line format: its UTF-8 and CR LF.
qint64 lineBytes(const QString& line) { return line.toUtf8().size() + 2; }

// Bytes of a urlset without any URL: the opening lines and the closing one.
qint64 emptyUrlsetBytes() {
    static const qint64 bytes = LineFile::encode(xmlSitemapLines({})).size();
    return bytes;
}

} // namespace

QList<qsizetype> sitemapPartCounts(const QStringList& urls, const QStringList& lastModified,
                                   const SitemapFileLimits& limits) {
    QList<qsizetype> counts;
    qsizetype count = 0;
    qint64 bytes = emptyUrlsetBytes();
    for (qsizetype i = 0; i < urls.size(); ++i) {
        const qint64 b = lineBytes(xmlSitemapUrlLine(urls[i], lastModified.value(i)));
        // A part holds at least one URL, whatever its size: the writer refuses a part that
        // cannot be made small enough.
        if (count > 0 && (count == limits.maxUrls || bytes + b > limits.maxBytes)) {
            counts.append(count);
            count = 0;
            bytes = emptyUrlsetBytes();
        }
        ++count;
        bytes += b;
    }
    if (count > 0 || counts.isEmpty())
        counts.append(count);
    return counts;
}

QString sitemapPartPath(const QString& chosenPath, int number, bool gzip) {
    const QFileInfo info(chosenPath);
    QString stem = info.fileName();
    if (stem.endsWith(u".xml"_s, Qt::CaseInsensitive))
        stem.chop(4);
    return info.dir().filePath(stem + u'-' + QString::number(number) +
                               (gzip ? u".xml.gz"_s : u".xml"_s));
}

QString siteRootOf(const QString& url) {
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || (scheme != u"http" && scheme != u"https") || u.host().isEmpty())
        return {};
    return u.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                      QUrl::RemoveUserInfo)
               .toString(QUrl::FullyEncoded) +
           u'/';
}

std::optional<QString> sitemapBaseUrl(const QString& typed, QString* error) {
    const QString text = typed.trimmed();
    const QUrl u(text, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    QString why;
    if (!u.isValid() || (scheme != u"http" && scheme != u"https") || u.host().isEmpty())
        why = u"the base URL must be an absolute http:// or https:// address"_s;
    else if (u.hasQuery() || u.hasFragment())
        why = u"the base URL names a folder: it cannot have a query (?) or fragment (#)"_s;
    if (!why.isEmpty()) {
        if (error)
            *error = why + u": \""_s + text + u'"';
        return std::nullopt;
    }
    QString base = u.toString(QUrl::FullyEncoded);
    if (!base.endsWith(u'/'))
        base += u'/';
    return base;
}

QByteArray gzipCompress(const QByteArray& data) {
    z_stream zs{};
    // 15 + 16: the largest window, with a gzip header and trailer instead of zlib's.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out;
    out.resize(qsizetype(deflateBound(&zs, uLong(data.size()))) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return rc == Z_STREAM_END ? out : QByteArray();
}

XmlSitemapResult saveXmlSitemap(const QString& chosenPath, const QStringList& urls,
                                const QStringList& lastModified,
                                const XmlSitemapOptions& options) {
    XmlSitemapResult result;
    const QList<qsizetype> counts = sitemapPartCounts(urls, lastModified, options.limits);
    const bool split = counts.size() > 1;

    // Each file is written under a temporary name and put in place only once all are written.
    std::vector<std::unique_ptr<QSaveFile>> files;
    auto stage = [&](const QString& path, const QByteArray& bytes) {
        auto file = std::make_unique<QSaveFile>(path);
        if (!file->open(QIODevice::WriteOnly) || file->write(bytes) != bytes.size()) {
            result.error = QDir::toNativeSeparators(path) + u": "_s + file->errorString();
            return false;
        }
        files.push_back(std::move(file));
        return true;
    };

    if (!split) {
        if (!stage(chosenPath, LineFile::encode(xmlSitemapLines(urls, lastModified))))
            return result;
    } else {
        QString base = options.baseUrl;
        if (base.isEmpty())
            base = siteRootOf(urls.first());
        if (base.isEmpty()) {
            result.error = u"The parts of the sitemap need a base URL to be named in the index: \""_s +
                           urls.first() + u"\" is not an http or https address."_s;
            return result;
        }
        constexpr qsizetype kMaxIndexEntries = 50000; // the protocol's limit for one index
        if (counts.size() > kMaxIndexEntries) {
            result.error = u"The sitemap would need "_s + QString::number(counts.size()) +
                           u" parts; one index may name "_s +
                           QString::number(kMaxIndexEntries) + u" at most."_s;
            return result;
        }
        QStringList locations;
        qsizetype first = 0;
        for (qsizetype p = 0; p < counts.size(); ++p) {
            const QStringList partUrls = urls.mid(first, counts[p]);
            const QStringList partDates = lastModified.mid(first, counts[p]);
            first += counts[p];
            const QByteArray xml = LineFile::encode(xmlSitemapLines(partUrls, partDates));
            const QString path = sitemapPartPath(chosenPath, int(p + 1), options.gzipParts);
            if (xml.size() > options.limits.maxBytes) {
                result.error = QDir::toNativeSeparators(path) + u": the URL \""_s +
                               partUrls.first() + u"\" alone is too long for a sitemap file."_s;
                return result;
            }
            const QByteArray bytes = options.gzipParts ? gzipCompress(xml) : xml;
            if (bytes.isEmpty()) {
                result.error = QDir::toNativeSeparators(path) + u": compression failed"_s;
                return result;
            }
            if (!stage(path, bytes))
                return result;
            locations.append(base +
                             QString::fromLatin1(QUrl::toPercentEncoding(QFileInfo(path).fileName())));
        }
        const QString indexDate = options.indexLastModified.isValid()
                                      ? options.indexLastModified.toUTC().toString(Qt::ISODate)
                                      : QString();
        const QByteArray index = LineFile::encode(xmlSitemapIndexLines(locations, indexDate));
        if (index.size() > options.limits.maxBytes) {
            result.error = QDir::toNativeSeparators(chosenPath) +
                           u": the sitemap index would be larger than a sitemap file may be."_s;
            return result;
        }
        // The index goes in place last, so that it never names a part that is not there yet.
        if (!stage(chosenPath, index))
            return result;
        std::rotate(files.begin(), files.end() - 1, files.end());
        result.parts = int(counts.size());
    }

    // Put in place: the parts first, the index (or the single file) last.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        const QString path = (*it)->fileName();
        if (!(*it)->commit()) {
            result.error = QDir::toNativeSeparators(path) + u": "_s + (*it)->errorString();
            // No half set: the parts put in place already go again, and the rest is discarded.
            for (auto done = files.rbegin(); done != it; ++done)
                QFile::remove((*done)->fileName());
            result.files.clear();
            return result;
        }
        result.files.prepend(path);
    }
    result.ok = true;
    return result;
}

} // namespace veltrane
