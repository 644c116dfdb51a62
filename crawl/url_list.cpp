#include "crawl/url_list.h"

namespace veltrane {

void UrlList::addToIndex(const QString& line) {
    ++index_[fold(line)];
    bytes_ += line.toUtf8().size();
}

void UrlList::removeFromIndex(const QString& line) {
    const QString key = fold(line);
    auto it = index_.find(key);
    if (it != index_.end() && --it.value() == 0)
        index_.erase(it);
    bytes_ -= line.toUtf8().size();
}

qsizetype UrlList::indexOf(const QString& line) const {
    if (!contains(line))
        return -1;
    const QString key = fold(line);
    for (qsizetype i = 0; i < lines_.size(); ++i)
        if (fold(lines_[i]) == key)
            return i;
    return -1;
}

void UrlList::append(const QString& line) {
    lines_.append(line);
    addToIndex(line);
}

void UrlList::removeAt(qsizetype i) {
    removeFromIndex(lines_[i]);
    lines_.removeAt(i);
}

void UrlList::replace(qsizetype i, const QString& line) {
    removeFromIndex(lines_[i]);
    lines_[i] = line;
    addToIndex(line);
}

QString UrlList::takeFirst() {
    QString line = lines_.first();
    removeAt(0);
    return line;
}

void UrlList::setLines(const QStringList& lines) {
    clear();
    lines_.reserve(lines.size());
    for (const QString& line : lines)
        append(line);
}

void UrlList::clear() {
    lines_.clear();
    index_.clear();
    bytes_ = 0;
}

} // namespace veltrane
