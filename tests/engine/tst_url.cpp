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

    // References a site's links are mostly made of are resolved without libcurl: what that
    // gives must be what libcurl gives, for every kind of base.
    void plainReferencesResolvedAsLibcurlDoes_data() {
        QTest::addColumn<QByteArray>("base");
        for (const char* base : {"http://a.com/", "http://a.com/page.html", "https://a.com/dir/sub/page.html?q=1",
                                 "http://a.com:8080/dir/", "http://a.com/a//b/c", "http://a.com/%7Eu/a%2Fb/c?x=/y",
                                 "http://a.com/dir/page#frag", "HTTP://A.COM/x/../y/z", "ftp://a.com/x", "not a url"})
            QTest::newRow(base) << QByteArray(base);
    }
    void plainReferencesResolvedAsLibcurlDoes() {
        QFETCH(QByteArray, base);
        const UrlResolver resolver(base.toStdString());
        for (const char* reference :
             {"x.html", "x.html#f", "sub/x.html?a=1&b=2#f", "/abs/x", "/abs/x?q", "?q", "?", "x?", "x?#f",
              "#f", "#", "", "  x.html  ", "./x", "../x", "../../x", "../../../../x", "./../x",
              "../", "./", "../?q", "./?q", "../#f", ".", "..", "x/.", "x/..", "x/./y", "x/../y",
              ".././x", "a//b", "//other.com/x", "/", "/.", "/x/../y", "a:b", "a@b", "a%41b",
              "a b", "x?a=%zz&b=c:d@e/f?g", "x;p=1,2", "-._~!$&'()*+,;=", "\\x", "x\\y",
              "https://other.com/p", "cafÃ©", "x?cafÃ©", "x#cafÃ© y"})
            QCOMPARE(resolver.resolve(reference), resolver.resolveThroughLibcurl(reference));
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

    // What reaches the parser: the first attributes of a tag within the limit, tags within it
    // untouched, markup that holds no start tag left alone.
    void limitForParser_data() {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<int>("maxAttributes");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray page = "<!doctype html><html><head><meta charset=utf-8><link rel=canonical href=\"/x\">"
                                "</head><body><a href='/a' class=\"b c\" data-x=1 hidden>x</a></body></html>";
        QTest::newRow("page within the limit") << page << 4 << page;
        QTest::newRow("attributes past the limit dropped")
            << QByteArray("<p><a href='/a' x=1 y=\"2\" z w>t</a>") << 2 << QByteArray("<p><a href='/a' x=1 >t</a>");
        QTest::newRow("self-closing tag keeps its end")
            << QByteArray("<a x y z/>") << 2 << QByteArray("<a x y />");
        QTest::newRow("value after blanks and =") << QByteArray("<a x = \"1\" y z>") << 1 << QByteArray("<a x = \"1\" >");
        QTest::newRow("quoted > is no end") << QByteArray("<a x=\"a>b\" y z><b>") << 1 << QByteArray("<a x=\"a>b\" ><b>");
        QTest::newRow("unquoted value runs to a blank") << QByteArray("<a x=a\"b y z>") << 1 << QByteArray("<a x=a\"b >");
        QTest::newRow("text that is no attribute not counted")
            << QByteArray("<a \"q\" =v x y z>") << 2 << QByteArray("<a \"q\" =v x y >");
        QTest::newRow("names cut at 100 characters count twice")
            << QByteArray("<a " + QByteArray(150, 'n') + " y>") << 1 << QByteArray("<a " + QByteArray(100, 'n') + " >");
        QTest::newRow("no attributes kept") << QByteArray("<a x y>t") << 0 << QByteArray("<a >t");
        QTest::newRow("tag without an end") << QByteArray("<p><a x y z") << 1 << QByteArray("<p><a x ");
        QTest::newRow("comment") << QByteArray("<!-- <a x y z> --><a x y>") << 1 << QByteArray("<!-- <a x y z> --><a x >");
        QTest::newRow("comment ends at --!>") << QByteArray("<!-- --!><a x y>") << 1 << QByteArray("<!-- --!><a x >");
        QTest::newRow("script text") << QByteArray("<script>if(a<b c d)</scripts><b x y></script><a x y>") << 1
                                     << QByteArray("<script>if(a<b c d)</scripts><b x y></script><a x >");
        QTest::newRow("style text") << QByteArray("<STYLE>a<b c d></Style><a x y>") << 1 << QByteArray("<STYLE>a<b c d></Style><a x >");
        QTest::newRow("self-closed script holds no text") << QByteArray("<script/><a x y>") << 1 << QByteArray("<script/><a x >");
        QTest::newRow("end tag") << QByteArray("</a x y z><a x y>") << 1 << QByteArray("</a x y z><a x >");
        QTest::newRow("doctype identifier holds >")
            << QByteArray("<!DOCTYPE html PUBLIC \"a>b\" <a x y>><a x y>") << 1 << QByteArray("<!DOCTYPE html PUBLIC \"a>b\" <a x y>><a x >");
        QTest::newRow("processing instruction") << QByteArray("<?php <a x y z> ?><a x y>") << 1 << QByteArray("<?php <a x y z> ?><a x >");
        QTest::newRow("< and no letter is text") << QByteArray("1 <2 <a x y>") << 1 << QByteArray("1 <2 <a x >");
        QTest::newRow("NUL as U+FFFD") << QByteArray("<a href=\"/a\0b\">", 15) << 4 << QByteArray("<a href=\"/a\xEF\xBF\xBD" "b\">");
    }
    void limitForParser() {
        QFETCH(QByteArray, html);
        QFETCH(int, maxAttributes);
        QFETCH(QByteArray, expected);
        std::string storage;
        const std::string_view text(html.constData(), size_t(html.size()));
        const std::string_view out = veltrane::engine::limitForParser(text, storage, size_t(maxAttributes));
        QCOMPARE(QByteArray(out.data(), qsizetype(out.size())), expected);
        if (html == expected)
            QCOMPARE(out.data(), text.data()); // handed on without a copy
    }

    // A tag with more attributes than the limit keeps its first ones; the tags after it are read.
    void tagWithVeryManyAttributes() {
        std::string many;
        for (int i = 0; i < 300; ++i)
            many += " a" + std::to_string(i) + "=1";
        const PageLinks links = extractLinks("<a href=/first" + many + ">1</a><a" + many +
                                                 " href=/late>2</a><meta name=robots" + many + " content=nofollow>"
                                                 "<a href=/after>3</a>",
                                             "https://a.com/");
        QVERIFY(!links.nofollow);
        QCOMPARE(links.links, (std::vector<std::string>{"https://a.com/first", "https://a.com/after"}));
    }

    // Browsers read a NUL in a page as U+FFFD; libxml2 took it for the end of the value.
    void nulByteReadAsReplacementCharacter() {
        const PageLinks links =
            extractLinks(std::string("<p>a\0b<a href='/x\0y'>x</a><a href=/z>z</a>", 43), "https://a.com/");
        QCOMPARE(links.links, (std::vector<std::string>{"https://a.com/x%EF%BF%BDy", "https://a.com/z"}));
    }

    void looksBinary_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("binary");
        QTest::newRow("HTML with NUL bytes") << QByteArray("\n <!doctype html><p>a\0b\x01</p>", 28) << false;
        QTest::newRow("text") << QByteArray("plain text\r\n\tand a form feed \f") << false;
        QTest::newRow("PDF") << QByteArray("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj <</Type /Catalog>>") << true;
        QTest::newRow("PostScript") << QByteArray("%!PS-Adobe-3.0\n") << true;
        // As the crawler stores them, decoded as Windows-1252: control bytes stay.
        QTest::newRow("PNG") << QByteArray("\xE2\x80\xB0PNG\r\n\x1A\n\0\0\0\rIHDR", 18) << true;
        QTest::newRow("JPEG") << QByteArray("\xC3\xBF\xC3\x98\xC3\xBF\xC3\xA0\0\x10JFIF", 14) << true;
        QTest::newRow("control byte past the first KiB") << QByteArray(QByteArray(1024, 'a') + '\x01') << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void looksBinary() {
        QFETCH(QByteArray, text);
        QFETCH(bool, binary);
        QCOMPARE(veltrane::engine::looksBinary(std::string_view(text.constData(), size_t(text.size()))), binary);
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
        QTest::newRow("UTF-8 declared") << QByteArray("<meta charset=utf8>caf\xC3\xA9") << QByteArray("text/html") << QByteArray("<meta charset=utf8>caf\xC3\xA9");
        QTest::newRow("UTF-8 declared, invalid bytes") << QByteArray("caf\xE9") << QByteArray("text/html; charset=UTF-8") << QByteArray("caf\xC3\xA9");
    }
    void decoding() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, utf8);
        const std::string type = contentType.toStdString();
        const std::string bytes = body.toStdString();
        QCOMPARE(QByteArray::fromStdString(decodeToUtf8(std::string_view(bytes), type)), utf8);
        // The body handed over whole: taken as it is where it is the text, else left as it was.
        std::string handedOver = bytes;
        QCOMPARE(QByteArray::fromStdString(decodeToUtf8(std::move(handedOver), type)), utf8);
        QVERIFY(handedOver.empty() ? bytes == utf8.toStdString() : handedOver == bytes);
    }
};

VELTRANE_TEST(UrlTest)
#include "tst_url.moc"
