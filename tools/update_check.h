#pragma once

#include <QString>

namespace veltrane {

// This release, as shown and as compared with the published version.
inline constexpr char16_t kProgramVersionText[] = u"2022.12.11";
inline constexpr int kProgramVersionNumber = 20221211;

// The maker's web site, home of the version file, the help page and the download page.
// A name in the reserved .invalid domain until the company names its host: a domain we do not
// own must never be able to offer our users an "update".
inline constexpr char16_t kDefaultMakerSite[] = u"https://www.veltrane.invalid";
// The update check gives up quickly: it must never hold up the user.
inline constexpr int kUpdateCheckTimeoutSeconds = 5;

// The version number a version file states: its text without blanks and line breaks around,
// read as a whole number; the program's own number when it is not one (so never newer).
int publishedVersion(const QString& versionFileText);

// The three documents of the maker's site.
struct MakerSite {
    QString base = QString::fromUtf16(kDefaultMakerSite);

    // False while the base is the reserved placeholder: nothing is sent anywhere then.
    bool configured() const;
    // The base URL the update check may use: an https one, or in a debug build (tests) any
    // http one too. Empty when it may not be used or is not configured.
    QString checkedBase() const;
    QString versionUrl() const { return checkedBase() + u"/veltrane/version.txt"; }
    QString helpUrl() const { return checkedBase() + u"/veltrane/help.html"; }
    QString downloadUrl() const { return checkedBase() + u"/veltrane/download.html"; }
};

} // namespace veltrane
