#include "tools/update_check.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace veltrane {

int publishedVersion(const QString& versionFileText) {
    bool ok = false;
    const int number = versionFileText.trimmed().toInt(&ok, 10);
    return ok ? number : kProgramVersionNumber;
}

bool MakerSite::configured() const {
    // The placeholder host never resolves; asking for it would only send a DNS query out.
    const QString host = QUrl(base).host();
    return !host.isEmpty() && !host.endsWith(u".invalid") && host != u"invalid";
}

QString MakerSite::checkedBase() const {
    if (!configured())
        return {};
    QString b = base;
    while (b.endsWith(u'/'))
        b.chop(1);
    if (b.startsWith(u"https://"))
        return b;
#ifndef NDEBUG
    if (b.startsWith(u"http://"))
        return b; // tests point the check at a server of their own on 127.0.0.1
#endif
    return {};
}

} // namespace veltrane
