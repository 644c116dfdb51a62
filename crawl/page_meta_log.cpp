#include "crawl/page_meta_log.h"

#include "crawl/posix_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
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
// Held shared by every writer while its log is open, alone by compact().
const QString kLockName = u"lock"_s;
// compact() rewrites the logs once there are more than this many, or more dead records than
// live ones.
constexpr std::size_t kCompactAfterLogs = 16;

// The logs' lock file of `folder`, locked (flock) as `how` says: its descriptor, or -1 with
// errno set. A shared lock is taken on the file opened for reading, so that a lock file another
// user made can be locked too; an exclusive one for writing, which NFS asks of it (read-only
// where writing is refused).
int lockLogs(const QString& folder, int how) {
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(kLockName));
    const int mode = (how & LOCK_EX) ? O_RDWR : O_RDONLY;
    int fd = ::open(path.constData(), mode | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EACCES && mode == O_RDWR)
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int locked;
    do
        locked = ::flock(fd, how);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int code = errno;
        ::close(fd);
        errno = code;
        return -1;
    }
    return fd;
}

// Whether a lock that could not be had says only that the file system keeps no such locks:
// then compact() cannot have one either.
bool locksUnsupported(int code) { return code == EOPNOTSUPP || code == ENOLCK || code == ENOSYS; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The 128 bits of a store name (32 lower-case hexadecimal digits).
std::optional<std::pair<std::uint64_t, std::uint64_t>> keyOf(std::string_view storeName) {
    if (qsizetype(storeName.size()) != kStoreNameLength)
        return std::nullopt;
    std::uint64_t half[2] = {0, 0};
    for (qsizetype i = 0; i < kStoreNameLength; ++i) {
        const int d = hexDigit(storeName[size_t(i)]);
        if (d < 0)
            return std::nullopt;
        half[i / 16] = half[i / 16] << 4 | std::uint64_t(d);
    }
    return std::pair(half[0], half[1]);
}

// The CRC-16 of ISO 3309 (qChecksum()'s default: reflected polynomial 0x8408, start and final
// XOR 0xFFFF), eight bytes at a time: a store's logs are checked whole when first read, which at
// qChecksum()'s pace of a byte at a time (about 130 MB/s) took seconds for a million pages.
struct CrcTables {
    std::array<std::array<std::uint16_t, 256>, 8> byPosition{}; // [k]: a byte k bytes before the end
};

constexpr CrcTables makeCrcTables() {
    CrcTables tables;
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
        tables.byPosition[0][i] = std::uint16_t(crc);
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned before = tables.byPosition[k - 1][i];
            tables.byPosition[k][i] = std::uint16_t((before >> 8) ^ tables.byPosition[0][before & 0xff]);
        }
    return tables;
}

constexpr CrcTables kCrcTables = makeCrcTables();

quint16 checksumOf(QByteArrayView bytes) {
    const auto& t = kCrcTables.byPosition;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = std::size_t(bytes.size());
    unsigned crc = 0xffff;
    for (; n >= 8; n -= 8, p += 8) {
        const unsigned x = crc ^ (p[0] | unsigned(p[1]) << 8);
        crc = t[7][x & 0xff] ^ t[6][x >> 8] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
              t[1][p[6]] ^ t[0][p[7]];
    }
    for (; n > 0; --n)
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xff];
    return quint16(~crc);
}

// A record's first line, "page <checksum> <store name> <length>", without its line break. The
// checksum covers what follows it: from the store name to the record's last byte.
struct RecordLine {
    quint16 checksum = 0;
    std::string_view storeName;
    std::uint64_t length = 0;
};

