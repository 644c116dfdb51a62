#include "projects/project_store.h"

#include "projects/line_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

const QString kSettings = u"_SETTINGS"_s;

std::optional<int> readInteger(const QString& path) {
    const auto value = LineFile::readValue(path);
    if (!value)
        return std::nullopt;
    bool ok = false;
    const int n = value->trimmed().toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

bool writeFiles(const QString& dir, const QList<std::pair<QString, QStringList>>& files,
                QString* error) {
    for (const auto& [name, lines] : files) {
        QString why;
        if (!LineFile::write(QDir(dir).filePath(name), lines, &why)) {
            if (error)
                *error = QDir::toNativeSeparators(QDir(dir).filePath(name)) + u": "_s + why;
            return false;
        }
    }
    return true;
}

QList<std::pair<QString, QStringList>> editableFiles(const ProjectOptions& o) {
    return {{u"startPages.txt"_s, o.startPages},
            {u"excludePatterns.txt"_s, o.excludePatterns},
            {u"mustFollowPatterns.txt"_s, o.mustFollowPatterns},
            {u"threads.txt"_s, {QString::number(o.threads)}},
            {u"delay.txt"_s, {QString::number(o.delayMs)}},
            {u"userAgent.txt"_s, {o.userAgent}}};
}

const QString kPageLimitFile = u"pageLimit.txt"_s;
const QString kHonourCrawlDelayFile = u"honourCrawlDelay.txt"_s;
const QString kRevalidateFile = u"revalidate.txt"_s;
const QString kRenderJavaScriptFile = u"renderJavaScript.txt"_s;
const QString kRenderTimeoutFile = u"renderTimeout.txt"_s;

// The later options: a file is written when the value is not the default or the file is there
// already (so going back to the default is saved too).
QList<std::pair<QString, QStringList>> laterFiles(const ProjectOptions& o, const QString& dir) {
    const ProjectOptions defaults;
    QList<std::pair<QString, QStringList>> files;
    auto add = [&](const QString& name, bool differs, const QString& value) {
        if (differs || QFileInfo::exists(QDir(dir).filePath(name)))
            files.append({name, {value}});
    };
    add(kPageLimitFile, o.pageLimit != defaults.pageLimit, QString::number(o.pageLimit));
    add(kHonourCrawlDelayFile, o.honourCrawlDelay != defaults.honourCrawlDelay,
        o.honourCrawlDelay ? u"1"_s : u"0"_s);
    add(kRevalidateFile, o.revalidate != defaults.revalidate, o.revalidate ? u"1"_s : u"0"_s);
    add(kRenderJavaScriptFile, o.renderJavaScript != defaults.renderJavaScript,
        o.renderJavaScript ? u"1"_s : u"0"_s);
    add(kRenderTimeoutFile, o.renderTimeoutSeconds != defaults.renderTimeoutSeconds,
        QString::number(o.renderTimeoutSeconds));
    return files;
}

// "1" (or "-1", as settings.txt writes true) and "0"; anything else is no flag.
std::optional<bool> readFlag(const QString& path) {
    const auto value = LineFile::readValue(path);
    if (!value)
        return std::nullopt;
    const QString v = value->trimmed();
    if (v == u"1" || v == u"-1")
        return true;
    if (v == u"0")
        return false;
    return std::nullopt;
}

} // namespace

QString siteFolderName(const QString& site) {
    return QString::fromLatin1(
        QCryptographicHash::hash(trimControl(site).toUtf8(), QCryptographicHash::Md5).toHex());
}

QString projectFolderPath(const QString& rootDataFolder, const QString& site) {
    return rootDataFolder + QDir::separator() + siteFolderName(site);
}

bool removeFolderRecursively(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (info.isSymLink() || !info.isDir())
        return QFile::remove(path); // a link is removed, never followed
    QDir dir(path);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (!removeFolderRecursively(entry.filePath()))
            return false;
    }
    return QDir().rmdir(path);
}

