// Importing a project archive made of arbitrary bytes.
// Input: the zip file's bytes.
//
// The root data folder sits three folders deep inside a scratch folder, so an entry that climbs
// out of the extraction folder ("../", "../../x") lands somewhere this target looks.

#include "fuzz/fuzz_check.h"

#include "projects/archive.h"
#include "projects/project_store.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrane;
    static QTemporaryDir scratch;
    FUZZ_CHECK(scratch.isValid());
    const QString top = scratch.path();
    const QString root = scratch.filePath(QStringLiteral("a/b/root"));
    const QString zip = scratch.filePath(QStringLiteral("a/b/input.zip"));
    // Each input starts from the same empty root.
    QDir(scratch.filePath(QStringLiteral("a"))).removeRecursively();
    FUZZ_CHECK(QDir().mkpath(root));
    fuzz::writeFile(zip.toStdString(), fuzz::asText(data, size));

    const Archive::ImportResult result =
        Archive::importProject(zip, root, [](const QString&) { return true; });

    // Nothing appears outside the root, and nothing there is a symbolic link.
    const QString rootPrefix = QFileInfo(root).absoluteFilePath() + QLatin1Char('/');
    QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        FUZZ_CHECK(!info.isSymLink());
        const QString path = info.absoluteFilePath();
        const bool expected = path == QFileInfo(zip).absoluteFilePath() ||
                              QFileInfo(root).absoluteFilePath().startsWith(path + QLatin1Char('/')) ||
                              path == QFileInfo(root).absoluteFilePath() ||
                              path.startsWith(rootPrefix);
        if (!expected)
            std::fprintf(stderr, "unexpected: %s\n", qPrintable(path));
        FUZZ_CHECK(expected);
    }

    const QStringList projects =
        QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    switch (result.outcome) {
    case Archive::ImportResult::Outcome::Failed:
        // Nothing half-imported is left behind.
        FUZZ_CHECK(projects.isEmpty());
        FUZZ_CHECK(!result.error.isEmpty());
        break;
    case Archive::ImportResult::Outcome::Imported:
        // One project folder, the one its site names, holding the site.
        FUZZ_CHECK(projects.size() == 1);
        FUZZ_CHECK(!result.site.isEmpty());
        FUZZ_CHECK(QFileInfo(projectFolderPath(root, result.site)).isDir());
        FUZZ_CHECK(QFileInfo::exists(projectFolderPath(root, result.site) +
                                     QStringLiteral("/_SETTINGS/site.txt")));
        break;
    case Archive::ImportResult::Outcome::Kept:
        FUZZ_CHECK(false); // the root was empty: there was nothing to keep
        break;
    }
    return 0;
}
