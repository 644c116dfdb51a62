#include "crawl/page_store.h"

#include "crawl/posix_io.h"
#include "engine/url.h"
#include "projects/line_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

bool writeAll(int fd, const QByteArray& bytes) {
    return posix::writeAll(fd, bytes.constData(), size_t(bytes.size()));
}

// Where the kernel can make a file without a name (O_TMPFILE), the file is written nameless
// and given its name once complete: one change to the folder instead of three (a temporary
// name made, linked, removed), which is most of the cost of a store in a folder of a million
// files. A nameless file vanishes with a crash, so no reader ever sees a part. Nothing when
// the file system cannot (the caller writes under a temporary name); else whether the file
// is in place, with `errnoOut` set on failure. EEXIST: another writer's complete file is
// there.
std::optional<bool> linkNameless(const QByteArray& to, const QByteArray& bytes, int* errnoOut) {
#ifdef O_TMPFILE
    const qsizetype slash = to.lastIndexOf('/');
    const QByteArray dir = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : to.left(slash);
    const int fd = ::open(dir.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::nullopt; // no support here (EOPNOTSUPP, EISDIR); a missing folder fails below
    if (!writeAll(fd, bytes)) {
        *errnoOut = errno;
        ::close(fd);
        return false;
    }
    // linkat() with AT_EMPTY_PATH needs a privilege; the descriptor's /proc name does not.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const bool linked = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, to.constData(),
                                 AT_SYMLINK_FOLLOW) == 0;
    const int why = errno;
    ::close(fd);
    if (linked)
        return true;
    if (why == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
        return std::nullopt; // no /proc
    *errnoOut = why;
    return false;
#else
    (void)to;
    (void)bytes;
    (void)errnoOut;
    return std::nullopt;
#endif
}

// Writes a file so that a reader sees it whole or not at all: only where no file of that name
// exists (the first complete file is kept), or with `replace` over the old one (a reader sees
// the old file or the new one, never a part). `seenAbsent`: the caller has just found no such
// file, so it is not looked for again (one that appears meanwhile is still kept).
// `existed`, where given, tells whether a file of that name was there already (and kept).
bool writeOnce(const QString& path, const QByteArray& bytes, QString* error, bool replace = false,
               bool seenAbsent = false, bool* existed = nullptr) {
    const QByteArray to = QFile::encodeName(path);
    const auto kept = [existed] {
        if (existed)
            *existed = true;
        return true;
    };
    if (existed)
        *existed = false;
    if (!replace && !seenAbsent && ::access(to.constData(), F_OK) == 0)
        return kept();
    const auto fail = [&](const QString& reason) {
        if (error)
            *error = QDir::toNativeSeparators(path) + u": "_s + reason;
        return false;
    };
    const auto systemError = [](int code) { return QString::fromLocal8Bit(std::strerror(code)); };
    // Nameless first. A file to replace that is there already takes the named way below.
    int why = 0;
    if (const auto linked = linkNameless(to, bytes, &why)) {
        if (*linked)
            return true;
        if (!replace && why == EEXIST)
            return kept();
        if (!(replace && why == EEXIST))
            return fail(systemError(why));
    }
    // A name no other writer uses: this process and a count.
    static std::atomic<unsigned> counter{0};
    static const QByteArray process = QByteArray::number(::getpid());
    const QByteArray from = to + '.' + process + '.' + QByteArray::number(counter++) + ".tmp";
    const int fd = ::open(from.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(systemError(errno));
    if (!writeAll(fd, bytes)) {
        const QString reason = systemError(errno);
        ::close(fd);
        ::unlink(from.constData());
        return fail(reason);
    }
    if (::close(fd) != 0) {
        const QString reason = systemError(errno);
        ::unlink(from.constData());
        return fail(reason);
    }
    if (replace) {
        if (::rename(from.constData(), to.constData()) == 0)
            return true;
        const QString reason = systemError(errno);
        ::unlink(from.constData());
        return fail(reason);
    }
    // link() fails with EEXIST when another thread got there first: its file is complete and
    // stays. rename() would replace it.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    if (errno == EEXIST) {
        ::unlink(from.constData());
        return kept();
    }
    if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP) {
        // A file system without hard links: rename, unless the target appeared meanwhile.
        if (::access(to.constData(), F_OK) == 0) {
            ::unlink(from.constData());
            return kept();
        }
        if (::rename(from.constData(), to.constData()) == 0)
            return true;
    }
    const QString reason = systemError(errno);
    ::unlink(from.constData());
    return fail(reason);
}

