#pragma once

#include "engine/disk_cache.h"
#include "engine/html_links.h"
#include "engine/stored_text.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace veltrane {

// What the answer of a page said besides its body, kept beside it.
struct PageMeta {
    QString status;          // "200"
    QString referrer;        // the page whose link led to it; empty for a start page
    // "Last-Modified: ...", "X-Robots-Tag: ...", "Link: ...", as the engine keeps and reads them.
    std::vector<std::string> headerLines;
    // What post-processing needs of the page, read while its links were found; absent in
    // stores written before they were kept, and for text that is not stored as it was read.
    std::optional<engine::PageFacts> facts;
    // The size of the .html file the facts were read from ("text: N"); savePage() sets it.
    qint64 textSize = -1;
    // How the page's text comes back from its .html file ("text-seal: ..."), where the page
    // store is the disk cache's copy of the page; see loadAnswer().
    std::optional<engine::StoredTextSeal> seal;

    bool isEmpty() const {
        return status.isEmpty() && referrer.isEmpty() && headerLines.empty() && !facts && !seal;
    }
};

// The page store of a project (its _DATA folder): for each crawled page, <md5>.url holding the
// URL, <md5>.meta holding its PageMeta as "key: value" lines (status, referrer, then the
// header lines with their names in lower case) and <md5>.html holding its HTML, all in the
// line format, named by the MD5 of the URL's UTF-8 bytes exactly as reported. A file that
// exists is rewritten only for a new answer of the server to a page the disk cache held. Stores written before pages kept their facts have no .meta files:
// such a page reads as one without headers.
namespace PageStore {

QString storeName(const QString& url);
QString htmlFile(const QString& dataDir, const QString& url);
QString metaFile(const QString& dataDir, const QString& url);
// <md5>.rendered.html: the page as the JavaScript renderer built it, when it did. The
// post-processor reads it in place of the served HTML.
QString renderedHtmlFile(const QString& dataDir, const QString& url);

// Stores (replaces) the rendered HTML of a page; with an empty text, removes one an earlier run
// left, so that only this run's rendering counts. (A page whose .html file was stored just now
// has none to remove: a rendering is stored only after its page.)
bool saveRenderedPage(const QString& dataDir, const QString& url, QByteArrayView utf8Html,
                      QString* error);

// The facts kept of a page; empty when its .meta file is missing or unreadable. Facts come
// after the header lines as "text: N" (the size of the .html file they describe),
// "fact-html: yes" or "no", "fact-robots: noindex", "fact-googlebot: noindex" and one
// "fact-canonical: URL" per target; a reader that knows none of them takes them for header
// lines that no rule reads. Facts that are incomplete or hold no canonical URL are dropped.
PageMeta readMeta(const QString& metaFile);
// The same from the lines of a .meta file.
PageMeta parseMeta(const QStringList& lines);
QStringList metaLines(const PageMeta& meta);

// Stores one page. Each file is written to a temporary name and linked into place only if no
// file of that name exists yet, so when two threads store the same URL the first complete file
// is kept and neither fails. On failure `error` names the file and the reason.
bool savePage(const QString& dataDir, const QString& url, const QString& html, QString* error);
// The same from the page's UTF-8 bytes, as the crawler has them (no detour through UTF-16).
// With `meta`, its .meta file is written before the .html file, so a stored page has it.
// `replace` puts a new answer of the server in place of the stored one (a page that changed
// since the run that stored it).
struct SaveOutcome {
    bool htmlWasStored = false; // the page's .html file was there before (an earlier run's)
    bool written = false;       // the page's files are this call's (new, or replaced)
    PageMeta meta;              // where written: the .meta file as readMeta() gives it back
};
// `storeMayHoldPage` false: the store is new in this run, so the page is most likely not in
// it; its files are then not looked for before they are written (what is there is still found
// and kept, as ever, only at a higher cost).
bool savePage(const QString& dataDir, const QString& url, QByteArrayView utf8Html, QString* error,
              const PageMeta& meta = {}, bool replace = false, SaveOutcome* outcome = nullptr,
              bool storeMayHoldPage = true);

// A page kept with a seal, as the disk cache would give it: its status, header lines and text
// (content type UTF-8 HTML). Nothing when the page has no seal or its .html file is not the
// sealed text (a crash between writing the two, a later change).
std::optional<engine::CachedAnswer> loadAnswer(const QString& dataDir, const std::string& url);

// The bytes of the .html file for a page's UTF-8 text: lines split at CR LF, CR or LF and each
// ended with CR LF; bytes that are not UTF-8 become U+FFFD.
QByteArray htmlFileBytes(QByteArrayView utf8Html);

} // namespace PageStore

} // namespace veltrane
