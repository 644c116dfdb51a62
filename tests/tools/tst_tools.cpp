#include "app/main.h"
#include "app/widgets.h"
#include "tests/support/project_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/test_site.h"
#include "tests/support/window_fixture.h"
#include "tools/Unit1.h"
#include "tools/update_check.h"

#include <QComboBox>
#include <QFile>
#include <QUrl>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace veltrane;
using namespace veltrane::test;

namespace {

// Opens the preview from the main window, as the user does, and gives the lines it showed.
QStringList openPreview(WindowFixture& f) {
    TForm1* preview = f.windows->robotsPreview;
    QStringList shown;
    whenShown(preview, [&] {
        shown = preview->SynEdit1->lines();
        preview->Button2->click();
    });
    f.main()->postprocessorBtn1->click();
    return shown;
}

} // namespace

class RobotsPreviewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsRobotsOfProjectBoxSite() {
        TestSite site;
        site.file("/robots.txt", "text/plain", "User-agent: *\r\nDisallow: /private/\r\n");
        QVERIFY(site.start());
        WindowFixture f;
        const QString url = QString::fromStdString(site.url(""));
        f.main()->textURL->setEditText(url);
        TForm1* preview = f.windows->robotsPreview;
        const QStringList shown = openPreview(f);
        QCOMPARE(preview->windowTitle(), u"Robots.txt Preview"_s);
        QCOMPARE(preview->Edit1->text(), url);
        QCOMPARE(shown, (QStringList{u"User-agent: *"_s, u"Disallow: /private/"_s}));

        preview->Button1->click(); // "Download" again replaces the text
        QCOMPARE(preview->SynEdit1->lines(), shown);
    }

    void emptyOrUnreachableGivesEmptyView_data() {
        QTest::addColumn<QString>("siteText");
        QTest::addColumn<QString>("status");
        QTest::newRow("empty site box") << QString() << u"No site to look at."_s;
        QTest::newRow("unreachable host") << u"http://127.0.0.1:"_s + QString::number(unusedPort())
                                          << u"Could not fetch http://127.0.0.1:"_s;
        QTest::newRow("no robots.txt") << u"NOROBOTS"_s << u"No robots.txt at http://127.0.0.1:"_s;
    }
    void emptyOrUnreachableGivesEmptyView() {
        QFETCH(QString, siteText);
        QFETCH(QString, status);
        TestSite site; // answers 404 to everything
        QVERIFY(site.start());
        siteText.replace(u"NOROBOTS"_s, QString::fromStdString(site.url("")));
        WindowFixture f;
        TForm1* preview = f.windows->robotsPreview;
        preview->SynEdit1->setLines({u"old"_s});
        preview->Edit1->setText(siteText);
        preview->Button1Click();
        QCOMPARE(preview->SynEdit1->lineCount(), 0);
        // The window says why it is empty, with the URL tried.
        QVERIFY2(preview->statusLabel->text().startsWith(status), qPrintable(preview->statusLabel->text()));
    }

    void bareHostFailingOverHttpsSuggestsHttp() {
        // A plain-http server: the https attempt for the bare host fails in the TLS handshake.
        TestSite site;
        site.file("/robots.txt", "text/plain", "User-agent: *\n");
        QVERIFY(site.start());
        WindowFixture f;
        TForm1* preview = f.windows->robotsPreview;
        const QString host = QString::fromStdString(site.server.host());
        preview->Edit1->setText(host);
        preview->Button1Click();
        const QString status = preview->statusLabel->text();
        QVERIFY2(status.startsWith(u"Could not fetch https://"_s + host + u"/robots.txt: "_s), qPrintable(status));
        QVERIFY2(status.contains(u"type http://"_s + host + u" and press Download"_s), qPrintable(status));
        // Doing what it says works.
        preview->Edit1->setText(u"http://"_s + host);
        preview->Button1Click();
        QCOMPARE(preview->SynEdit1->lines(), QStringList{u"User-agent: *"_s});
        QCOMPARE(preview->statusLabel->text(), QString());
    }

    void httpSuggestionOnlyForBareHostsTriedOverHttps_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("tried");
        QTest::addColumn<QString>("suggested");
        QTest::newRow("bare host") << u"example.com"_s << u"https://example.com/robots.txt"_s
                                   << u"http://example.com"_s;
        QTest::newRow("bare host with port and slash") << u" 127.0.0.1:9201/ "_s
                                                       << u"https://127.0.0.1:9201/robots.txt"_s
                                                       << u"http://127.0.0.1:9201"_s;
        QTest::newRow("https typed on purpose") << u"https://example.com"_s
                                                << u"https://example.com/robots.txt"_s << QString();
        QTest::newRow("http already") << u"http://example.com"_s << u"http://example.com/robots.txt"_s
                                      << QString();
    }
    void httpSuggestionOnlyForBareHostsTriedOverHttps() {
        QFETCH(QString, typed);
        QFETCH(QString, tried);
        QFETCH(QString, suggested);
        const QString line = httpSuggestion(typed, tried);
        if (suggested.isEmpty())
            QCOMPARE(line, QString());
        else
            QVERIFY2(line.contains(u"type "_s + suggested + u" and press Download"_s), qPrintable(line));
    }

    void previewUsesTheSchemeTheCrawlUses() {
        // The wizard stores "127.0.0.1:port" with an http start page; https would find nothing.
        TestSite site;
        site.file("/robots.txt", "text/plain", "User-agent: *\nDisallow: /x/\n");
        QVERIFY(site.start());
        WindowFixture f;
        ProjectOptions o;
        o.site = QString::fromStdString(site.server.host());
        o.startPages = {QString::fromStdString(site.url("/"))};
        makeProject(f.rootDataFolder(), o);
        f.main()->populateMenu();
        f.main()->textURL->setEditText(o.site);
        f.main()->Button1->click();
        TForm1* preview = f.windows->robotsPreview;
        const QStringList shown = openPreview(f);
        QCOMPARE(preview->Edit1->text(), QString::fromStdString(site.url("")));
        QCOMPARE(shown, (QStringList{u"User-agent: *"_s, u"Disallow: /x/"_s}));
    }
};

class UpdateCheckTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void versionRule_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("prompt");
        QTest::newRow("same version") << QByteArray("20221211") << 200 << false;
        QTest::newRow("older") << QByteArray("20221210") << 200 << false;
        QTest::newRow("one day newer") << QByteArray("20221212") << 200 << true;
        QTest::newRow("line break after") << QByteArray("20221212\r\n") << 200 << true;
        QTest::newRow("blanks around") << QByteArray(" 20221212 ") << 200 << true;
        QTest::newRow("dotted form") << QByteArray("2022.12.11") << 200 << false;
        QTest::newRow("not found") << QByteArray("20991231") << 404 << false;
    }
    void versionRule() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, prompt);
        for (const bool accept : {true, false}) {
            TestSite site;
            site.set("/veltrane/version.txt", {status, "text/plain", body.toStdString(), {}, 0, {}});
            QVERIFY(site.start());
            WindowFixture f;
            f.main()->makerSite.base = QString::fromStdString(site.url(""));
            f.dialogs->answers.push_back(accept);
            f.main()->MenuItem7Click();
            QVERIFY(!f.main()->infoPanel->isHidden()); // shown while the check runs
            QTRY_VERIFY_WITH_TIMEOUT(f.main()->infoPanel->isHidden(), 10000);
            QCOMPARE(site.hits("/veltrane/version.txt"), 1);
            const auto asks = f.dialogs->callsOf(u"ask"_s);
            QCOMPARE(asks.size(), prompt ? 1 : 0);
            if (prompt) {
                QCOMPARE(asks[0].title, u"Update Available"_s);
                QCOMPARE(asks[0].text,
                         u"New version of Veltrane is published. Do you want to download it?"_s);
            }
            const auto urls = f.dialogs->callsOf(u"url"_s);
            QCOMPARE(urls.size(), prompt && accept ? 1 : 0);
            if (!urls.isEmpty())
                QCOMPARE(urls[0].text, QString::fromStdString(site.url("/veltrane/download.html")));
        }
    }

    void startUpCheckRunsOnceFromTimer() {
        TestSite site;
        site.file("/veltrane/version.txt", "text/plain", "20221211");
        QVERIFY(site.start());
        WindowFixture f;
        f.main()->makerSite.base = QString::fromStdString(site.url(""));
        f.main()->Timer1Timer();
        QVERIFY(!f.main()->Timer1->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(f.main()->infoPanel->isHidden(), 10000);
        QCOMPARE(site.hits("/veltrane/version.txt"), 1);
    }

    void windowStaysUsableDuringCheck() {
        TestSite site;
        site.set("/veltrane/version.txt", {200, "text/plain", "20991231", {}, 1500, {}});
        QVERIFY(site.start());
        WindowFixture f;
        f.main()->makerSite.base = QString::fromStdString(site.url(""));
        QElapsedTimer t;
        t.start();
        f.main()->MenuItem7Click();
        QVERIFY(t.elapsed() < 500); // returns at once, the answer comes later
        f.main()->MenuItem7Click(); // a second click while one runs starts nothing
        QTRY_VERIFY_WITH_TIMEOUT(f.main()->infoPanel->isHidden(), 10000);
        QCOMPARE(site.hits("/veltrane/version.txt"), 1);
        QCOMPARE(f.dialogs->callsOf(u"ask"_s).size(), 1);
    }

    void helpAndAbout() {
        WindowFixture f;
        f.main()->makerSite.base = u"https://help.example/"_s;
        f.main()->MenuItem5Click();
        QCOMPARE(f.dialogs->callsOf(u"url"_s).value(0).text, u"https://help.example/veltrane/help.html"_s);
        f.main()->MenuItem6Click();
        const auto about = f.dialogs->callsOf(u"inform"_s);
        QCOMPARE(about.size(), 1);
        QVERIFY(about[0].text.startsWith(u"Veltrane 2022.12.11"_s));
        QVERIFY(about[0].text.contains(u"libcurl"_s));
    }

    void unsafeBaseIsNotUsed() {
        MakerSite site;
        site.base = u"ftp://example.com"_s;
        QCOMPARE(site.checkedBase(), QString());
        site.base = u"https://example.com//"_s;
        QCOMPARE(site.versionUrl(), u"https://example.com/veltrane/version.txt"_s);
    }

    void placeholderSiteSendsNothing() {
        // The default host is the reserved placeholder: no request, not even a name look-up,
        // and asking for updates says so.
        QVERIFY(!MakerSite().configured());
        QCOMPARE(MakerSite().checkedBase(), QString());
        WindowFixture f;
        f.main()->MenuItem7Click();
        QCOMPARE(f.dialogs->callsOf(u"inform"_s).size(), 1);
        QVERIFY(f.dialogs->callsOf(u"inform"_s)[0].text.contains(u"No update source is configured"_s));
        QVERIFY(f.main()->infoPanel->isHidden());
    }

    void getHelpOpensTheInstalledGuide() {
        WindowFixture f;
        f.main()->MenuItem5Click(); // the placeholder site has no help page: the guide it is
        const auto urls = f.dialogs->callsOf(u"url"_s);
        QCOMPARE(urls.size(), 1);
        QVERIFY(urls[0].text.startsWith(u"file:///"_s));
        QVERIFY(urls[0].text.endsWith(u"/user-guide.html"_s));
        QVERIFY(QFile::exists(QUrl(urls[0].text).toLocalFile()));
        // Without a browser, the window says where the guide is.
        f.dialogs->browserStarts = false;
        f.main()->MenuItem5Click();
        QCOMPARE(f.dialogs->callsOf(u"inform"_s).size(), 1);
        QVERIFY(f.dialogs->callsOf(u"inform"_s)[0].text.contains(u"user-guide.html"_s));
    }
};

VELTRANE_TEST(RobotsPreviewTest)
VELTRANE_TEST(UpdateCheckTest)
#include "tst_tools.moc"
