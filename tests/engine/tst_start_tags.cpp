// The start-tag reader against libxml2's HTML parser, which it replaced: for each text, both
// readers must hand over the same elements, attributes and values, and say alike whether the text
// held an element. Every row is read four ways: all elements and the link elements alone, with
// the attribute limit and with a limit of 2. Some rows also pin what libxml2 reads, so that the
// table shows the behaviour it holds the reader to.

#include "engine/html_links.h"
#include "engine/libxml2_start_tags.h"
#include "engine/start_tags.h"
#include "tests/support/test_main.h"

#include <QTest>

#include <string>

using namespace veltrane::engine;

namespace {

// What a reader hands over, one line per element: <name [attribute]="value" [bare](null)>,
// bytes outside printable ASCII as \xNN; and "true" or "false" for whether it saw an element.
void record(void* user, const char* name, const char* const* attributes) {
    auto& out = *static_cast<std::string*>(user);
    const auto escaped = [&out](const char* text) {
        static const char* hex = "0123456789ABCDEF";
        for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
            if (*c < 0x20 || *c >= 0x7F) {
                out += "\\x";
                out += hex[*c >> 4];
                out += hex[*c & 15];
            } else {
                out += static_cast<char>(*c);
            }
        }
    };
    out += '<';
    escaped(name);
    for (const char* const* a = attributes; a[0]; a += 2) {
        out += " [";
        escaped(a[0]);
        out += ']';
        if (a[1]) {
            out += "=\"";
            escaped(a[1]);
            out += '"';
        } else {
            out += "(null)";
        }
    }
    out += ">\n";
}

QByteArray readWith(bool libxml2, const QByteArray& html, bool linkElementsOnly, std::size_t maxAttributes) {
    std::string out;
    StartTagOptions options;
    options.linkElementsOnly = linkElementsOnly;
    options.maxAttributes = maxAttributes;
    const std::string_view text(html.constData(), std::size_t(html.size()));
    const bool sawElement = libxml2 ? scanStartTagsWithLibxml2(text, &record, &out, options)
                                    : scanStartTags(text, &record, &out, options);
    out += sawElement ? "true" : "false";
    return QByteArray::fromStdString(out);
}

QByteArray repeated(const char* text, int times) {
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

} // namespace

class StartTagsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sameAsLibxml2_data() {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QByteArray>("libxml2"); // all elements, as libxml2 reads them; empty: not pinned
        const auto row = [](const char* name, const QByteArray& html, const QByteArray& expected = {}) {
            QTest::newRow(name) << html << expected;
        };

        // The elements the crawler reads.
        row("page", "<!DOCTYPE html><html><head><base href=/b/><meta name=robots content=noindex>"
                    "<link rel=canonical href=/c></head><body><a href=/a rel=nofollow>a</a>"
                    "<map><area href=/ar></map><iframe src=/i></iframe></body></html>",
            "<html>\n<head>\n<base [href]=\"/b/\">\n<meta [name]=\"robots\" [content]=\"noindex\">\n"
            "<link [rel]=\"canonical\" [href]=\"/c\">\n<body>\n<a [href]=\"/a\" [rel]=\"nofollow\">\n"
            "<map>\n<area [href]=\"/ar\">\n<iframe [src]=\"/i\">\ntrue");
        row("frames imply no body, a link after them does", "<html><frameset><frame src=a><frame src=b></frameset><noframes><a href=c>",
            "<html>\n<frameset>\n<frame [src]=\"a\">\n<frame [src]=\"b\">\n<noframes>\n<body>\n<a [href]=\"c\">\ntrue");
        row("names lower-cased", "<A HREF=x ReL=NoFollow><META NAME=Robots CONTENT=x>",
            "<html>\n<body>\n<a [href]=\"x\" [rel]=\"NoFollow\">\n<meta [name]=\"Robots\" [content]=\"x\">\ntrue");
        row("duplicate attributes: the first kept", "<a href=1 HREF=2 rel=a href=3 rel=b>",
            "<html>\n<body>\n<a [href]=\"1\" [rel]=\"a\">\ntrue");
        row("attribute without a value", "<a href rel= x=>",
            "<html>\n<body>\n<a [href](null) [rel]=\"x=\">\ntrue");
        row("values quoted and not", "<a href = 'a\"b' title=\"x'y\" id=c/d class=e>f>",
            "<html>\n<body>\n<a [href]=\"a\"b\" [title]=\"x'y\" [id]=\"c/d\" [class]=\"e\">\ntrue");
        row("no blank between attributes", "<a href=\"x\"rel='y'id=z>");
        row("text that is no attribute", "<a \"q\" 'r' =s / href=1 \xC3\xA9=2 -x=3>");
        row("slash before a name", "<a/href=2><a href=3/>");