std::optional<RecordLine> parseRecordLine(std::string_view line) {
    if (line.substr(0, kRecordStart.size()) != kRecordStart)
        return std::nullopt;
    line.remove_prefix(kRecordStart.size());
    RecordLine r;
    const size_t space = line.find(' ');
    if (space == 0 || space > 4 || space == std::string_view::npos)
        return std::nullopt;
    unsigned sum = 0;
    for (size_t i = 0; i < space; ++i) {
        const int d = hexDigit(line[i]);
        if (d < 0)
            return std::nullopt;
        sum = sum << 4 | unsigned(d);
    }
    r.checksum = quint16(sum);
    line.remove_prefix(space + 1);
    if (line.size() < size_t(kStoreNameLength) + 2 || line[kStoreNameLength] != ' ')
        return std::nullopt;
    r.storeName = line.substr(0, kStoreNameLength);
    if (!keyOf(r.storeName))
        return std::nullopt;
    line.remove_prefix(kStoreNameLength + 1);
    if (line.empty() || line.size() > 12)
        return std::nullopt;
    for (char c : line) {
        if (c < '0' || c > '9')
            return std::nullopt;
        r.length = r.length * 10 + std::uint64_t(c - '0');
    }
    return r;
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
    QByteArray covered;
    covered.reserve(lines.size() + 48);
    covered += storeName.toLatin1();
    covered += ' ';
    covered += QByteArray::number(lines.size());
    covered += '\n';
    covered += lines;
    return kRecordStart.data() + QByteArray::number(checksumOf(covered), 16) + ' ' + covered;
}

Writer::Writer(QString dataDir) : dataDir_(std::move(dataDir)) {}

