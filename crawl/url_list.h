#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace veltrane {

// A list of URLs, one per line, in the order they were added, with an index of its lines
// folded to one letter case: "already listed, ignoring letter case" costs the same at 50 lines
// and at 50,000.
class UrlList {
public:
    const QStringList& lines() const { return lines_; }
    qsizetype size() const { return lines_.size(); }
    bool isEmpty() const { return lines_.isEmpty(); }
    const QString& at(qsizetype i) const { return lines_.at(i); }
    // Bytes of the whole text as the list view holds it (UTF-8, one line break between lines).
    qint64 textBytes() const { return bytes_ + (lines_.isEmpty() ? 0 : lines_.size() - 1); }

    bool contains(const QString& line) const { return index_.contains(fold(line)); }
    // The first line equal to `line` without regard to letter case, or -1.
    qsizetype indexOf(const QString& line) const;

    void append(const QString& line);
    void removeAt(qsizetype i);
    void replace(qsizetype i, const QString& line);
    QString takeFirst();
    void setLines(const QStringList& lines);
    void clear();

    static QString fold(const QString& line) { return line.toCaseFolded(); }

private:
    void addToIndex(const QString& line);
    void removeFromIndex(const QString& line);

    QStringList lines_;
    QHash<QString, int> index_; // folded line -> how many lines fold to it
    qint64 bytes_ = 0;
};

} // namespace veltrane