        // Character references in values: those of the HTML 4 table with ";", numeric ones.
        row("named references", "<a href=\"&amp;&lt;&gt;&quot;&apos;&nbsp;&eacute;&euro;&hearts;\">",
            "<html>\n<body>\n<a [href]=\"&<>\"'\\xC2\\xA0\\xC3\\xA9\\xE2\\x82\\xAC\\xE2\\x99\\xA5\">\ntrue");
        row("named references without ;", "<a href=\"&amp &amp=1&ampx &lt3 &copy2022\">",
            "<html>\n<body>\n<a [href]=\"&amp &amp=1&ampx &lt3 &copy2022\">\ntrue");
        row("unknown and odd names", "<a href=\"&AMP; &Amp; &foo; &; & x &#; &#x; &. &_a; &a.b; &\xC3\xA9;\">");
        row("numeric references", "<a href=\"&#65;&#x42;&#X43;&#0068;&#x000045 &#70x &#x47g\">",
            "<html>\n<body>\n<a [href]=\"ABCDE Fx Gg\">\ntrue");
        row("numeric references beyond ASCII", "<a href=\"&#233;&#x20AC;&#x1F600;&#160;\">");
        row("reference to no character ends the value", "<a href=\"/a&#0;b\" title=\"&#xD800;x\" id=\"&#1;y\" rel=\"&#x110000;z\">",
            "<html>\n<body>\n<a [href]=\"/a\" [title]=\"\" [id]=\"\" [rel]=\"\">\ntrue");
        row("huge numeric reference", "<a href=\"&#99999999999999999999;x&#xFFFFFFFFFFFF;y\">");
        row("references in unquoted values", "<a href=a&amp;b&#x3E;c&gt>x");
        row("reference at the end", "<a href=x&amp");
        row("references in text imply nothing more", "<a href=x>&amp; &#0; &bogus;</a>");

        // Raw text.
        row("script text", "<script>document.write('<a href=1>')</script><a href=2>",
            "<html>\n<head>\n<script>\n<body>\n<a [href]=\"2\">\ntrue");
        row("end tag of another name in script", "<script>x</scripts><a href=1></a><a href=2></SCRIPT ><a href=3>",
            "<html>\n<head>\n<script>\n<body>\n<a [href]=\"3\">\ntrue");
        row("style text", "<style>a<b></style ><a href=1><STYLE>x</sTyLe/><a href=2>");
        row("self-closed script holds no text", "<script/><a href=1><script src=x/><a href=2></script><a href=3>");
        row("script never closed", "<p><script>var a = '<a href=1>';");
        row("end tag at the end of the script", "<script>x</script");
        row("textarea and title are no raw text", "<title><a href=1></title><textarea><a href=2></textarea>");