// A whole file, read with one look at its size (a page read back from the store, once per page
// of a run from the cache).
std::optional<QByteArray> readWholeFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> bytes;
    struct stat info;
    if (::fstat(fd, &info) == 0) {
        QByteArray read;
        read.resize(qsizetype(info.st_size)); // not filled first: the read fills it
        if (posix::preadAll(fd, read.data(), size_t(read.size()), 0))
            bytes = std::move(read);
    }
    ::close(fd);
    return bytes;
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
        if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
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
    if (meta.facts && meta.textSize >= 0) {
        QStringList facts{u"text: "_s + QString::number(meta.textSize),
                          meta.facts->html ? u"fact-html: yes"_s : u"fact-html: no"_s};
        if (meta.facts->robotsNoindex)
            facts.append(u"fact-robots: noindex"_s);
        if (meta.facts->googlebotNoindex)
            facts.append(u"fact-googlebot: noindex"_s);
        bool kept = true;
        for (const std::string& target : meta.facts->canonicals) {
            const QString url = QString::fromStdString(target);
            // A value is read back trimmed, one per line.
            kept = kept && url.trimmed() == url && !url.contains(u'\n') && !url.contains(u'\r');
            facts.append(u"fact-canonical: "_s + url);
        }
        if (kept)
            lines += facts;
    }
    if (meta.seal)
        lines.append(u"text-seal: "_s + QString::fromStdString(meta.seal->toText()));
    return lines;
}

PageMeta PageStore::readMeta(const QString& metaFile) {
    const auto lines = LineFile::read(metaFile);
    return lines ? parseMeta(*lines) : PageMeta();
}

PageMeta PageStore::parseMeta(const QStringList& lines) {
    PageMeta meta;
    engine::PageFacts facts;
    bool factsValid = true;
    bool htmlSeen = false;
    for (const QString& line : lines) {
        const qsizetype colon = line.indexOf(u':');
        if (colon <= 0)
            continue;
        const QString key = line.left(colon).trimmed().toLower();
        const QString value = line.mid(colon + 1).trimmed();
        if (key == u"status") {
            meta.status = value;
        } else if (key == u"referrer") {
            meta.referrer = value;
        } else if (key == u"text") {
            bool ok = false;
            meta.textSize = value.toLongLong(&ok);
            if (!ok || meta.textSize < 0)
                factsValid = false;
        } else if (key == u"text-seal") {
            meta.seal = engine::StoredTextSeal::fromText(value.toStdString());
        } else if (key == u"fact-html") {
            htmlSeen = true;
            facts.html = value == u"yes";
            factsValid = factsValid && (facts.html || value == u"no");
        } else if (key == u"fact-robots") {
            facts.robotsNoindex = true;
        } else if (key == u"fact-googlebot") {
            facts.googlebotNoindex = true;
        } else if (key == u"fact-canonical") {
            // Targets are compared with crawled URLs as text: only URLs in canonical form.
            const std::string url = value.toStdString();
            factsValid = factsValid && engine::parseHttpUrl(url).has_value() &&
                         engine::canonicalUrl(url) == url;
            facts.canonicals.push_back(url);
        } else {
            meta.headerLines.push_back(QString(key + u": "_s + value).toStdString());
        }
    }
    if (htmlSeen && factsValid && meta.textSize >= 0 &&
        (facts.html || (!facts.robotsNoindex && !facts.googlebotNoindex && facts.canonicals.empty())))
        meta.facts = std::move(facts);
    else
        meta.textSize = -1;
    return meta;
}