bool ProjectFolder::exists() const { return !path_.isEmpty() && QFileInfo(path_).isDir(); }
QString ProjectFolder::settingsDir() const { return QDir(path_).filePath(kSettings); }
QString ProjectFolder::cacheDir() const { return QDir(path_).filePath(u"_CACHE"_s); }
QString ProjectFolder::dataDir() const { return QDir(path_).filePath(u"_DATA"_s); }
QString ProjectFolder::lastRunDir() const { return QDir(path_).filePath(u"_LASTRUN"_s); }
QString ProjectFolder::settingsFile(const QString& name) const {
    return QDir(settingsDir()).filePath(name);
}

CacheState ProjectFolder::cacheState() const {
    const bool cache = QFileInfo(cacheDir()).isDir();
    const bool data = QFileInfo(dataDir()).isDir();
    if (cache && data)
        return CacheState::Usable;
    return (cache || data) ? CacheState::Unusable : CacheState::None;
}

ProjectOptions ProjectFolder::readOptions(const ProjectOptions& defaults,
                                          QStringList* missing) const {
    ProjectOptions o = defaults;
    auto note = [&](const QString& name) {
        if (missing)
            missing->append(name);
    };
    if (auto v = LineFile::readValue(settingsFile(u"userAgent.txt"_s)))
        o.userAgent = *v;
    else
        note(u"userAgent.txt"_s);
    if (auto n = readInteger(settingsFile(u"threads.txt"_s)))
        o.threads = *n;
    else
        note(u"threads.txt"_s);
    if (auto n = readInteger(settingsFile(u"delay.txt"_s)))
        o.delayMs = *n;
    else
        note(u"delay.txt"_s);
    const std::pair<QString, QStringList*> lists[] = {
        {u"startPages.txt"_s, &o.startPages},
        {u"excludePatterns.txt"_s, &o.excludePatterns},
        {u"mustFollowPatterns.txt"_s, &o.mustFollowPatterns}};
    for (const auto& [name, target] : lists) {
        if (auto lines = LineFile::read(settingsFile(name)))
            *target = *lines;
        else
            note(name);
    }
    // Projects made before these options have no file: they get the defaults without a word.
    if (QFileInfo::exists(settingsFile(kPageLimitFile))) {
        const auto n = readInteger(settingsFile(kPageLimitFile));
        if (n && *n >= kMinPageLimit && *n <= kMaxPageLimit)
            o.pageLimit = *n;
        else
            note(kPageLimitFile);
    }
    const std::pair<QString, bool*> flags[] = {{kHonourCrawlDelayFile, &o.honourCrawlDelay},
                                               {kRevalidateFile, &o.revalidate},
                                               {kRenderJavaScriptFile, &o.renderJavaScript}};
    for (const auto& [name, target] : flags) {
        if (!QFileInfo::exists(settingsFile(name)))
            continue;
        if (const auto flag = readFlag(settingsFile(name)))
            *target = *flag;
        else
            note(name);
    }
    if (QFileInfo::exists(settingsFile(kRenderTimeoutFile))) {
        const auto n = readInteger(settingsFile(kRenderTimeoutFile));
        if (n && *n >= ProjectOptions::kMinRenderTimeoutSeconds &&
            *n <= ProjectOptions::kMaxRenderTimeoutSeconds)
            o.renderTimeoutSeconds = *n;
        else
            note(kRenderTimeoutFile);
    }
    return o;
}

bool ProjectFolder::writeAllOptions(const ProjectOptions& o, QString* error) const {
    QList<std::pair<QString, QStringList>> files = {
        {u"site.txt"_s, {o.site}},
        {u"userAgent.txt"_s, {o.userAgent}},
        {u"threads.txt"_s, {QString::number(o.threads)}},
        {u"delay.txt"_s, {QString::number(o.delayMs)}},
        {u"startPages.txt"_s, o.startPages},
        {u"excludePatterns.txt"_s, o.excludePatterns},
        {u"mustFollowPatterns.txt"_s, o.mustFollowPatterns}};
    files += laterFiles(o, settingsDir());
    return writeFiles(settingsDir(), files, error);
}