        // Comments, doctypes, processing instructions.
        row("comment", "<!-- <a href=1> --><a href=2>", "<html>\n<body>\n<a [href]=\"2\">\ntrue");
        row("comment closed by --!>", "<!-- x --!><a href=1> -->");
        row("comment that starts with >", "<!--><a href=1>--><a href=2>");
        row("short comments", "<!----><a href=1><!---><a href=2>--><a href=3>");
        row("comment never closed", "<a href=1><!-- <a href=2>");
        row("doctype", "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" 'x>y'><a href=1>");
        row("doctype in lower case, name with a letter beyond ASCII", "<!doctype h\xC3\xA9 system \"a>b\"><a href=1>");
        row("doctype in content", "<p>x<!DOCTYPE html><a href=1>");
        row("doctype never closed", "<!DOCTYPE html PUBLIC \"a");
        row("processing instruction", "<?xml version=\"1.0\"?><a href=1><?php echo '<a href=2>' ?><a href=3>");
        row("processing instruction without a name", "<?><a href=1><? x><a href=2>");
        row("processing instruction at the end", "<?php");

        // End tags, and what follows </html>.
        row("end tag holding markup", "<p></a href='<a href=1>'><a href=2>",
            "<html>\n<body>\n<p>\n<a [href]=\"2\">\ntrue");
        row("end tag without a name", "<p></ a><a href=1></><a href=2>");
        row("links after </html>", "<html><body><a href=1></body></html><a href=2></HTML\t><a href=3>",
            "<html>\n<body>\n<a [href]=\"1\">\n<a [href]=\"2\">\n<a [href]=\"3\">\ntrue");
        row("end tag of html that is not taken out", "<a href=1></html/> <a href=2>",
            "<html>\n<body>\n<a [href]=\"1\">\ntrue");
        row("text after the document's end", "<html></html/> x y <a href=1>");
        row("comments after the document's end", "<a></html/><!-- c --> <?pi?>\n<!-- d --> z");
        row("end tag before any element", "</p> <a href=1>", "false");
        row("text after an end tag before any element", "</p> x<a href=1>", "<html>\n<body>\n<p>\ntrue");
        row("</htmlx> is another tag", "<a href=1></htmlx><a href=2>");

        // The open elements: implied, closed by start tags, closed by end tags by priority.
        row("head elements imply a head", "<meta name=a content=b><title>t</title><link rel=c href=d><p><base href=e>");
        row("text in head", "<html><head> \n <meta name=a content=b>x<link rel=c href=d>");
        row("paragraphs close paragraphs", "<p>a<p>b<div><p>c</div><a href=1></a></p><a href=2>");
        row("end tag of a lower priority stops at a div", "<table><tr><td><div><a href=1></td><a href=2></div></td><a href=3>");
        row("misplaced html, head and body", "<html><body><html lang=x><head><body class=y><a href=1></body></html/><a href=2>");
        row("misplaced tags closed by themselves", "<html><body><div><body/><a href=1><html/><a href=2>");
        row("html closed by itself", "<html/></p><a href=1>");
        row("empty elements", "<br><img src=x><a href=1><hr/><input><a href=2>");
        row("unknown elements", "<nav><custom-el x=1><a href=1></custom-el></nav><svg><path d=x/></svg><a href=2>");
        row("tag without an end", "<p><a href=\"x");
        row("tag without an end, unquoted", "<p><a href=x");
        row("deep nesting", repeated("<div><span><font>", 2000) + "<a href=1>" + repeated("</td>", 500) + "<a href=2>");

        // NUL bytes, long names, the attribute limit.
        row("NUL bytes", QByteArray("<p>a\0b<a href='/x\0y' t\0=1>x</a>\0<a href=/z>", 43));
        row("element name cut at 100 characters", "<" + QByteArray(105, 'a') + " href=1><" + QByteArray(100, 'b') + "c href=2>");
        row("attribute name cut at 100 characters", "<a " + QByteArray(103, 'h') + "=1 " + QByteArray(100, 'r') + "-x=2>");
        row("attribute limit", "<a " + repeated("x=1 ", 300) + "href=/late><a href=/first " + repeated("y=2 ", 300) + ">");

        // Whether the text held an element.
        row("empty", "", "false");
        row("blanks", " \n\t ", "false");
        row("comment alone", "<!-- c -->", "false");
        row("text", "text", "<html>\n<body>\n<p>\ntrue");
        row("doctype and one character", "<!DOCTYPE html>x", "false");
        row("doctype and two characters", "<!DOCTYPE html>xy", "<html>\n<body>\n<p>\ntrue");
        row("short <! markup", "<!x>", "false");
        row("<! markup of nine bytes", "<!abcdefg", "<html>\n<body>\n<p>\ntrue");
        row("ampersand alone", "&", "false");
        row("ampersand and more", "&x", "<html>\n<body>\n<p>\ntrue");
        row("reference to nothing alone", "&#0;", "false");
        row("< alone", "<", "false");
        row("< and a blank", "< ", "false");
        row("< and text", "< b", "<html>\n<body>\n<p>\ntrue");
        row("control character alone", "\x01", "<html>\n<body>\n<p>\ntrue");
        row("control characters in text", " \x01\x02 <a>");
        row("character no text may hold", "\xEF\xBF\xBE ", "false");
        row("byte-order mark", "\xEF\xBB\xBF<!DOCTYPE html><html><head><link rel=canonical href=/c>",
            "<html>\n<body>\n<p>\n<link [rel]=\"canonical\" [href]=\"/c\">\ntrue");
        row("a block of blanks in html implies a paragraph", "<html>" + QByteArray(1000, ' ') + "<a href=1>");
        row("fewer blanks imply nothing", "<html>" + QByteArray(999, ' ') + "<a href=1>");
        row("blanks before a reference", "<html> &#0;<a href=1>");
    }

