/*
 * Drives the main window's export actions through a WindowFixture whose dialogs object takes
 * queued file names and yes/no answers and records each call by kind ("save", "ask", "error",
 * "saveFolder"). The tests then check the files written: XML sitemaps, split sitemap parts, HTML
 * link pages, plain URL lists and a status log. XML output is compared byte for byte against kHead
 * plus url entries, and it is also parsed back with libxml2 to show that its escaping round-trips.
 * Other checks cover the questions asked before an empty or overwriting save, refused base URLs,
 * write failures and the folder each save dialog is offered.
 */
#include "app/main.h"
#include "app/widgets.h"
#include "output/sitemap_export.h"
#include "tests/support/project_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <libxml/parser.h>
#include <libxml/tree.h>

using namespace Qt::StringLiterals;
using namespace veltrane;
using namespace veltrane::test;

namespace {

// This is the exact prologue and urlset opening that each sitemap starts with, including CRLF line
// ends and the spaces before them, because the tests compare files byte for byte.
const QString kHead =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    u"<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\" \r\n"
    u" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" \r\n"
    u" xsi:schemaLocation=\"http://www.sitemaps.org/schemas/sitemap/0.9 \r\n"
    u" http://www.sitemaps.org/schemas/sitemap/0.9/sitemap.xsd\"> \r\n"_s;

// The <loc> texts of a sitemap that libxml2 reads as well-formed XML; nothing when it does not.
std::optional<QStringList> locations(const QByteArray& xml) {
    // XML_PARSE_NONET keeps libxml2 from fetching anything over the network while it parses.
    xmlDoc* doc = xmlReadMemory(xml.constData(), int(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (!doc)
        return std::nullopt;
    QStringList locs;
    xmlNode* root = xmlDocGetRootElement(doc);
    // The root must be urlset in the sitemap 0.9 namespace. The result is acted on only after
    // xmlFreeDoc, so the document is freed whether the check passes or not.
    const bool ok = root && QByteArray(reinterpret_cast<const char*>(root->name)) == "urlset" &&
                    root->ns &&
                    QByteArray(reinterpret_cast<const char*>(root->ns->href)) ==
                        "http://www.sitemaps.org/schemas/sitemap/0.9";
    // Each element child of the root counts as a url entry, and the text of each node inside it is
    // taken as a location. With no whitespace between tags, as in the files written here, that is
    // just the loc text.
    for (xmlNode* url = root ? root->children : nullptr; url; url = url->next) {
        if (url->type != XML_ELEMENT_NODE)
            continue;
        for (xmlNode* loc = url->children; loc; loc = loc->next) {
            xmlChar* text = xmlNodeGetContent(loc);
            locs.append(QString::fromUtf8(reinterpret_cast<const char*>(text)));
            xmlFree(text);
        }
    }
    xmlFreeDoc(doc);
    if (!ok)
        return std::nullopt;
    // An empty urlset gives an empty list, not nullopt, and emptyListsGiveMinimalFiles relies on
    // that.
    return locs;
}

} // namespace

class ExportTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void xmlSitemapFile() {
        WindowFixture f;
        // The list holds a duplicate and the characters &, <, > and '. This shows that duplicates
        // are written as they stand and that each of these characters is escaped.
        const QStringList list = {u"https://a.com/"_s, u"https://a.com/?a=1&b=<2>"_s,
                                  u"https://a.com/"_s, u"https://a.com/it's"_s};
        f.main()->finalSitemap->setLines(list);
        // The name chosen in the dialog has no extension, and the file read back below has .xml
        // appended.
        const QString file = QDir(f.home.path()).filePath(u"sitemap"_s);
        f.dialogs->fileNames.push_back(file);
        f.main()->Button11Click();
        QCOMPARE(f.dialogs->callsOf(u"save"_s)[0].text, u"XML Files (*.xml);;All Files (*)"_s);
        const QByteArray bytes = readFile(file + u".xml"_s);
        QCOMPARE(QString::fromUtf8(bytes),
                 kHead + u"<url><loc>https://a.com/</loc></url>\r\n"
                         u"<url><loc>https://a.com/?a=1&amp;b=&lt;2&gt;</loc></url>\r\n"
                         u"<url><loc>https://a.com/</loc></url>\r\n"
                         u"<url><loc>https://a.com/it&apos;s</loc></url>\r\n"
                         u"</urlset>\r\n"_s);
        // Parsing the bytes must give back the original list, so the escaping round-trips.
        // value_or turns a parse failure into a list that cannot equal it.
        QCOMPARE(locations(bytes).value_or(QStringList{u"not well-formed"_s}), list);
    }

    void emptyListsGiveMinimalFiles() {
        WindowFixture f;
        const QString dir = f.home.path();
        f.dialogs->fileNames = {dir + u"/e.xml"_s, dir + u"/e.html"_s, dir + u"/e.txt"_s};
        f.dialogs->answers = {true, true, true}; // save the empty sitemap anyway
        f.main()->textURL->setEditText(u"a.com"_s);
        // Button11Click, Button15Click and Button9Click write the XML sitemap, the HTML page and
        // the text list, as the files checked below show. With no lines, each of them asks before
        // saving.
        f.main()->Button11Click();
        f.main()->Button15Click();
        f.main()->Button9Click();
        QCOMPARE(QString::fromUtf8(readFile(dir + u"/e.xml"_s)), kHead + u"</urlset>\r\n"_s);
        QCOMPARE(locations(readFile(dir + u"/e.xml"_s)), std::optional<QStringList>(QStringList{}));
        QCOMPARE(readFile(dir + u"/e.html"_s),
                 QByteArray("<!doctype html>\r\n<html>\r\n<head>\r\n<title>a.com -- Sitemap</title>\r\n"
                            "</head>\r\n<body>\r\n</body>\r\n"));
        QVERIFY(QFile::exists(dir + u"/e.txt"_s));
        // The empty text list is still written, as a zero-byte file.
        QCOMPARE(QFileInfo(dir + u"/e.txt"_s).size(), 0);
        const auto asked = f.dialogs->callsOf(u"ask"_s);
        QCOMPARE(asked.size(), 3);
        // The XML question says what such a file is worth; the others do not claim it.
        QVERIFY2(asked[0].text.contains(u"not valid for search engines"_s), qPrintable(asked[0].text));
        QVERIFY(asked[0].text.endsWith(u"Save an empty sitemap anyway?"_s));
        QVERIFY(!asked[1].text.contains(u"not valid"_s));
        QVERIFY(!asked[2].text.contains(u"not valid"_s));
    }

    // Answering No to the question writes nothing.
    void emptyXmlSitemapDeclinedWritesNothing() {
        WindowFixture f;
        const QString file = f.home.filePath(u"e.xml"_s);
        f.dialogs->fileNames = {file};
        f.dialogs->answers = {false};
        // The question comes before the save dialog, so after a No the queued file name is never
        // taken and no save call is recorded.
        f.main()->Button11Click();
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(f.dialogs->callsOf(u"save"_s).size(), 0);
    }

    // A base URL that is no http address is refused before anything is asked or written.
    void badBaseUrlIsRefused() {
        WindowFixture f;
        f.main()->finalSitemap->setLines({u"https://a.com/1"_s, u"https://a.com/2"_s});
        // The value has no scheme, which is what makes it fail as a base URL.
        f.main()->sitemapBase->setText(u"a.com/maps"_s);
        f.dialogs->fileNames = {f.home.filePath(u"s.xml"_s)};
        f.main()->Button11Click();
        QCOMPARE(f.dialogs->callsOf(u"error"_s).size(), 1);
        QVERIFY(f.dialogs->callsOf(u"error"_s)[0].text.contains(u"absolute http"_s));
        QVERIFY(!QFileInfo::exists(f.home.filePath(u"s.xml"_s)));
    }

    // Parts of the same names beside the chosen file are replaced only when the user says so.
    void existingPartsAreAskedAbout() {
        WindowFixture f;
        f.main()->finalSitemap->setLines({u"https://a.com/1"_s, u"https://a.com/2"_s, u"https://a.com/3"_s});
        // With the first limit at 2, the three URLs need two parts. The second part, s-2.xml, gets
        // /3, and s.xml becomes the file that lists the parts by URL.
        f.main()->sitemapFileLimits = {2, 52428800};
        const QString part = f.home.filePath(u"s-2.xml"_s);
        // A file with the second part's name already exists, so the export must ask before
        // replacing it.
        writeFile(part, "mine");
        f.dialogs->fileNames = {f.home.filePath(u"s.xml"_s)};
        f.dialogs->answers = {false};
        f.main()->Button11Click();
        QCOMPARE(readFile(part), QByteArray("mine"));
        QVERIFY(!QFileInfo::exists(f.home.filePath(u"s.xml"_s)));
        const auto asked = f.dialogs->callsOf(u"ask"_s);
        QCOMPARE(asked.size(), 1);
        // The question names s-2.xml, which exists on disk, and not s-1.xml, which does not.
        QVERIFY2(asked[0].text.contains(u"s-2.xml"_s) && !asked[0].text.contains(u"s-1.xml"_s),
                 qPrintable(asked[0].text));
        f.dialogs->fileNames = {f.home.filePath(u"s.xml"_s)};
        f.dialogs->answers = {true};
        // A Yes on the second try replaces the part and writes s.xml, which links to the part
        // under the site's address.
        f.main()->Button11Click();
        QVERIFY(readFile(part).contains("<loc>https://a.com/3</loc>"));
        QVERIFY(readFile(f.home.filePath(u"s.xml"_s)).contains("<loc>https://a.com/s-2.xml</loc>"));
    }

    void htmlPageFollowsProjectBoxAndEscapes() {
        WindowFixture f;
        f.main()->finalSitemap->setLines({u"https://a.com/x?a&b"_s, u"https://a.com/x?a&b"_s});
        // The project box supplies the page title, and this value holds each character that must
        // be escaped.
        f.main()->textURL->setEditText(u"Tom & Jerry's <site>"_s);
        const QString file = QDir(f.home.path()).filePath(u"page.html"_s);
        f.dialogs->fileNames.push_back(file);
        f.main()->Button15Click();
        QCOMPARE(f.dialogs->callsOf(u"save"_s)[0].text,
                 u"HTML Files (*.htm *.html);;All Files (*)"_s);
        QCOMPARE(f.dialogs->callsOf(u"save"_s)[0].extra, u"html"_s);
        const QStringList lines = QString::fromUtf8(readFile(file)).split(u"\r\n"_s);
        QCOMPARE(lines[3], u"<title>Tom &amp; Jerry&apos;s &lt;site&gt; -- Sitemap</title>"_s);
        // The href and the link text are escaped alike, and the duplicate URL gives a second
        // identical line.
        QCOMPARE(lines[6], u"<a href=\"https://a.com/x?a&amp;b\">https://a.com/x?a&amp;b</a><br />"_s);
        QCOMPARE(lines[7], lines[6]);
        QCOMPARE(lines[8], u"</body>"_s);
    }

    void textListAndOverwritePrompt() {
        WindowFixture f;
        f.main()->finalSitemap->setLines({u"https://a.com/1"_s, u"https://a.com/2"_s});
        const QString file = QDir(f.home.path()).filePath(u"list.txt"_s);
        writeFile(file, "old");
        f.dialogs->fileNames.push_back(file);
        // The first try answers No to the overwrite question, so the old contents stay; the second
        // try answers Yes.
        f.dialogs->answers.push_back(false);
        f.main()->Button9Click();
        QCOMPARE(readFile(file), QByteArray("old"));
        f.dialogs->fileNames.push_back(file);
        f.dialogs->answers.push_back(true);
        f.main()->Button9Click();
        // Each URL ends in CRLF, the last one included.
        QCOMPARE(readFile(file), QByteArray("https://a.com/1\r\nhttps://a.com/2\r\n"));
        // There is one question per try, because the file exists both times.
        QCOMPARE(f.dialogs->callsOf(u"ask"_s).size(), 2);
    }

    void writeErrorIsReportedAndListKept() {
        WindowFixture f;
        f.main()->finalSitemap->setLines({u"https://a.com/"_s});
        // The folder does not exist, so the write fails after the dialog has returned a name.
        f.dialogs->fileNames.push_back(QDir(f.home.path()).filePath(u"no/such/dir/s.xml"_s));
        f.main()->Button11Click();
        QCOMPARE(f.dialogs->callsOf(u"error"_s).size(), 1);
        QVERIFY(f.dialogs->callsOf(u"error"_s)[0].text.contains(u"s.xml"_s));
        // A failed export leaves the final sitemap list as it was.
        QCOMPARE(f.main()->finalSitemap->lines(), QStringList{u"https://a.com/"_s});
        // The next save dialog does not start in the folder where saving failed.
        QCOMPARE(f.dialogs->callsOf(u"saveFolder"_s).size(), 1);
        QCOMPARE(f.dialogs->callsOf(u"saveFolder"_s)[0].text, QString());
    }

    void saveDialogsSuggestANameAndRememberWhereSavingWorked() {
        WindowFixture f;
        // The project box is filled, yet the suggested names do not take it: they are sitemap.*
        // for the three exports and status-log.txt for MenuItem4Click.
        f.main()->textURL->setEditText(u"a.com"_s);
        const QString dir = f.home.path();
        f.dialogs->fileNames = {dir + u"/1.xml"_s, dir + u"/2.html"_s, dir + u"/3.txt"_s,
                                dir + u"/4.txt"_s};
        f.main()->finalSitemap->setLines({u"https://a.com/"_s});
        f.main()->Button11Click();
        f.main()->Button15Click();
        f.main()->Button9Click();
        f.main()->MenuItem4Click();
        QStringList suggested;
        for (const auto& c : f.dialogs->callsOf(u"save"_s))
            suggested.append(c.title);
        QCOMPARE(suggested, (QStringList{u"sitemap.xml"_s, u"sitemap.html"_s, u"sitemap.txt"_s,
                                         u"status-log.txt"_s}));
        const auto folders = f.dialogs->callsOf(u"saveFolder"_s);
        QCOMPARE(folders.size(), 4);
        // Each of the four save dialogs, the first included, is offered the absolute path of the
        // home folder.
        for (const auto& c : folders)
            QCOMPARE(c.text, QFileInfo(dir).absoluteFilePath());
    }
};

VELTRANE_TEST(ExportTest)
#include "tst_export.moc"
