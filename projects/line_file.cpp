#include "projects/line_file.h"

#include <QFile>
#include <QSaveFile>

namespace veltrane {

QStringList LineFile::splitLines(QStringView text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start).toString());
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.mid(start).toString());
    return lines;
}

QByteArray LineFile::encode(const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toUtf8();
        bytes += "\r\n";
    }
    return bytes;
}

std::optional<QStringList> LineFile::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    // Split at the bytes of CR and LF and decode line by line: the same lines as decoding the
    // whole text first (no UTF-8 sequence holds those bytes), without a UTF-16 copy of a list
    // of a million URLs.
    QByteArrayView text(bytes);
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    QStringList lines;
    const char* p = text.data();
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] != '\r' && p[i] != '\n')
            continue;
        lines.append(QString::fromUtf8(p + start, i - start));
        if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(QString::fromUtf8(p + start, n - start));
    return lines;
}

bool LineFile::write(const QString& path, const QStringList& lines, QString* errorText) {
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        // Written a block at a time: a list of a million lines is not held twice.
        constexpr qsizetype kBlock = 1 << 20;
        QByteArray block;
        block.reserve(kBlock + 4096);
        bool ok = true;
        for (qsizetype i = 0; i < lines.size() && ok; ++i) {
            block += lines[i].toUtf8();
            block += "\r\n";
            if (block.size() >= kBlock || i + 1 == lines.size()) {
                ok = file.write(block) == block.size();
                block.resize(0); // keeps its capacity
            }
        }
        if (ok && file.commit())
            return true;
    }
    if (errorText)
        *errorText = file.errorString();
    file.cancelWriting();
    return false;
}

std::optional<QString> LineFile::readValue(const QString& path) {
    auto lines = read(path);
    if (!lines)
        return std::nullopt;
    return lines->isEmpty() ? QString() : lines->first();
}

QString trimControl(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

} // namespace veltrane