bool ProjectFolder::writeEditableOptions(const ProjectOptions& o, QString* error) const {
    return writeFiles(settingsDir(), editableFiles(o) + laterFiles(o, settingsDir()), error);
}

const QList<qsizetype>& LastRun::comparedLists() {
    static const QList<qsizetype> lists = {3, 4, 5}; // robotsNoindex, googlebotNoindex, nonCanonical
    return lists;
}

const QStringList& LastRun::listNames() {
    static const QStringList names = {
        u"processedLinks"_s,   u"redirects"_s,       u"nonHTML"_s,
        u"robotsNoindex"_s,    u"googlebotNoindex"_s, u"nonCanonical"_s,
        u"canonicalRedirects"_s, u"notFound"_s,      u"orphanCanonical"_s,
        u"missingCanonical"_s, u"multipleCanonical"_s};
    return names;
}

std::optional<LastRun> ProjectFolder::readLastRun(bool onlyListsCompared) const {
    const QDir dir(lastRunDir());
    if (!dir.exists())
        return std::nullopt;
    LastRun run;
    for (qsizetype i = 0; i < LastRun::listNames().size(); ++i) {
        const QString file = dir.filePath(LastRun::listNames()[i] + u".txt"_s);
        if (onlyListsCompared && !LastRun::comparedLists().contains(i)) {
            if (!QFileInfo(file).isFile())
                break;
            run.lists.append(QStringList());
            continue;
        }
        auto lines = LineFile::read(file);
        if (!lines)
            break; // the remaining lists stay empty
        run.lists.append(*lines);
    }
    run.brokenLinks = LineFile::read(dir.filePath(u"brokenLinks.txt"_s)).value_or(QStringList());
    run.renderFailed = LineFile::read(dir.filePath(u"renderFailed.txt"_s)).value_or(QStringList());
    if (auto complete = LineFile::read(dir.filePath(u"finalSitemap.txt"_s))) {
        run.finalSitemap = *complete;
    } else {
        run.complete = false;
        auto incomplete = LineFile::read(dir.filePath(u"finalSitemap-incomplete.txt"_s));
        run.finalListFound = incomplete.has_value();
        run.finalSitemap = incomplete.value_or(QStringList());
    }
    return run;
}

bool ProjectFolder::writeLastRun(const LastRun& run, QString* error) const {
    const QString dir = lastRunDir();
    removeFolderRecursively(dir);
    QDir().mkpath(dir);
    QList<std::pair<QString, QStringList>> files;
    const QStringList& names = LastRun::listNames();
    for (qsizetype i = 0; i < names.size(); ++i)
        files.append({names[i] + u".txt"_s, run.lists.value(i)});
    files.append({u"brokenLinks.txt"_s, run.brokenLinks});
    if (!run.renderFailed.isEmpty())
        files.append({u"renderFailed.txt"_s, run.renderFailed});
    const QString finalName =
        run.complete ? u"finalSitemap.txt"_s : u"finalSitemap-incomplete.txt"_s;
    QFile::remove(QDir(dir).filePath(run.complete ? u"finalSitemap-incomplete.txt"_s
                                                  : u"finalSitemap.txt"_s));
    files.append({finalName, run.finalSitemap});
    return writeFiles(dir, files, error);
}

void ProjectFolder::clearRunFolders() const {
    // An empty path would name the working directory, which holds the default root data
    // folder "_DATA": never resolve run folders against anything but a real project folder.
    if (!exists())
        return;
    removeFolderRecursively(cacheDir());
    removeFolderRecursively(dataDir());
    removeFolderRecursively(lastRunDir());
}

