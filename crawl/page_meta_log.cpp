#include "crawl/page_meta_log.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace veltrane::PageMetaLog {

namespace {

constexpr std::string_view kRecordStart = "page ";
constexpr qsizetype kStoreNameLength = 32;
// A log is not written past this size, so a record's offset always fits the index. A log of
// a million pages is about 150 MB.
constexpr qint64 kLogLimit = qint64(1) << 30;
// At most this many logs are kept open by a reader; the rest are opened for each look-up.
constexpr std::size_t kOpenLogs = 64;

const QString kSuffix = u".pagelog"_s;

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The key of a store name (32 lower-case hexadecimal digits): its first 16 digits.
std::optional<std::uint64_t> keyOf(std::string_view storeName) {
    if (qsizetype(storeName.size()) != kStoreNameLength)
        return std::nullopt;
    std::uint64_t key = 0;
    for (qsizetype i = 0; i < kStoreNameLength; ++i) {
        const int d = hexDigit(storeName[size_t(i)]);
        if (d < 0)
            return std::nullopt;
        if (i < 16)
            key = key << 4 | std::uint64_t(d);
    }
    return key;
}

quint16 checksumOf(QByteArrayView bytes) { return qChecksum(bytes, Qt::ChecksumIso3309); }

// A record's first line, "page <store name> <length> <checksum>", without its line break.
struct RecordLine {
    std::string_view storeName;
    std::uint64_t length = 0;
    quint16 checksum = 0;
};

std::optional<RecordLine> parseRecordLine(std::string_view line) {
    if (line.substr(0, kRecordStart.size()) != kRecordStart)
        return std::nullopt;
    line.remove_prefix(kRecordStart.size());
    RecordLine r;
    if (line.size() < size_t(kStoreNameLength) + 1 || line[kStoreNameLength] != ' ')
        return std::nullopt;
    r.storeName = line.substr(0, kStoreNameLength);
    for (char c : r.storeName)
        if (hexDigit(c) < 0)
            return std::nullopt;
    line.remove_prefix(kStoreNameLength + 1);
    const size_t space = line.find(' ');
    if (space == 0 || space == std::string_view::npos || space > 12)
        return std::nullopt;
    for (size_t i = 0; i < space; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return std::nullopt;
        r.length = r.length * 10 + std::uint64_t(line[i] - '0');
    }
    line.remove_prefix(space + 1);
    if (line.empty() || line.size() > 4)
        return std::nullopt;
    unsigned sum = 0;
    for (char c : line) {
        const int d = hexDigit(c);
        if (d < 0)
            return std::nullopt;
        sum = sum << 4 | unsigned(d);
    }
    r.checksum = quint16(sum);
    return r;
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool preadAll(int fd, char* data, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

// The sequence a log's name starts with; nothing for a name that is no log's.
std::optional<quint64> sequenceOf(const QString& name) {
    if (!name.endsWith(kSuffix))
        return std::nullopt;
    const qsizetype dash = name.indexOf(u'-');
    bool ok = false;
    const quint64 sequence = name.left(dash).toULongLong(&ok);
    return ok && dash > 0 ? std::optional(sequence) : std::nullopt;
}

// The logs of a folder, oldest first.
QStringList logsIn(const QString& folder) {
    QStringList names = QDir(folder).entryList({u"*"_s + kSuffix}, QDir::Files, QDir::Name);
    names.removeIf([](const QString& n) { return !sequenceOf(n); });
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return *sequenceOf(a) < *sequenceOf(b);
    });
    return names;
}

} // namespace

QString folderOf(const QString& dataDir) { return QDir(dataDir).filePath(u"meta"_s); }

QByteArray record(QStringView storeName, QByteArrayView lines) {
    QByteArray out;
    out.reserve(lines.size() + 64);
    out += kRecordStart.data();
    out += storeName.toLatin1();
    out += ' ';
    out += QByteArray::number(lines.size());
    out += ' ';
    out += QByteArray::number(checksumOf(lines), 16);
    out += '\n';
    out += lines;
    return out;
}

Writer::Writer(QString dataDir) : dataDir_(std::move(dataDir)) {}

Writer::~Writer() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool Writer::open(QString* error) {
    const QString folder = folderOf(dataDir_);
    const auto fail = [&](const QString& path, int code) {
        if (error)
            *error = QDir::toNativeSeparators(path) + u": "_s +
                     QString::fromLocal8Bit(std::strerror(code));
        return false;
    };
    QStringList logs = logsIn(folder);
    if (logs.isEmpty() && !QDir().mkpath(folder))
        return fail(folder, errno ? errno : EACCES);
    // Above every log there: a reader takes this log's records over theirs.
    const quint64 sequence = logs.isEmpty() ? 1 : *sequenceOf(logs.last()) + 1;
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = u"%1-%2-%3"_s.arg(sequence, 8, 10, QChar(u'0'))
                                 .arg(::getpid())
                                 .arg(counter++) + kSuffix;
        const QString path = QDir(folder).filePath(name);
        fd_ = ::open(QFile::encodeName(path).constData(),
                     O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            size_ = 0;
            return true;
        }
        if (errno != EEXIST)
            return fail(path, errno);
    }
    return fail(folder, EEXIST);
}