    void sameAsLibxml2() {
        QFETCH(QByteArray, html);
        QFETCH(QByteArray, libxml2);
        for (const bool linkElementsOnly : {false, true}) {
            for (const std::size_t limit : {kMaxAttributesPerTag, std::size_t(2)}) {
                const QByteArray reference = readWith(true, html, linkElementsOnly, limit);
                QCOMPARE(readWith(false, html, linkElementsOnly, limit), reference);
                if (!libxml2.isEmpty() && !linkElementsOnly && limit == kMaxAttributesPerTag)
                    QCOMPARE(reference, libxml2);
            }
        }
    }

    // Texts of more than one chunk of the parser's: what it reads depends on where its calls
    // end, around the ends of chunks and after the document's end.
    void sameAsLibxml2AcrossChunks_data() {
        QTest::addColumn<QByteArray>("html");
        const QByteArray filler = repeated("<p>text <a href=/x>x</a></p>\n", (1 << 20) / 28 - 1);
        const auto row = [&filler](const char* name, const QByteArray& tail, int shift) {
            QByteArray html = filler;
            html.chop(shift);
            QTest::newRow(name) << html + tail;
        };
        for (const int shift : {0, 10, 40}) {
            row("links after the first chunk", "<a href=/end><!-- c --><a href=/last>", shift);
            row("comment that starts with > at the end of a chunk", "<!--><a href=1>--><a href=2>", shift);
            row("quotes the look-ahead pairs otherwise", "<a x'y b=\">\" c='><a href=1>'>", shift);
            row("script across the end of a chunk", "<script>a</b>c<a href=1></script><a href=2>", shift);
            row("text after the document's end", "<html></html/> x <!-- a --> y <a href=1>", shift);
            row("attribute limit", "<a " + repeated("x=1 ", 300) + "href=/late><a href=1>", shift);
        }
    }
    void sameAsLibxml2AcrossChunks() {
        QFETCH(QByteArray, html);
        QCOMPARE(readWith(false, html, true, kMaxAttributesPerTag), readWith(true, html, true, kMaxAttributesPerTag));
        QCOMPARE(readWith(false, html, false, 2), readWith(true, html, false, 2));
    }

    // The link elements alone are read with their attributes; whether the text held an element
    // counts all elements.
    void linkElementsOnly() {
        std::string out;
        StartTagOptions options;
        options.linkElementsOnly = true;
        QVERIFY(scanStartTags("<div class=a><a href=1><span><link rel=c href=2><p>", &record, &out, options));
        QCOMPARE(out, std::string("<a [href]=\"1\">\n<link [rel]=\"c\" [href]=\"2\">\n"));
        out.clear();
        QVERIFY(scanStartTags("<div>", &record, &out, options));
        QVERIFY(out.empty());
    }
};

VELTRANE_TEST(StartTagsTest)
#include "tst_start_tags.moc"