PageStore::Reader::Reader(QString dataDir) : dataDir_(dataDir), log_(std::move(dataDir)) {}

PageMeta PageStore::Reader::meta(const QString& url) const {
    const QString name = storeName(url);
    if (const auto lines = log_.find(name))
        return parseMeta(LineFile::splitLines(QString::fromUtf8(*lines)));
    // A damaged latest record does not let what is older speak for the page.
    if (log_.holds(name))
        return {};
    return readMeta(metaFileNamed(name));
}

bool PageStore::Reader::hasMeta(const QString& url) const {
    const QString name = storeName(url);
    if (log_.find(name))
        return true;
    // A page whose latest record is damaged gets a new one when it is stored again.
    return !log_.holds(name) && ::access(QFile::encodeName(metaFileNamed(name)).constData(), F_OK) == 0;
}

QString PageStore::Reader::metaFileNamed(const QString& storeName) const {
    return QDir(dataDir_).filePath(storeName + u".meta"_s);
}

std::optional<engine::CachedAnswer> PageStore::Reader::answer(const std::string& url) const {
    const QString page = QString::fromStdString(url);
    const PageMeta meta = this->meta(page);
    if (!meta.seal)
        return std::nullopt;
    const std::optional<QByteArray> stored = readWholeFile(htmlFile(dataDir_, page));
    if (!stored)
        return std::nullopt;
    auto text = engine::unsealStoredText(std::string_view(stored->constData(), size_t(stored->size())),
                                         *meta.seal);
    if (!text)
        return std::nullopt;
    engine::CachedAnswer answer;
    bool ok = false;
    answer.status = meta.status.toLong(&ok);
    if (!ok)
        answer.status = 200;
    answer.contentType = "text/html; charset=utf-8";
    answer.body = std::move(*text);
    answer.headerLines = meta.headerLines;
    return answer;
}

PageMeta PageStore::storedMeta(const QString& dataDir, const QString& url) {
    return Reader(dataDir).meta(url);
}

std::optional<engine::CachedAnswer> PageStore::loadAnswer(const QString& dataDir,
                                                         const std::string& url) {
    return Reader(dataDir).answer(url);
}