bool Writer::append(QStringView storeName, QByteArrayView lines, QString* error) {
    if (fd_ >= 0 && size_ >= kLogLimit) {
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0 && !open(error))
        return false;
    const QByteArray bytes = record(storeName, lines);
    if (!writeAll(fd_, bytes.constData(), size_t(bytes.size()))) {
        const int code = errno;
        // What was written of the record reads as cut short; the next record goes to a new log.
        ::close(fd_);
        fd_ = -1;
        if (error)
            *error = QDir::toNativeSeparators(folderOf(dataDir_)) + u": "_s +
                     QString::fromLocal8Bit(std::strerror(code ? code : ENOSPC));
        return false;
    }
    size_ += bytes.size();
    return true;
}

Reader::Reader(QString dataDir) : dataDir_(std::move(dataDir)) {}

Reader::~Reader() {
    for (int fd : fds_)
        if (fd >= 0)
            ::close(fd);
}

void Reader::load() const {
    const QString folder = folderOf(dataDir_);
    const QStringList names = logsIn(folder);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(QDir(folder).filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
            ::close(fd);
            continue;
        }
        const size_t size = size_t(st.st_size);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            ::close(fd);
            continue;
        }
        const auto log = std::uint32_t(logs_.size());
        const std::string_view bytes(static_cast<const char*>(mapped), size);
        size_t pos = 0;
        while (pos < bytes.size()) {
            const size_t end = bytes.find('\n', pos);
            const std::optional<RecordLine> line =
                end == std::string_view::npos || end - pos > 128
                    ? std::nullopt
                    : parseRecordLine(bytes.substr(pos, end - pos));
            if (!line) {
                // Not a record's line (bytes a crash left, zeros where a write was lost): on
                // to the next line that starts a record.
                size_t next = pos;
                do
                    next = bytes.find(kRecordStart, next + 1);
                while (next != std::string_view::npos && bytes[next - 1] != '\n' &&
                       bytes[next - 1] != '\0');
                if (next == std::string_view::npos)
                    break;
                pos = next;
                continue;
            }
            if (line->length > bytes.size() - end - 1)
                break; // cut short: the last record of a log whose writer was killed
            if (pos <= UINT32_MAX)
                entries_.push_back({*keyOf(line->storeName), log, std::uint32_t(pos)});
            pos = end + 1 + size_t(line->length);
        }
        ::munmap(mapped, size);
        logs_.push_back(path);
        if (fds_.size() < kOpenLogs) {
            fds_.push_back(fd);
        } else {
            ::close(fd);
            fds_.push_back(-1);
        }
    }
    // The latest record of each page: records were added oldest first, and a stable sort keeps
    // that order among a page's records.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::vector<Entry> latest;
    latest.reserve(entries_.size());
    for (const Entry& e : entries_) {
        if (!latest.empty() && latest.back().key == e.key)
            latest.back() = e;
        else
            latest.push_back(e);
    }
    latest.shrink_to_fit();
    entries_ = std::move(latest);
}

const Reader::Entry* Reader::entryOf(QStringView storeName) const {
    std::call_once(loaded_, [this] { load(); });
    const QByteArray name = storeName.toLatin1();
    const auto key = keyOf(std::string_view(name.constData(), size_t(name.size())));
    if (!key)
        return nullptr;
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), *key,
                                     [](const Entry& e, std::uint64_t k) { return e.key < k; });
    return it != entries_.end() && it->key == *key ? &*it : nullptr;
}

bool Reader::holds(QStringView storeName) const { return entryOf(storeName) != nullptr; }

std::optional<QByteArray> Reader::find(QStringView storeName) const {
    const Entry* entry = entryOf(storeName);
    if (!entry)
        return std::nullopt;
    int fd = fds_[entry->log];
    const bool own = fd < 0;
    if (own && (fd = ::open(logs_[entry->log].constData(), O_RDONLY | O_CLOEXEC)) < 0)
        return std::nullopt;
    std::optional<QByteArray> found;
    // Most records fit the first read with their line.
    char head[1024];
    const ssize_t n = ::pread(fd, head, sizeof head, off_t(entry->offset));
    const std::string_view start(head, n > 0 ? size_t(n) : 0);
    const size_t end = start.find('\n');
    const auto line = end == std::string_view::npos ? std::nullopt
                                                    : parseRecordLine(start.substr(0, end));
    // Another page whose name starts alike is not this page.
    if (line && QLatin1StringView(line->storeName.data(), kStoreNameLength) == storeName) {
        QByteArray lines(qsizetype(line->length), Qt::Uninitialized);
        const size_t inHead = std::min(start.size() - end - 1, size_t(line->length));
        std::memcpy(lines.data(), head + end + 1, inHead);
        if (preadAll(fd, lines.data() + inHead, size_t(line->length) - inHead,
                     off_t(entry->offset + end + 1 + inHead)) &&
            checksumOf(lines) == line->checksum)
            found = std::move(lines);
    }
    if (own)
        ::close(fd);
    return found;
}

} // namespace veltrane::PageMetaLog
