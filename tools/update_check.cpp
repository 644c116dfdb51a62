#include "tools/update_check.h"

using namespace Qt::StringLiterals;

namespace veltrane {

int publishedVersion(const QString& versionFileText) {
    bool ok = false;
    const int number = versionFileText.trimmed().toInt(&ok, 10);
    return ok ? number : kProgramVersionNumber;
}

QString MakerSite::checkedBase() const {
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
