/*
 * Keeps the list of lines and a count per folded key in step, together with a running UTF-8 byte
 * total. Every change to lines_ goes through addToIndex or removeFromIndex, so contains, indexOf
 * and textBytes stay right after any append, removal, replacement or reset.
 */
#include "crawl/url_list.h"

namespace veltrane {

QString UrlList::key(const QString& line) {
    const qsizetype scheme = line.indexOf(u"://");
    if (scheme <= 0)
        return line;
    qsizetype end = scheme + 3;
    while (end < line.size() && line[end] != u'/' && line[end] != u'?' && line[end] != u'#')
        ++end;
    // The scan stops at the first upper-case character. Only then is a folded copy built.
    bool lower = true;
    for (qsizetype i = 0; i < end && lower; ++i)
        lower = !line[i].isUpper();
    if (lower)
        return line; // the usual case: no copy
    return line.left(end).toLower() + QStringView(line).mid(end);
}

// The index counts lines rather than flagging them, so two lines that fold alike can both be
// listed.
void UrlList::addToIndex(const QString& line) {
    ++index_[key(line)];
    bytes_ += line.toUtf8().size();
}

void UrlList::removeFromIndex(const QString& line) {
    auto it = index_.find(key(line));
    // The key is dropped only when its last line goes. The byte total loses exactly what
    // addToIndex added for that line.
    if (it != index_.end() && --it.value() == 0)
        index_.erase(it);
    bytes_ -= line.toUtf8().size();
}

qsizetype UrlList::indexOf(const QString& line) const {
    if (!contains(line))
        return -1;
    const QString wanted = key(line);
    // Only a listed URL is looked for; a line of another length cannot be it.
    for (qsizetype i = 0; i < lines_.size(); ++i)
        if (lines_[i].size() == line.size() && key(lines_[i]) == wanted)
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

// The list must not be empty.
QString UrlList::takeFirst() {
    QString line = lines_.first();
    removeAt(0);
    return line;
}

void UrlList::setLines(const QStringList& lines) {
    // The list is reset first, so counts and bytes start again from zero, and duplicates in
    // `lines` are each counted.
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
