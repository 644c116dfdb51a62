#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace veltrane {

// The folder name of a project: the lower-case hex MD5 of the UTF-8 bytes of the site text,
// with characters of code 32 or less removed from both ends. Nothing else is normalised.
QString siteFolderName(const QString& site);

// Root data folder text, one separator, folder name; nothing added or removed beyond that.
QString projectFolderPath(const QString& rootDataFolder, const QString& site);

// Deletes a folder with its content, depth first, and stops at the first file or folder that
// cannot be removed, leaving the rest in place. A missing folder counts as deleted.
bool removeFolderRecursively(const QString& path);

// How many pages a run fetches at most unless the project says otherwise: the most URLs one
// sitemap file may hold.
inline constexpr int kDefaultPageLimit = 50000;
inline constexpr int kMinPageLimit = 1;
inline constexpr int kMaxPageLimit = 100000000;

// The options of one project, as kept in its _SETTINGS folder.
struct ProjectOptions {
    QString site;
    QString userAgent;
    int threads = 4;
    int delayMs = 1000;
    QStringList startPages;
    QStringList excludePatterns;
    QStringList mustFollowPatterns;
    // Options added after the first seven files (pageLimit.txt, honourCrawlDelay.txt,
    // revalidate.txt). A project without the file has the default; a file is written only once
    // the value differs from the default, so a project that keeps the defaults keeps its seven
    // files.
    int pageLimit = kDefaultPageLimit;
    bool honourCrawlDelay = true;
    bool revalidate = true; // a kept disk cache is checked with the server page by page
    // Pages are built by the JavaScript renderer before their links are read
    // (renderJavaScript.txt), each within this many seconds (renderTimeout.txt); written as
    // the options above.
    bool renderJavaScript = false;
    int renderTimeoutSeconds = kDefaultRenderTimeoutSeconds;

    static constexpr int kDefaultRenderTimeoutSeconds = 10;
    static constexpr int kMinRenderTimeoutSeconds = 1;
    static constexpr int kMaxRenderTimeoutSeconds = 120;

    bool operator==(const ProjectOptions&) const = default;
};

// The lists of the last post-processing run, as kept in _LASTRUN.
struct LastRun {
    // The eleven lists read before the final list, in file order.
    static const QStringList& listNames(); // processedLinks, redirects, nonHTML, ...
    // The indexes of the lists RunChanges compares (the noindex and non-canonical lists).
    static const QList<qsizetype>& comparedLists();

    QList<QStringList> lists; // parallel to listNames(); fewer when a file could not be read
    // brokenLinks.txt: "URL<TAB>status<TAB>referrer" lines; empty when a run before it had none.
    QStringList brokenLinks;
    // renderFailed.txt: "URL<TAB>reason" lines of the pages the JavaScript renderer failed on;
    // written only by a run that had some.
    QStringList renderFailed;
    QStringList finalSitemap;
    bool complete = true;       // finalSitemap.txt present
    bool finalListFound = true; // one of the two final-list files was read
};

// Which run folders a project folder holds.
enum class CacheState {
    None,     // neither _CACHE nor _DATA
    Usable,   // both
    Unusable, // exactly one of them
};

// One project folder on disk: its layout, and reading and writing its files. Every file is
// written atomically in the line format.
class ProjectFolder {
public:
    explicit ProjectFolder(QString path) : path_(std::move(path)) {}

    QString path() const { return path_; }
    bool exists() const;
    QString settingsDir() const;
    QString cacheDir() const;
    QString dataDir() const;
    QString lastRunDir() const;
    QString settingsFile(const QString& name) const; // _SETTINGS/<name>

    CacheState cacheState() const;

    // Reads the options; a missing or unreadable file, or a number that does not convert,
    // takes the value of `defaults` and is named in `missing`. Of the later options only a file
    // that is there but does not hold a valid value is named; a missing one is an older project.
    ProjectOptions readOptions(const ProjectOptions& defaults, QStringList* missing) const;

    // Writes site.txt, userAgent.txt, threads.txt, delay.txt and the three lists, in that
    // order, then the later options that need a file; stops at the first file that cannot be
    // written.
    bool writeAllOptions(const ProjectOptions& options, QString* error) const;
    // Writes everything but site.txt, lists first (the project options dialog's order).
    bool writeEditableOptions(const ProjectOptions& options, QString* error) const;

    // Reads the lists of the last run; nothing when there is no _LASTRUN folder. With
    // `onlyListsCompared`, the lists of the eleven that RunChanges does not compare (the
    // crawled pages, missing canonicals ... each as long as the site) are left empty: a run
    // keeps the last one's lists while it crawls.
    std::optional<LastRun> readLastRun(bool onlyListsCompared = false) const;
    // Replaces _LASTRUN with the lists of a run: the eleven lists, brokenLinks.txt, then
    // exactly one final-list file (finalSitemap.txt when complete, finalSitemap-incomplete.txt otherwise). Stops at
    // the first file that cannot be written; `error` names it.
    bool writeLastRun(const LastRun& run, QString* error) const;

    // Removes _CACHE, _DATA and _LASTRUN, each with its content, in this order. Does nothing
    // when the project folder does not exist.
    void clearRunFolders() const;

private:
    QString path_;
};

// The sites of the projects in a root data folder: every sub-folder holding _SETTINGS/site.txt
// gives the text of that file, trimmed of characters of code 32 or less. Sorted.
QStringList listProjects(const QString& rootDataFolder);

// Where a project's crawl starts: the origin ("http://127.0.0.1:9201", "https://example.com")
// of its first http or https start page, else of its site, which means https when it names no
// scheme (as the crawl reads it). Empty for a site that names no host.
QString projectOrigin(const QString& site, const QStringList& startPages);

// A project of the root data folder and the origin its crawl starts at.
struct ProjectSite {
    QString site;
    QString origin;
};
// The projects of listProjects with their origins, in the same order.
QList<ProjectSite> listProjectSites(const QString& rootDataFolder);

// Projects are told apart by their site text, so "127.0.0.1:9201" and "http://127.0.0.1:9201/"
// are two. This finds the existing project, other than `site` itself, whose crawl starts at the
// same origin (see projectOrigin) with the same path in its site text (trailing slashes aside);
// empty when there is none. A project of another folder of the same host does not count.
QString sameSiteProject(const QString& rootDataFolder, const QString& site,
                        const QStringList& startPages);

enum class CreateResult { Created, AlreadyExists, Failed };

// Creates the project folder for options.site inside the root data folder and writes its seven
// settings files. An existing folder is left untouched.
CreateResult createProject(const QString& rootDataFolder, const ProjectOptions& options,
                           QString* error = nullptr);

// True when `folder` is a project folder that may be deleted: strictly inside the root data
// folder (after resolving "..", links and letter case rules of the platform) and holding
// _SETTINGS/site.txt.
bool isDeletableProjectFolder(const QString& rootDataFolder, const QString& folder);

} // namespace veltrane
