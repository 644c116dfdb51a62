// The post-processor's reading of one stored page: robots and googlebot meta tags and canonical
// links, and the answer's headers kept beside it. Input: the page URL, a line break, then
// optionally "META", a line break, the .meta file's bytes and "\nEND\n"; then the stored page.

#include "fuzz/fuzz_check.h"

#include "engine/html_links.h"
#include "engine/url.h"
#include "output/post_processor.h"

#include <QFile>
#include <QTemporaryDir>

#include <string>

namespace {

const bool initialised = [] {
    veltrane::engine::initialiseHtmlParser();
    return true;
}();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrane;
    static QTemporaryDir folder;
    FUZZ_CHECK(folder.isValid());
    auto [urlLine, bytes] = fuzz::splitFirstLine(fuzz::asText(data, size));
    std::string_view metaBytes;
    bool withMeta = false;
    if (bytes.substr(0, 5) == "META\n") {
        const auto end = bytes.find("\nEND\n", 5);
        if (end != std::string_view::npos) {
            withMeta = true;
            metaBytes = bytes.substr(5, end - 5);
            bytes = bytes.substr(end + 5);
        }
    }

    // Stored pages belong to crawled URLs, which are in canonical form.
    std::string url = engine::canonicalUrl(urlLine);
    if (!engine::parseHttpUrl(url) || engine::canonicalUrl(url) != url)
        url = "http://example.test/dir/page.html";

    const QString path = folder.filePath(QStringLiteral("page.html"));
    fuzz::writeFile(path.toStdString(), bytes);
    const QString metaPath = folder.filePath(QStringLiteral("page.meta"));
    QFile::remove(metaPath);
    if (withMeta)
        fuzz::writeFile(metaPath.toStdString(), metaBytes);
    const PageVerdict verdict = PostProcessor::readPage(path, QString::fromStdString(url), PageStore::readMeta(metaPath));
    FUZZ_CHECK(verdict.kind != PageVerdict::Kind::NotFound);
    if (verdict.kind == PageVerdict::Kind::NonHtml) {
        FUZZ_CHECK(!verdict.robotsNoindex && !verdict.googlebotNoindex);
        FUZZ_CHECK(verdict.canonicals.isEmpty());
    }
    // A canonical target is compared with crawled URLs as text: it must be in the same form.
    for (const QString& target : verdict.canonicals) {
        const std::string text = target.toStdString();
        FUZZ_CHECK(engine::parseHttpUrl(text).has_value());
        FUZZ_CHECK(engine::canonicalUrl(text) == text);
    }
    // Reading is deterministic.
    const PageVerdict again = PostProcessor::readPage(path, QString::fromStdString(url), PageStore::readMeta(metaPath));
    FUZZ_CHECK(again.kind == verdict.kind && again.canonicals == verdict.canonicals &&
               again.robotsNoindex == verdict.robotsNoindex &&
               again.googlebotNoindex == verdict.googlebotNoindex);
    return 0;
}