Writer::~Writer() {
    if (fd_ >= 0)
        ::close(fd_);
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

bool Writer::open(QString* error) {
    const QString folder = folderOf(dataDir_);
    const auto fail = [&](const QString& path, int code) {
        if (error)
            *error = QDir::toNativeSeparators(path) + u": "_s +
                     QString::fromLocal8Bit(std::strerror(code));
        return false;
    };
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return fail(folder, errno ? errno : EACCES);
    // The logs are listed under the lock, and it is held while the log is open, so a rewriting
    // of them is over or not begun. Where the file system keeps no locks the log is written all
    // the same (compact() cannot have the lock either); any other failure (a lock file that
    // cannot be read, no descriptors left) fails the write rather than risk a rewriting that
    // would remove this log under it.
    if (lockFd_ < 0) {
        lockFd_ = lockLogs(folder, LOCK_SH);
        if (lockFd_ < 0 && !locksUnsupported(errno))
            return fail(QDir(folder).filePath(kLockName), errno);
    }
    const QStringList logs = logsIn(folder);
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
    if (!posix::writeAll(fd_, bytes.constData(), size_t(bytes.size()))) {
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
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

void Reader::load() const {
    const QString folder = folderOf(dataDir_);
    // Held while the reader lives, so that no rewriting removes a log it lists or opens again
    // for a look-up. Where the lock cannot be had, the logs are read all the same; where their
    // folder is not there, there are none to read (any made after this are not seen).
    if (locking_) {
        lockFd_ = lockLogs(folder, LOCK_SH);
        if (lockFd_ < 0 && errno == ENOENT)
            return;
    }
    const QStringList names = logsIn(folder);
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(QDir(folder).filePath(name));
        const auto failed = [&](int code) {
            error_ = QDir::toNativeSeparators(QFile::decodeName(path)) + u": "_s +
                     QString::fromLocal8Bit(std::strerror(code));
        };
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            failed(errno);
            continue;
        }
        struct stat st {};
        const bool statFailed = ::fstat(fd, &st) != 0;
        if (statFailed)
            failed(errno);
        if (statFailed || st.st_size <= 0) { // empty: its writer was stopped before a record
            ::close(fd);
            continue;
        }
        const size_t size = size_t(st.st_size);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            failed(errno);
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
            if (line && line->length <= bytes.size() - end - 1) {
                const size_t covered = size_t(line->storeName.data() - bytes.data());
                const size_t next = end + 1 + size_t(line->length);
                const bool whole =
                    checksumOf(QByteArrayView(bytes.data() + covered, qsizetype(next - covered))) ==
                    line->checksum;
                if (pos <= UINT32_MAX) {
                    const auto key = *keyOf(line->storeName);
                    entries_.push_back({key.first, key.second, log, std::uint32_t(pos), whole});
                }
                ++recordsRead_;
                if (whole) {
                    pos = next;
                    continue;
                }
                // Damaged, its length maybe too: the next record is looked for past its line.
            }
            // Not a whole record's line (bytes a crash left, zeros where a write was lost, a
            // record cut short by a kill, or one found damaged): on to the next line that
            // starts a record.
            size_t next = pos;
            do
                next = bytes.find(kRecordStart, next + 1);
            while (next != std::string_view::npos && bytes[next - 1] != '\n' &&
                   bytes[next - 1] != '\0');
            if (next == std::string_view::npos)
                break;
            pos = next;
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
    std::stable_sort(entries_.begin(), entries_.end());
    std::vector<Entry> latest;
    latest.reserve(entries_.size());
    for (const Entry& e : entries_) {
        if (!latest.empty() && latest.back().sameName(e))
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
    const Entry wanted{key->first, key->second, 0, 0, false};
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), wanted);
    return it != entries_.end() && it->sameName(wanted) ? &*it : nullptr;
}

bool Reader::holds(QStringView storeName) const { return entryOf(storeName) != nullptr; }

QString Reader::error() const {
    std::call_once(loaded_, [this] { load(); });
    return error_;
}

std::optional<QByteArray> Reader::find(QStringView storeName) const {
    const Entry* entry = entryOf(storeName);
    if (!entry || !entry->whole)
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
    if (line && QLatin1StringView(line->storeName.data(), kStoreNameLength) == storeName) {
        // Read again from the store name on, which the checksum covers.
        const size_t from = size_t(line->storeName.data() - head);
        QByteArray covered(qsizetype(end + 1 - from + line->length), Qt::Uninitialized);
        const size_t inHead = std::min(start.size() - from, size_t(covered.size()));
        std::memcpy(covered.data(), head + from, inHead);
        if (posix::preadAll(fd, covered.data() + inHead, size_t(covered.size()) - inHead,
                     off_t(entry->offset + from + inHead)) &&
            checksumOf(covered) == line->checksum)
            found = covered.mid(qsizetype(end + 1 - from));
    }
    if (own)
        ::close(fd);
    return found;
}

namespace {

QString storeNameOf(std::uint64_t high, std::uint64_t low) {
    return QString::fromLatin1(QByteArray::number(high, 16).rightJustified(16, '0') +
                               QByteArray::number(low, 16).rightJustified(16, '0'));
}

// A record that reads as damaged: its checksum does not match what it covers.
QByteArray damagedRecord(QStringView storeName) {
    const QByteArray covered = storeName.toLatin1() + " 0\n";
    return kRecordStart.data() + QByteArray::number(checksumOf(covered) ^ 1u, 16) + ' ' + covered;
}

} // namespace

bool compact(const QString& dataDir, QString* error) {
    const QString folder = folderOf(dataDir);
    if (!QFileInfo(folder).isDir())
        return true;
    const auto fail = [&](const QString& path, int code) {
        if (error)
            *error = QDir::toNativeSeparators(path) + u": "_s +
                     QString::fromLocal8Bit(std::strerror(code));
        return false;
    };
    const int lock = lockLogs(folder, LOCK_EX | LOCK_NB);
    if (lock < 0) {
        // A writer or reader is at work, or no one can have locks here (writers then write
        // unlocked, and may be at work).
        if (errno == EWOULDBLOCK || locksUnsupported(errno))
            return true;
        return fail(QDir(folder).filePath(kLockName), errno);
    }
    const auto unlock = qScopeGuard([lock] { ::close(lock); });
    QDir dir(folder);
    // What a rewriting killed before its end left.
    for (const QString& name : dir.entryList({u"compacting-*"_s}, QDir::Files))
        dir.remove(name);

    // Every log, empty ones too: with the lock held none is being written.
    const QStringList logs = logsIn(folder);
    if (logs.size() < 2)
        return true;
    Reader reader(dataDir);
    reader.locking_ = false; // the lock is this function's already
    std::call_once(reader.loaded_, [&reader] { reader.load(); });
    const std::size_t live = reader.entries_.size();
    if (!reader.error_.isEmpty() ||
        (logs.size() <= int(kCompactAfterLogs) && reader.recordsRead_ - live <= live))
        return true;

    // The new log, in parts of at most kLogLimit bytes, each written whole under a temporary
    // name before any is put in place.
    QStringList parts;
    int fd = -1;
    qint64 partSize = 0;
    QByteArray pending;
    // Every failure leaves the logs as they were: the parts written so far go.
    const auto abandon = [&](const QString& path, int code) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        for (const QString& part : parts)
            ::unlink(QFile::encodeName(part).constData());
        return fail(path, code);
    };
    const auto writePending = [&] {
        if (!posix::writeAll(fd, pending.constData(), size_t(pending.size())))
            return abandon(parts.back(), errno ? errno : EIO);
        pending.clear();
        return true;
    };
    const auto endPart = [&] {
        if (!writePending())
            return false;
        if (::fsync(fd) != 0)
            return abandon(parts.back(), errno);
        ::close(fd);
        fd = -1;
        return true;
    };
    // The latest records in the order of the logs, each copied as it is: its checksum was
    // found right when the logs were read, and with the lock held no log has changed since.
    std::vector<Reader::Entry> inLogOrder = reader.entries_;
    std::sort(inLogOrder.begin(), inLogOrder.end(), [](const Reader::Entry& a, const Reader::Entry& b) {
        return a.log != b.log ? a.log < b.log : a.offset < b.offset;
    });
    std::string_view mapped;
    std::uint32_t mappedLog = UINT32_MAX;
    const auto unmap = [&] {
        if (!mapped.empty())
            ::munmap(const_cast<char*>(mapped.data()), mapped.size());
        mapped = {};
    };
    const auto unmapAtEnd = qScopeGuard(unmap);
    for (const Reader::Entry& entry : inLogOrder) {
        if (entry.whole && entry.log != mappedLog) {
            unmap();
            mappedLog = entry.log;
            const int logFd = ::open(reader.logs_[entry.log].constData(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            if (logFd >= 0 && ::fstat(logFd, &st) == 0 && st.st_size > 0) {
                void* at = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, logFd, 0);
                if (at != MAP_FAILED)
                    mapped = std::string_view(static_cast<const char*>(at), size_t(st.st_size));
            }
            if (logFd >= 0)
                ::close(logFd);
        }
        QByteArrayView bytes;
        if (entry.whole && entry.offset < mapped.size()) {
            const std::string_view rest = mapped.substr(entry.offset);
            const size_t end = rest.find('\n');
            const auto line = end == std::string_view::npos ? std::nullopt
                                                            : parseRecordLine(rest.substr(0, end));
            if (line && line->length <= rest.size() - end - 1)
                bytes = QByteArrayView(rest.data(), qsizetype(end + 1 + line->length));
        }
        if (entry.whole && bytes.isNull()) // a log that can no longer be read as it was
            return abandon(QFile::decodeName(reader.logs_[entry.log]), EIO);
        const QByteArray damaged = entry.whole ? QByteArray()
                                               : damagedRecord(storeNameOf(entry.high, entry.low));
        if (!entry.whole)
            bytes = damaged;
        if (fd >= 0 && partSize + bytes.size() > kLogLimit && !endPart())
            return false;
        if (fd < 0) {
            parts.append(dir.filePath(u"compacting-%1-%2"_s.arg(::getpid()).arg(parts.size())));
            fd = ::open(QFile::encodeName(parts.back()).constData(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0)
                return abandon(parts.back(), errno);
            partSize = 0;
        }
        pending += bytes;
        partSize += bytes.size();
        if (pending.size() >= (qsizetype(1) << 20) && !writePending())
            return false;
    }
    if (fd >= 0 && !endPart())
        return false;
    // In place under a sequence above every log: from then on the parts speak for every page,
    // and the older logs, until they are gone, say nothing the parts do not.
    const quint64 sequence = *sequenceOf(logs.last()) + 1;
    for (qsizetype k = 0; k < parts.size(); ++k) {
        const QString log = dir.filePath(
            u"%1-%2-%3"_s.arg(sequence, 8, 10, QChar(u'0')).arg(::getpid()).arg(k) + kSuffix);
        if (::rename(QFile::encodeName(parts[k]).constData(), QFile::encodeName(log).constData()) != 0) {
            // The parts already in place hold the latest records of their pages, and the older
            // logs stay: the store reads as before.
            const int why = errno;
            for (qsizetype rest = k; rest < parts.size(); ++rest)
                ::unlink(QFile::encodeName(parts[rest]).constData());
            return fail(log, why);
        }
    }
    if (const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    for (const QString& name : logs)
        dir.remove(name);
    return true;
}

} // namespace veltrane::PageMetaLog
