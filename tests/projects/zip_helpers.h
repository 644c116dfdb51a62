#pragma once

#include "tests/support/project_fixture.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTest>

#include <minizip/zip.h>

namespace veltrane::test {

// The names and general-purpose flags of the local file headers of a zip file.
inline QList<QPair<QString, quint16>> localHeaders(const QString& zip) {
    const QByteArray data = readFile(zip);
    QList<QPair<QString, quint16>> headers;
    for (qsizetype i = data.indexOf("PK\x03\x04"); i >= 0; i = data.indexOf("PK\x03\x04", i + 4)) {
        if (i + 30 > data.size())
            break;
        const auto u16 = [&](qsizetype at) {
            return quint16(quint8(data[at]) | (quint8(data[at + 1]) << 8));
        };
        const quint16 flags = u16(i + 6);
        const quint16 nameLength = u16(i + 26);
        headers.append({QString::fromUtf8(data.mid(i + 30, nameLength)), flags});
    }
    return headers;
}

struct Entry {
    QByteArray name;
    QByteArray data = "evil";
    quint64 declaredSize = 0; // stored as is, claiming this uncompressed size, when not 0
};

// Writes a zip of hand-made entries, then tampers with its bytes: "nul" turns "a\x01b" in the
// names into "a\0b"; "directory" breaks the second central directory header.
inline void writeZip(const QString& path, const QList<Entry>& entries, const QString& tamper = {}) {
    zipFile z = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    QVERIFY(z);
    for (const Entry& e : entries) {
        zip_fileinfo info{};
        const bool raw = e.declaredSize != 0;
        QCOMPARE(zipOpenNewFileInZip4_64(z, e.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         raw ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION, raw ? 1 : 0,
                                         -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                         3 << 8, 0, 1),
                 ZIP_OK);
        zipWriteInFileInZip(z, e.data.constData(), static_cast<unsigned>(e.data.size()));
        if (raw)
            zipCloseFileInZipRaw64(z, e.declaredSize, 0);
        else
            zipCloseFileInZip(z);
    }
    zipClose(z, nullptr);
    QByteArray bytes = readFile(path);
    if (tamper == QStringLiteral("nul"))
        bytes.replace(QByteArray("a\x01" "b"), QByteArray("a\0b", 3)); // same length
    if (tamper == QStringLiteral("directory")) {
        const qsizetype second = bytes.indexOf("PK\x01\x02", bytes.indexOf("PK\x01\x02") + 4);
        QVERIFY(second > 0);
        bytes[second + 2] = '\x09';
    }
    writeFile(path, bytes);
}

} // namespace veltrane::test

Q_DECLARE_METATYPE(veltrane::test::Entry)
