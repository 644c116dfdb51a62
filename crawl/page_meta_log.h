#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace veltrane {

// The records a page store keeps of its pages' answers (PageMeta as lines), in logs that are
// only ever appended to: one per writer (a scan thread of a run), in the store's sub-folder
// "meta", named "<sequence>-<process>-<n>.pagelog" with a sequence above every log already
// there. A record is the line
//     page <checksum> <store name> <length>
// then `length` bytes: the record's lines in the line format; the checksum is the CRC-16 of
// ISO 3309, in hexadecimal, of "<store name> <length>", its line break and those bytes. A page's latest record counts: the
// last one in the log of the highest sequence. A record cut short (a kill in the middle of its
// write) is not there; a damaged one is the page's latest record but says nothing, so the page
// reads as one without headers until it is stored again. Damage never hides the records after
// it: a record line that is no record, or whose checksum fails, is read past line by line.
//
// One file appended to per thread instead of a file made per page: a page store of a million
// pages has a million files fewer, and a page costs one write instead of a file's creation.
namespace PageMetaLog {

// The sub-folder of a page store that holds its logs.
QString folderOf(const QString& dataDir);

// The bytes of one record.
QByteArray record(QStringView storeName, QByteArrayView lines);

// Rewrites the store's logs into one when they hold much more than each page's latest record:
// a site that never answers "not modified" has every page stored again in every run, which
// leaves a dead record of each page per run, and a log per scan thread per run. The new log
// holds the latest record of every page (a damaged one stays damaged) under a sequence above
// the others, which are then removed; a kill at any point leaves logs that read the same. Not
// done while a writer or a reader holds the logs (of this process or another: the lock file
// "lock" in their folder), while a log cannot be read (its records would be lost), or when
// there is little to gain. False, with the reason in `error`, when the rewriting failed; the
// logs then read as before.
bool compact(const QString& dataDir, QString* error = nullptr);

// Appends records to a log of its own, made at the first record. Not shared between threads.
// While its log is open it holds the logs' folder against compact() of any process.
class Writer {
public:
    explicit Writer(QString dataDir);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Appends one record with a single write, so a reader finds it whole or cut short, never
    // mixed with another. False, with the file and the reason in `error`, when it could not.
    bool append(QStringView storeName, QByteArrayView lines, QString* error);

private:
    bool open(QString* error);

    QString dataDir_;
    int fd_ = -1;
    int lockFd_ = -1;
    qint64 size_ = 0;
};

// Finds the latest record of a page. The logs are read (their record lines only) at the first
// look-up, so a reader nobody asks costs nothing; records written after that are not seen.
// From then on it holds the logs' folder against compact() of any process, as a writer does.
// Safe to use from several threads.
class Reader {
public:
    explicit Reader(QString dataDir);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The lines of the page's latest record; nothing when the logs hold none, or the latest
    // is damaged (holds() tells which).
    std::optional<QByteArray> find(QStringView storeName) const;
    // Whether the logs hold a record of the page, whole or damaged.
    bool holds(QStringView storeName) const;
    // Why a log could not be read (its records are missing), or empty.
    QString error() const;

private:
    friend bool compact(const QString& dataDir, QString* error);
    struct Entry {
        std::uint64_t high, low; // the store name's 128 bits
        std::uint32_t log;       // index into logs_
        std::uint32_t offset;    // of the record's first line
        bool whole;              // its checksum matched when the log was read
        bool sameName(const Entry& other) const { return high == other.high && low == other.low; }
        bool operator<(const Entry& other) const {
            return high != other.high ? high < other.high : low < other.low;
        }
    };
    void load() const;
    const Entry* entryOf(QStringView storeName) const;

    QString dataDir_;
    mutable std::once_flag loaded_;
    mutable std::vector<Entry> entries_; // by key, the latest record of each
    mutable std::size_t recordsRead_ = 0; // of every page, older ones included
    mutable std::vector<QByteArray> logs_;
    mutable std::vector<int> fds_; // open logs; -1 where a log is opened per look-up
    mutable int lockFd_ = -1;      // the logs' lock, held shared from the first look-up on
    bool locking_ = true;
    mutable QString error_;
};

} // namespace PageMetaLog

} // namespace veltrane
