#pragma once

#include "crawl/page_meta_log.h"
#include "engine/disk_cache.h"
#include "engine/html_links.h"
#include "engine/stored_text.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>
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
// URL and <md5>.html holding its HTML, both in the line format, named by the MD5 of the URL's
// UTF-8 bytes exactly as reported. What the answer said besides the body (PageMeta) is kept
// in the store's meta logs (PageMetaLog); stores of earlier versions kept it in a file
// <md5>.meta beside the page ("key: value" lines: status, referrer, then the header lines with
// their names in lower case), which is still read. A file that exists is rewritten only for a
// new answer of the server to a page the disk cache held. Pages stored before answers were
// kept have neither: such a page reads as one without headers.
namespace PageStore {

QString storeName(const QString& url);
QString htmlFile(const QString& dataDir, const QString& url);
// <md5>.meta: where an earlier version kept the page's PageMeta.
QString metaFile(const QString& dataDir, const QString& url);
// <md5>.rendered.html: the page as the JavaScript renderer built it, when it did. The
// post-processor reads it in place of the served HTML.
QString renderedHtmlFile(const QString& dataDir, const QString& url);

// Stores (replaces) the rendered HTML of a page; with an empty text, removes one an earlier run
// left, so that only this run's rendering counts. (A page whose .html file was stored just now
// has none to remove: a rendering is stored only after its page.)
bool saveRenderedPage(const QString& dataDir, const QString& url, QByteArrayView utf8Html,
                      QString* error);

// The lines of a PageMeta, as a record of the meta logs or a .meta file holds them. Facts come
// after the header lines as "text: N" (the size of the .html file they describe),
// "fact-html: yes" or "no", "fact-robots: noindex", "fact-googlebot: noindex" and one
// "fact-canonical: URL" per target; a reader that knows none of them takes them for header
// lines that no rule reads. Facts that are incomplete or hold no canonical URL are dropped.
QStringList metaLines(const PageMeta& meta);
PageMeta parseMeta(const QStringList& lines);
// A .meta file of an earlier version's store; empty when it is missing or unreadable.
PageMeta readMeta(const QString& metaFile);

// Reads what a store keeps of its pages' answers, for many pages (its meta logs are read once,
// at the first look-up; records written after that are not seen). Safe to use from several
// threads.
class Reader {
public:
    explicit Reader(QString dataDir);

    const QString& dataDir() const { return dataDir_; }
    // The page's latest record, else its .meta file; empty when neither is kept or readable.
    PageMeta meta(const QString& url) const;
    // Whether a whole record or a .meta file of the page is kept.
    bool hasMeta(const QString& url) const;
    // Why a meta log could not be read, or empty: its pages then read as pages without
    // headers.
    QString error() const { return log_.error(); }
    // A page kept with a seal, as the disk cache would give it: its status, header lines and
    // text (content type UTF-8 HTML). Nothing when the page has no seal or its .html file is
    // not the sealed text (a crash between writing the two, a later change).
    std::optional<engine::CachedAnswer> answer(const std::string& url) const;

private:
    QString metaFileNamed(const QString& storeName) const; // an earlier version's .meta file

    QString dataDir_;
    PageMetaLog::Reader log_;
};

// The meta of one page (a Reader for a single look-up).
PageMeta storedMeta(const QString& dataDir, const QString& url);

struct SaveOutcome {
    bool htmlWasStored = false; // the page's .html file was there before (an earlier run's)
    bool written = false;       // the page's files are this call's (new, or replaced)
    PageMeta meta;              // where written: the record as a Reader gives it back
};

// Stores pages, for one thread: it appends to a meta log of its own.
class Writer {
public:
    // `earlier`: what the store held before this run, shared by the run's writers; none when
    // the store is new in this run, so a page is most likely not in it: its files are then not
    // looked for before they are written (what is there is still found and kept, as ever, only
    // at a higher cost).
    Writer(QString dataDir, std::shared_ptr<const Reader> earlier);

    // Stores one page from its UTF-8 bytes, as the crawler has them. Each file is written
    // nameless or under a temporary name and linked into place only if no file of that name
    // exists yet, so when two threads store the same URL the first complete file is kept and
    // neither fails. With `meta`, its record is written before the .html file, so a stored
    // page has it. `replace` puts a new answer of the server in place of the stored one (a
    // page that changed since the run that stored it). On failure `error` names the file and
    // the reason.
    bool savePage(const QString& url, QByteArrayView utf8Html, QString* error,
                  const PageMeta& meta = {}, bool replace = false,
                  SaveOutcome* outcome = nullptr);

    // A page just read back whole from the store (Reader::answer()): its .html file and record
    // are there as they are; only a missing .url file is written.
    bool keepStoredPage(const QString& url, QString* error);

private:
    bool store(const QString& url, QByteArrayView utf8Html, QString* error, const PageMeta& meta,
               bool replace, SaveOutcome* outcome);

    QString dataDir_;
    std::shared_ptr<const Reader> earlier_;
    PageMetaLog::Writer log_;
};

// One page stored with a writer of its own (tests, tools).
bool savePage(const QString& dataDir, const QString& url, const QString& html, QString* error);
bool savePage(const QString& dataDir, const QString& url, QByteArrayView utf8Html, QString* error,
              const PageMeta& meta = {}, bool replace = false, SaveOutcome* outcome = nullptr,
              bool storeMayHoldPage = true);

// Reader::answer() for a single page.
std::optional<engine::CachedAnswer> loadAnswer(const QString& dataDir, const std::string& url);

// The bytes of the .html file for a page's UTF-8 text: lines split at CR LF, CR or LF and each
// ended with CR LF; bytes that are not UTF-8 become U+FFFD.
QByteArray htmlFileBytes(QByteArrayView utf8Html);

} // namespace PageStore

} // namespace veltrane