QByteArray PageStore::htmlFileBytes(QByteArrayView utf8Html) {
    if (!utf8Html.isValidUtf8())
        return LineFile::encode(LineFile::splitLines(QString::fromUtf8(utf8Html)));
    QByteArray out;
    out.reserve(utf8Html.size() + utf8Html.size() / 32 + 2);
    const char* p = utf8Html.data();
    const qsizetype n = utf8Html.size();
    qsizetype start = 0;
    if (n > 0 && !std::memchr(p, '\r', size_t(n))) {
        // Lines ended with LF alone, as most pages have them: found a line at a time.
        for (const char* lf = p; (lf = static_cast<const char*>(std::memchr(lf, '\n', size_t(p + n - lf))));
             ++lf) {
            out.append(p + start, lf - p - start);
            out += "\r\n";
            start = lf - p + 1;
        }
        start = std::min(start, n);
    }
    for (qsizetype i = start; i < n; ++i) {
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
                         QString* error, const PageMeta& meta, bool replace,
                         SaveOutcome* outcome, bool storeMayHoldPage) {
    Writer writer(dataDir, storeMayHoldPage ? std::make_shared<Reader>(dataDir) : nullptr);
    return writer.savePage(url, utf8Html, error, meta, replace, outcome);
}

PageStore::Writer::Writer(QString dataDir, std::shared_ptr<const Reader> earlier)
    : dataDir_(dataDir), earlier_(std::move(earlier)), log_(std::move(dataDir)) {}

bool PageStore::Writer::savePage(const QString& url, QByteArrayView utf8Html, QString* error,
                                 const PageMeta& meta, bool replace, SaveOutcome* outcome) {
    // The folder is made the first time a page finds it missing, not looked at for every page.
    // The first pages of a run's threads find it missing together: whichever thread makes it,
    // every one of them tries again once it is there.
    if (store(url, utf8Html, error, meta, replace, outcome))
        return true;
    if (!QDir().mkpath(dataDir_) && !QFileInfo(dataDir_).isDir()) {
        if (error)
            *error = QDir::toNativeSeparators(dataDir_) + u": the folder could not be created"_s;
        return false;
    }
    return store(url, utf8Html, error, meta, replace, outcome);
}

bool PageStore::Writer::keepStoredPage(const QString& url, QString* error) {
    return writeOnce(QDir(dataDir_).filePath(storeName(url) + u".url"_s), LineFile::encode({url}),
                     error);
}

bool PageStore::Writer::store(const QString& url, QByteArrayView utf8Html, QString* error,
                              const PageMeta& meta, bool replace, SaveOutcome* outcome) {
    const QString name = storeName(url);
    const QString base = QDir(dataDir_).filePath(name);
    // The bytes of the .html file and the record are made only when they are written: a page
    // the store holds already (a re-run from the cache) is not converted again.
    std::optional<QByteArray> html;
    std::optional<QByteArray> metaBytes;
    const auto makeBytes = [&] {
        if (html)
            return;
        html = htmlFileBytes(utf8Html);
        PageMeta kept = meta;
        kept.textSize = html->size();
        // Text that is no UTF-8 is stored with U+FFFD in place of what the facts were read from.
        if (!utf8Html.isValidUtf8()) {
            kept.facts.reset();
            kept.seal.reset();
        }
        metaBytes = kept.isEmpty() ? QByteArray() : LineFile::encode(metaLines(kept));
    };
    const QString htmlPath = base + u".html"_s;
    const QByteArray urlBytes = LineFile::encode({url});
    bool htmlThere = false;
    if (earlier_) {
        htmlThere = ::access(QFile::encodeName(htmlPath).constData(), F_OK) == 0;
        if (!writeOnce(base + u".url"_s, urlBytes, error, false, !htmlThere))
            return false;
    } else {
        // The .url file goes in first and the .html file last, so a page whose .url file
        // was not there has no .html file either: the one look-up is the .url file's link.
        bool urlThere = false;
        if (!writeOnce(base + u".url"_s, urlBytes, error, false, true, &urlThere))
            return false;
        htmlThere = urlThere && ::access(QFile::encodeName(htmlPath).constData(), F_OK) == 0;
    }
    bool written = false;
    if (htmlThere && !replace) {
        // The stored page stays as it is; only a record it lacks (a store written before pages
        // kept one) is added.
        if (!meta.isEmpty() && !(earlier_ && earlier_->hasMeta(url))) {
            makeBytes();
            if (!metaBytes->isEmpty() && !log_.append(name, *metaBytes, error))
                return false;
        }
    } else {
        makeBytes();
        // The record goes in before the page: a record without its page (a crash between the
        // two) is one a later record replaces, or one whose text size and seal do not match.
        if (!metaBytes->isEmpty() && !log_.append(name, *metaBytes, error))
            return false;
        if (!writeOnce(htmlPath, *html, error, replace, !htmlThere))
            return false;
        written = true;
    }
    if (outcome) {
        outcome->htmlWasStored = htmlThere;
        outcome->written = written;
        // What a reader of the record gets back, without reading it.
        outcome->meta = written && metaBytes && !metaBytes->isEmpty()
                            ? parseMeta(LineFile::splitLines(QString::fromUtf8(*metaBytes)))
                            : PageMeta();
    }
    return true;
}

} // namespace veltrane
