#pragma once

#include <QString>
#include <QStringList>

namespace veltrane {

struct LastRun;

// What changed between two runs of a project: URLs added to and removed from the final
// sitemap, broken links that are new or fixed, pages that became (or stopped being) noindex
// or non-canonical. Each list keeps the order of the run it comes from.
struct RunChanges {
    QStringList sitemapAdded, sitemapRemoved;
    QStringList brokenNew, brokenFixed;
    QStringList noindexNew, noindexGone;
    QStringList nonCanonicalNew, nonCanonicalGone;

    static RunChanges between(const LastRun& before, const LastRun& after);

    bool isEmpty() const;
    // The lines of changes.txt: a "# section" line, then "+ URL" and "- URL" lines, per
    // section that has any.
    QStringList fileLines() const;
    // "Since the last run: 12 added, 3 removed, 2 new broken links"
    QString summary() const;

    static const QString& fileName(); // "changes.txt"
};

} // namespace veltrane
