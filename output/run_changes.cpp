#include "output/run_changes.h"

#include "projects/project_store.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

// Indexes of LastRun::lists (see LastRun::listNames() and LastRun::comparedLists()).
constexpr qsizetype kRobotsNoindex = 3;
constexpr qsizetype kGooglebotNoindex = 4;
constexpr qsizetype kNonCanonical = 5;

QStringList noindexPages(const LastRun& run) {
    QStringList pages = run.lists.value(kRobotsNoindex);
    QSet<QString> seen(pages.begin(), pages.end());
    for (const QString& url : run.lists.value(kGooglebotNoindex))
        if (!seen.contains(url)) {
            seen.insert(url);
            pages.append(url);
        }
    return pages;
}

QStringList brokenUrls(const LastRun& run) {
    QStringList urls;
    urls.reserve(run.brokenLinks.size());
    for (const QString& line : run.brokenLinks)
        urls.append(line.section(u'\t', 0, 0));
    return urls;
}

// The lines of `from` that `other` does not hold, each once, in the order of `from`.
QStringList missingFrom(const QStringList& from, const QStringList& other) {
    const QSet<QString> there(other.begin(), other.end());
    QSet<QString> taken;
    QStringList out;
    for (const QString& line : from)
        if (!line.isEmpty() && !there.contains(line) && !taken.contains(line)) {
            taken.insert(line);
            out.append(line);
        }
    return out;
}

} // namespace

const QString& RunChanges::fileName() {
    static const QString name = u"changes.txt"_s;
    return name;
}

RunChanges RunChanges::between(const LastRun& before, const LastRun& after) {
    RunChanges c;
    c.sitemapAdded = missingFrom(after.finalSitemap, before.finalSitemap);
    c.sitemapRemoved = missingFrom(before.finalSitemap, after.finalSitemap);
    const QStringList brokenBefore = brokenUrls(before), brokenAfter = brokenUrls(after);
    c.brokenNew = missingFrom(brokenAfter, brokenBefore);
    c.brokenFixed = missingFrom(brokenBefore, brokenAfter);
    const QStringList noindexBefore = noindexPages(before), noindexAfter = noindexPages(after);
    c.noindexNew = missingFrom(noindexAfter, noindexBefore);
    c.noindexGone = missingFrom(noindexBefore, noindexAfter);
    c.nonCanonicalNew = missingFrom(after.lists.value(kNonCanonical), before.lists.value(kNonCanonical));
    c.nonCanonicalGone = missingFrom(before.lists.value(kNonCanonical), after.lists.value(kNonCanonical));
    return c;
}

bool RunChanges::isEmpty() const {
    return sitemapAdded.isEmpty() && sitemapRemoved.isEmpty() && brokenNew.isEmpty() &&
           brokenFixed.isEmpty() && noindexNew.isEmpty() && noindexGone.isEmpty() &&
           nonCanonicalNew.isEmpty() && nonCanonicalGone.isEmpty();
}

QStringList RunChanges::fileLines() const {
    QStringList lines;
    const auto section = [&lines](const QString& title, const QStringList& added,
                                  const QStringList& removed) {
        if (added.isEmpty() && removed.isEmpty())
            return;
        lines.append(u"# "_s + title);
        for (const QString& url : added)
            lines.append(u"+ "_s + url);
        for (const QString& url : removed)
            lines.append(u"- "_s + url);
    };
    section(u"Sitemap"_s, sitemapAdded, sitemapRemoved);
    section(u"Broken links"_s, brokenNew, brokenFixed);
    section(u"Noindex"_s, noindexNew, noindexGone);
    section(u"Non-canonical"_s, nonCanonicalNew, nonCanonicalGone);
    return lines;
}

QString RunChanges::summary() const {
    QString text = u"Since the last run: "_s + QString::number(sitemapAdded.size()) + u" added, "_s +
                   QString::number(sitemapRemoved.size()) + u" removed, "_s +
                   QString::number(brokenNew.size()) + u" new broken links"_s;
    if (!brokenFixed.isEmpty())
        text += u", "_s + QString::number(brokenFixed.size()) + u" fixed"_s;
    if (!noindexNew.isEmpty())
        text += u", "_s + QString::number(noindexNew.size()) + u" became noindex"_s;
    if (!nonCanonicalNew.isEmpty())
        text += u", "_s + QString::number(nonCanonicalNew.size()) + u" became non-canonical"_s;
    return text + u" (see the \"Changes\" tab)."_s;
}

} // namespace veltrane
