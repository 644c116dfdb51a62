#pragma once

#include <QByteArrayView>
#include <QString>

namespace veltrane {

// The page store of a project (its _DATA folder): for each crawled page, <md5>.url holding the
// URL and <md5>.html holding its HTML, both in the line format, named by the MD5 of the URL's
// UTF-8 bytes exactly as reported. A file that exists is never rewritten.
namespace PageStore {

QString storeName(const QString& url);
QString htmlFile(const QString& dataDir, const QString& url);

// Stores one page. Each file is written to a temporary name and linked into place only if no
// file of that name exists yet, so when two threads store the same URL the first complete file
// is kept and neither fails. On failure `error` names the file and the reason.
bool savePage(const QString& dataDir, const QString& url, const QString& html, QString* error);
// The same from the page's UTF-8 bytes, as the crawler has them (no detour through UTF-16).
bool savePage(const QString& dataDir, const QString& url, QByteArrayView utf8Html, QString* error);

// The bytes of the .html file for a page's UTF-8 text: lines split at CR LF, CR or LF and each
// ended with CR LF; bytes that are not UTF-8 become U+FFFD.
QByteArray htmlFileBytes(QByteArrayView utf8Html);

} // namespace PageStore

} // namespace veltrane
