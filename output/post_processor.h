#pragma once

#include "crawl/page_store.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace veltrane {

namespace engine {
struct PageFacts;
}

// The lists a post-processing run fills.
struct PostProcessResult {
    QStringList notFound;           // no stored HTML file
    QStringList nonHTML;            // the HTML reader rejected the stored file
    QStringList robotsNoindex;      // "noindex" in a robots meta tag
    QStringList googlebotNoindex;   // "noindex" in a googlebot meta tag
    QStringList nonCanonical;       // the canonical link names another URL
    QStringList canonicalRedirects; // parallel to nonCanonical: the canonical target
    QStringList missingCanonical;   // no canonical link, on neither noindex list
    QStringList multipleCanonical;  // more than one canonical link
    QStringList orphanCanonical;    // canonical targets that are not crawled pages
    QStringList finalSitemap;
    // Not the post-processor's: the crawl's failed URLs, "URL<TAB>status<TAB>referrer" each,
    // which the crawl controller hands on with these lists.
    QStringList brokenLinks;
    // Not the post-processor's either: the pages the renderer failed on, "URL<TAB>reason".
    QStringList renderFailed;
    bool cancelled = false; // the page loop was left early

    qsizetype removedCount() const {
        return nonHTML.size() + robotsNoindex.size() + googlebotNoindex.size() +
               nonCanonical.size() + notFound.size();
    }
};

// What one stored page says about itself.
struct PageVerdict {
    enum class Kind { NotFound, NonHtml, Read } kind = Kind::Read;
    bool robotsNoindex = false;
    bool googlebotNoindex = false;
    QStringList canonicals; // valid targets in canonical form, in document order
};

// Classifies crawled pages from their stored HTML into the final sitemap and the issue lists.
//
// Three things are read of each page: the content of meta tags named robots and googlebot, and
// the href of link tags whose rel is canonical. The name and rel values are compared without
// regard to letter case (search engines read them so). A canonical href is resolved against the
// page URL, or its <base href>, and put in the crawler's canonical form before it is compared or
// listed; an empty one names the page itself, one that is no http(s) URL counts as absent.
// Canonical targets on another site exclude their page but never enter the sitemap, nor do
// targets the crawl requested and found broken, redirecting or refused; the final list holds
// each orphan target once. A canonical given both as a Link header and as a tag counts once.
// Every callback runs on the caller's thread, which may be a worker.
class PostProcessor {
public:
    struct Callbacks {
        std::function<void(const QString&)> log;
        // Called before each page (index from 0); returns true when the user cancelled.
        std::function<bool(qsizetype index, qsizetype count)> beforePage;
        // Why the crawl found a URL unfit for a sitemap ("broken (404)", "a redirect",
        // "refused by robots.txt"); empty when it did not request it or got a page. An orphan
        // canonical target the crawl found unfit stays off the final list.
        std::function<QString(const QString& canonicalUrl)> crawlVerdict;
        // The verdict on a page whose files the crawl has just written, as readPage() would
        // give it, where the crawl kept one; nothing where the stored files are to be read.
        std::function<std::optional<PageVerdict>(const QString& url)> storedVerdict;
    };

    PostProcessResult run(const QStringList& processedLinks, const QString& dataDir,
                          const Callbacks& callbacks) const;

    // Reads and classifies one stored page of `url`. The X-Robots-Tag headers of its `meta`
    // (empty in stores written before pages kept their headers) count as robots meta tags and
    // its Link headers with rel "canonical" as canonical links, ahead of the page's. The page
    // facts the meta keeps describe the .html file: with `factsDescribeFile` false (a
    // rendered page) the file is always read.
    static PageVerdict readPage(const QString& htmlFile, const QString& url,
                                const PageMeta& meta = {}, bool factsDescribeFile = true);
    // The verdict on a page from the facts read of its stored text and its meta (the answer's
    // X-Robots-Tag and Link headers).
    static PageVerdict verdictOf(const engine::PageFacts& facts, const PageMeta& meta,
                                 const QString& url);
};

} // namespace veltrane
