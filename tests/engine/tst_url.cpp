#include "engine/charset.h"
#include "engine/html_links.h"
#include "engine/url.h"
#include "tests/support/test_main.h"

#include <QTest>

using namespace veltrane::engine;

class UrlTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void canonicalForm_data() {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("canonical");
        QTest::newRow("scheme and host lower-cased") << QByteArray("HTTPS://Example.COM/Path") << QByteArray("https://example.com/Path");
        QTest::newRow("default port removed") << QByteArray("http://a.com:80/x") << QByteArray("http://a.com/x");
        QTest::newRow("https default port") << QByteArray("https://a.com:443/") << QByteArray("https://a.com/");
        QTest::newRow("other port kept") << QByteArray("http://a.com:8080") << QByteArray("http://a.com:8080/");
        QTest::newRow("empty path") << QByteArray("https://a.com") << QByteArray("https://a.com/");
        QTest::newRow("dot segments") << QByteArray("https://a.com/a/./b/../c") << QByteArray("https://a.com/a/c");
        QTest::newRow("escapes upper-cased") << QByteArray("https://a.com/%c3%a9") << QByteArray("https://a.com/%C3%A9");
        QTest::newRow("unreserved decoded") << QByteArray("https://a.com/%7Ebob%2Dx") << QByteArray("https://a.com/~bob-x");
        QTest::newRow("fragment removed") << QByteArray("https://a.com/p#top") << QByteArray("https://a.com/p");
        QTest::newRow("query as written") << QByteArray("https://a.com/p?B=%7e&a=1") << QByteArray("https://a.com/p?B=%7e&a=1");
        QTest::newRow("empty query kept") << QByteArray("https://a.com/p?") << QByteArray("https://a.com/p?");
        QTest::newRow("blank escaped") << QByteArray("https://a.com/a b") << QByteArray("https://a.com/a%20b");
        QTest::newRow("escaped dot segment") << QByteArray("https://a.com/x/%2E%2E/ok.html") << QByteArray("https://a.com/ok.html");
        QTest::newRow("escaped dots, mixed case") << QByteArray("https://a.com/a/%2e%2E/private/x") << QByteArray("https://a.com/private/x");
        QTest::newRow("escaped single dot") << QByteArray("https://a.com/a/%2E/b") << QByteArray("https://a.com/a/b");
        QTest::newRow("dots in query stay") << QByteArray("https://a.com/p?x=/%2E%2E/") << QByteArray("https://a.com/p?x=/%2E%2E/");
        QTest::newRow("non-ASCII encoded") << QByteArray("https://a.com/caf\xC3\xA9") << QByteArray("https://a.com/caf%C3%A9");
        QTest::newRow("dot run past root") << QByteArray("https://a.com/%2E%2E/%2E%2E/x") << QByteArray("https://a.com/x");
        QTest::newRow("unparsable as is") << QByteArray("not a url") << QByteArray("not a url");
        // Found by fuzzing: the host's escapes are decoded by libcurl; bytes beyond ASCII are
        // escaped again, so a URL stays ASCII.
        QTest::newRow("international host escaped") << QByteArray("http://b\xC3\xBC" "cher.example/") << QByteArray("http://b%C3%BCcher.example/");
        QTest::newRow("host escape of a letter") << QByteArray("http://ex%41mple.com/") << QByteArray("http://example.com/");
        QTest::newRow("host byte that is no UTF-8") << QByteArray("http://b%acd.example/") << QByteArray("http://b%ACd.example/");
        // Found by fuzzing: decoding "%32" made "%" and "2E" one escape on the next pass.
        QTest::newRow("stray percent sign") << QByteArray("https://a.com/%%32E/x") << QByteArray("https://a.com/%252E/x");
        QTest::newRow("percent sign at the end") << QByteArray("https://a.com/100%") << QByteArray("https://a.com/100%25");
    }
    void canonicalForm() {
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, canonical);
        QCOMPARE(QByteArray::fromStdString(canonicalUrl(url.toStdString())), canonical);
        // The canonical form is a fixed point.
        QCOMPARE(QByteArray::fromStdString(canonicalUrl(canonical.toStdString())), canonical);
    }

    void canonicalFormIsFixedPointOfResolvedLinks_data() {
        QTest::addColumn<QByteArray>("reference");
        for (const char* ref : {"/x/%2E%2E/ok.html", "%2e%2e/%2e%2e/a", "./%2E/b", "..%2F..%2Fc",
                                "/%2E%2E%2F/d", "/a/.%2E/b", "/%252E%252E/e", "//a.com/%2E%2E/f",
                                "?q=%2E%2E", "/%zz/../g", "/ %2E%2E /h", "/a/b/..%2f%2e%2e/i"})
            QTest::newRow(ref) << QByteArray(ref);
    }
    void canonicalFormIsFixedPointOfResolvedLinks() {
        QFETCH(QByteArray, reference);
        const auto resolved = resolveUrl("https://a.com/dir/page.html", reference.toStdString());
        QVERIFY(resolved);
        QCOMPARE(canonicalUrl(*resolved), *resolved);
        QVERIFY(resolved->find("/../") == std::string::npos && resolved->find("/./") == std::string::npos);
    }

    void resolve_data() {
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<QByteArray>("ref");
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("relative file") << QByteArray("https://a.com/d/p.html") << QByteArray("q.html") << QByteArray("https://a.com/d/q.html");
        QTest::newRow("parent") << QByteArray("https://a.com/d/p.html") << QByteArray("../x") << QByteArray("https://a.com/x");
        QTest::newRow("root relative") << QByteArray("https://a.com/d/p") << QByteArray("/r") << QByteArray("https://a.com/r");
        QTest::newRow("scheme relative") << QByteArray("https://a.com/") << QByteArray("//b.com/x") << QByteArray("https://b.com/x");
        QTest::newRow("query only") << QByteArray("https://a.com/p?x=1") << QByteArray("?y=2") << QByteArray("https://a.com/p?y=2");
        QTest::newRow("fragment only") << QByteArray("https://a.com/p") << QByteArray("#s") << QByteArray("https://a.com/p");
        QTest::newRow("blanks around") << QByteArray("https://a.com/") << QByteArray("  /x \n") << QByteArray("https://a.com/x");
        QTest::newRow("mailto") << QByteArray("https://a.com/") << QByteArray("mailto:a@b.c") << QByteArray();
        QTest::newRow("javascript") << QByteArray("https://a.com/") << QByteArray("javascript:void(0)") << QByteArray();
        QTest::newRow("tel") << QByteArray("https://a.com/") << QByteArray("tel:+123") << QByteArray();
        QTest::newRow("data") << QByteArray("https://a.com/") << QByteArray("data:text/html,hi") << QByteArray();
        QTest::newRow("empty") << QByteArray("https://a.com/") << QByteArray("") << QByteArray();
    }
    void resolve() {
        QFETCH(QByteArray, base);
        QFETCH(QByteArray, ref);
        QFETCH(QByteArray, result);
        const auto r = resolveUrl(base.toStdString(), ref.toStdString());
        QCOMPARE(r ? QByteArray::fromStdString(*r) : QByteArray(), result);
    }

    void hostKeys() {
        QCOMPARE(hostKey("http://A.com:80/x"), std::string("a.com"));
        QCOMPARE(hostKey("https://a.com:8443/"), std::string("a.com:8443"));
        QCOMPARE(hostKey("ftp://a.com/"), std::string());
    }

    void linksOfPage() {
        const std::string html =
            "<html><head><base href='/sub/'><meta name='ROBOTS' content='index'></head><body>"
            "<a href='a.html#x'>a</a><A HREF='https://other.com/'>o</A>"
            "<a href='b.html' rel='external NoFollow'>skip</a><area href='c.html'>"
            "<iframe src='/frame'></iframe><frame src='f'>"
            "<a href='mailto:x@y.z'>m</a><a>no href</a></body></html>";
        const PageLinks links = extractLinks(html, "https://a.com/dir/page");
        QVERIFY(!links.nofollow);
        const std::vector<std::string> expected = {
            "https://a.com/sub/a.html", "https://other.com/", "https://a.com/sub/c.html",
            "https://a.com/frame", "https://a.com/sub/f"};
        QCOMPARE(links.links, expected);
    }

    void robotsNofollowMetaDropsAllLinks() {
        const PageLinks links = extractLinks(
            "<meta name='robots' content='noindex, NOFOLLOW'><a href='/x'>x</a>", "https://a.com/");
        QVERIFY(links.nofollow);
        QVERIFY(links.links.empty());
    }

    // Browsers read on after </html> as if inside the body; pages paste footers and scripts
    // there. libxml2 alone would read nothing but comments after it.
    void linksAfterTheHtmlEndTag() {
        const auto page = extractLinks(
            "<html><body><a href=/a>a</a></body></HTML >\n<a href=/b>b</a></html><a href=/c>c</a>",
            "https://a.com/");
        QCOMPARE(page.links, (std::vector<std::string>{"https://a.com/a", "https://a.com/b",
                                                       "https://a.com/c"}));
        // "</htmlx>" is another tag.
        QCOMPARE(extractLinks("<a href=/a></htmlx><a href=/b>", "https://a.com/").links.size(), size_t(2));
    }

    void deeplyNestedPageKeepsItsLinks_data() {
        QTest::addColumn<QByteArray>("open");
        QTest::addColumn<int>("depth");
        QTest::newRow("300 unclosed font tags") << QByteArray("<font>") << 300;
        QTest::newRow("20,000 nested divs") << QByteArray("<div>") << 20000;
    }
    void deeplyNestedPageKeepsItsLinks() {
        QFETCH(QByteArray, open);
        QFETCH(int, depth);
        std::string html = "<html><body>";
        for (int i = 0; i < depth; ++i)
            html += open.toStdString();
        html += "<a href='/deep'>x</a><meta name='robots' content='nofollow'>";
        PageLinks links = extractLinks(html, "https://a.com/");
        QVERIFY(links.nofollow); // read to the end, past libxml2's tree depth limit
        html.replace(html.find("nofollow"), 8, "follow");
        links = extractLinks(html, "https://a.com/");
        QCOMPARE(links.links, std::vector<std::string>{"https://a.com/deep"});
    }

    void charsetDeclaredInPageDoesNotReDecode() {
        // The engine hands over UTF-8; a meta tag naming another charset must not change that.
        const PageLinks links = extractLinks(
            "<meta charset='iso-8859-1'><a href='/caf\xC3\xA9'>x</a>", "https://a.com/");
        QCOMPARE(links.links, std::vector<std::string>{"https://a.com/caf%C3%A9"});
    }

    void decoding_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("utf8");
        QTest::newRow("header charset latin-1") << QByteArray("caf\xE9") << QByteArray("text/html; charset=ISO-8859-1") << QByteArray("caf\xC3\xA9");
        QTest::newRow("meta charset") << QByteArray("<meta charset=\"windows-1252\">\x80") << QByteArray("text/html") << QByteArray("<meta charset=\"windows-1252\">\xE2\x82\xAC");
        QTest::newRow("http-equiv form") << QByteArray("<meta http-equiv='Content-Type' content='text/html; charset=iso-8859-2'>\xB1") << QByteArray("text/html") << QByteArray("<meta http-equiv='Content-Type' content='text/html; charset=iso-8859-2'>\xC4\x85");
        QTest::newRow("valid UTF-8 without label") << QByteArray("caf\xC3\xA9") << QByteArray("text/html") << QByteArray("caf\xC3\xA9");
        QTest::newRow("invalid UTF-8 falls back") << QByteArray("caf\xE9") << QByteArray("text/html") << QByteArray("caf\xC3\xA9");
        QTest::newRow("byte-order mark dropped") << QByteArray("\xEF\xBB\xBFx") << QByteArray("") << QByteArray("x");
        // Found by fuzzing: a byte-order mark followed by bytes that are no UTF-8 came out as is.
        QTest::newRow("byte-order mark, invalid bytes replaced") << QByteArray("\xEF\xBB\xBF" "a\x83\x79z") << QByteArray("text/html; charset=Shift_JIS") << QByteArray("a\xEF\xBF\xBDyz");
    }
    void decoding() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, utf8);
        QCOMPARE(QByteArray::fromStdString(decodeToUtf8(body.toStdString(), contentType.toStdString())), utf8);
    }
};

VELTRANE_TEST(UrlTest)
#include "tst_url.moc"