QStringList listProjects(const QString& rootDataFolder) {
    QStringList sites;
    if (rootDataFolder.isEmpty())
        return sites;
    const QFileInfoList entries =
        QDir(rootDataFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        const QString siteFile = QDir(entry.filePath()).filePath(kSettings + u"/site.txt"_s);
        if (!QFileInfo(siteFile).isFile())
            continue;
        QFile file(siteFile);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        sites.append(trimControl(QString::fromUtf8(file.readAll())));
    }
    sites.sort(Qt::CaseInsensitive);
    return sites;
}

namespace {

bool hasHttpScheme(const QString& text) {
    return text.startsWith(u"http://"_s, Qt::CaseInsensitive) ||
           text.startsWith(u"https://"_s, Qt::CaseInsensitive);
}

// The site text as a URL: https when it names no scheme.
QUrl siteUrl(const QString& site) {
    const QString t = trimControl(site);
    return QUrl(hasHttpScheme(t) ? t : u"https://"_s + t);
}

QString originOf(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    QString origin = scheme + u"://"_s + url.host(QUrl::FullyEncoded).toLower();
    const int defaultPort = scheme == u"https" ? 443 : 80;
    if (url.port() != -1 && url.port() != defaultPort)
        origin += u':' + QString::number(url.port());
    return origin;
}

QString sitePath(const QString& site) {
    QString path = siteUrl(site).path();
    while (path.endsWith(u'/'))
        path.chop(1);
    return path;
}

} // namespace

QString projectOrigin(const QString& site, const QStringList& startPages) {
    for (const QString& page : startPages) {
        const QString t = trimControl(page);
        if (!hasHttpScheme(t))
            continue;
        const QString origin = originOf(QUrl(t));
        if (!origin.isEmpty())
            return origin;
    }
    return originOf(siteUrl(site));
}

QList<ProjectSite> listProjectSites(const QString& rootDataFolder) {
    QList<ProjectSite> result;
    for (const QString& site : listProjects(rootDataFolder)) {
        const ProjectFolder folder(projectFolderPath(rootDataFolder, site));
        const QStringList startPages =
            LineFile::read(folder.settingsFile(u"startPages.txt"_s)).value_or(QStringList());
        result.append({site, projectOrigin(site, startPages)});
    }
    return result;
}

QString sameSiteProject(const QString& rootDataFolder, const QString& site,
                        const QStringList& startPages) {
    const QString origin = projectOrigin(site, startPages);
    if (origin.isEmpty())
        return {};
    const QString path = sitePath(site);
    const QString self = trimControl(site);
    for (const ProjectSite& p : listProjectSites(rootDataFolder)) {
        if (p.site == self)
            continue;
        if (p.origin == origin && sitePath(p.site) == path)
            return p.site;
    }
    return {};
}

CreateResult createProject(const QString& rootDataFolder, const ProjectOptions& options,
                           QString* error) {
    const ProjectFolder folder(projectFolderPath(rootDataFolder, options.site));
    if (QFileInfo::exists(folder.path()))
        return CreateResult::AlreadyExists;
    QDir().mkpath(folder.settingsDir()); // the root data folder too, on a first start
    if (!folder.writeAllOptions(options, error)) {
        // Leave no half-made project behind: it would block the next attempt as "exists".
        removeFolderRecursively(folder.path());
        return CreateResult::Failed;
    }
    return CreateResult::Created;
}

bool isDeletableProjectFolder(const QString& rootDataFolder, const QString& folder) {
    if (rootDataFolder.trimmed().isEmpty() || folder.trimmed().isEmpty())
        return false;
    const QString root = QFileInfo(rootDataFolder).canonicalFilePath();
    const QString target = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty() || target.isEmpty() || target == root)
        return false;
    if (!target.startsWith(root + u'/'))
        return false;
    return QFileInfo(QDir(target).filePath(kSettings + u"/site.txt"_s)).isFile();
}

} // namespace veltrane
