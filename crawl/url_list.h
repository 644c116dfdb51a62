#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace veltrane {

// A list of URLs, one per line, in the order they were added, with an index of its lines:
// "already listed" costs the same at 50 lines and at 50,000. Two lines are the same URL when
// they differ at most in the letter case of the scheme and host; the rest of a URL (path,
// query) is case-sensitive on most servers, so "/FAQ.html" and "/faq.html" are two pages.
class UrlList {
public:
    const QStringList& lines() const { return lines_; }
    qsizetype size() const { return lines_.size(); }
    bool isEmpty() const { return lines_.isEmpty(); }
    const QString& at(qsizetype i) const { return lines_.at(i); }
    // Bytes of the whole text as the list view holds it (UTF-8, one line break between lines).
    qint64 textBytes() const { return bytes_ + (lines_.isEmpty() ? 0 : lines_.size() - 1); }

    bool contains(const QString& line) const { return index_.contains(key(line)); }
    // The first line that is the same URL as `line`, or -1. Costs nothing for a URL that is
    // not listed.
    qsizetype indexOf(const QString& line) const;

    void append(const QString& line);
    void removeAt(qsizetype i);
    void replace(qsizetype i, const QString& line);
    QString takeFirst();
    void setLines(const QStringList& lines);
    void clear();

    // The form under which a line is indexed: scheme and host in lower case, the rest as is.
    static QString key(const QString& line);

private:
    void addToIndex(const QString& line);
    void removeFromIndex(const QString& line);

    QStringList lines_;
    QHash<QString, int> index_; // folded line -> how many lines fold to it
    qint64 bytes_ = 0;
};

} // namespace veltrane
