/*
 * Drives the new-project wizard through a window fixture against local test servers and unused
 * ports. Each test builds a Wizard, types a site into Edit1 and runs the check with Button1Click.
 * It then reads the entry-point report from SynEdit1, the start pages from SynEdit2 and which
 * buttons are enabled. The later tests call Button2Click and check what lands on disk and what the
 * main window opens: settings files, a page limit, an existing folder, and the same site typed
 * another way.
 */
#include "app/Options.h"
#include "app/main.h"
#include "app/widgets.h"
#include "projects/unit_newForm.h"
#include "tests/support/project_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/test_site.h"
#include "tests/support/test_server.h"
#include "tests/support/window_fixture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace veltrane;
using namespace veltrane::test;

namespace {

// Every test builds one. The constructor shows the form, so its fields start from the settings.
// test() types the site and returns only after the check ends, so each report is complete when it
// returns.
struct Wizard : WindowFixture {
    Wizard() {
        wizard = windows->newProject;
        wizard->FormShow();
    }
    void test(const QString& site) {
        wizard->Edit1->setText(site);
        wizard->Button1Click();
    }
    TNewProject* wizard = nullptr;
};

QString local(int port) { return u"127.0.0.1:"_s + QString::number(port); }

} // namespace

class WizardTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cancelAbandonsATestThatNeverAnswers() {
        // A host that accepts the connection and never answers held the wizard for 30 s per
        // request, with Cancel waiting it out.
        TestSite site;
        site.page("/", "<p>late</p>");
        site.hold("/", std::chrono::seconds(20));
        QVERIFY(site.start());
        Wizard w;
        QElapsedTimer t;
        t.start();
        // Armed before w.test, because test() does not return until the check ends. The click can
        // land 300 ms in only because events keep being processed during the check. Parenting the
        // timer to w.wizard drops it if the form is gone.
        QTimer::singleShot(300, w.wizard, [&] { w.wizard->Button5->click(); });
        w.test(QString::fromStdString(site.server.host()));
        // The held answer would take 20 s, so ending within 3 s shows the request was dropped, not
        // waited out.
        QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(!w.wizard->Button2->isEnabled());
        QVERIFY(w.wizard->Button1->isEnabled());
        QVERIFY(w.wizard->Edit1->isEnabled());
    }

    void siteTextIsNormalised_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("site");
        QTest::newRow("upper-case https scheme and trailing slash")
            << u"HTTPS://127.0.0.1:%1/"_s << u"127.0.0.1:%1"_s;
        QTest::newRow("two schemes in a row") << u"http://HTTPS://127.0.0.1:%1"_s << u"127.0.0.1:%1"_s;
        // Path letters are lower-cased and every trailing slash dropped, while the inner slashes
        // stay.
        QTest::newRow("path keeps all but trailing slashes")
            << u"127.0.0.1:%1/Shop/Items///"_s << u"127.0.0.1:%1/shop/items"_s;
        // A leading blank is not trimmed.
        QTest::newRow("blanks stay") << u" 127.0.0.1:%1"_s << u" 127.0.0.1:%1"_s;
    }
    void siteTextIsNormalised() {
        QFETCH(QString, typed);
        QFETCH(QString, site);
        const int port = unusedPort();
        Wizard w;
        // Compared after the check, so this is the form the wizard writes back into the box.
        w.test(typed.arg(port));
        QCOMPARE(w.wizard->Edit1->text(), site.arg(port));
    }

    void plainHttp200() {
        TestServer server;
        server.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html></html>", "text/html");
        });
        QVERIFY(server.start());
        Wizard w;
        const QString s = local(server.port());
        w.test(u"http://"_s + s + u"/"_s);
        // Create is allowed after a plain-http 200 even though neither https variant answered.
        QVERIFY(w.wizard->Button2->isEnabled());
        QCOMPARE(w.wizard->Button1->text(), u"Test"_s);
        // The start page is the http variant without its trailing slash.
        QCOMPARE(w.wizard->SynEdit2->lines(), QStringList{u"http://"_s + s});
        const QStringList report = w.wizard->SynEdit1->lines();
        QCOMPARE(report.mid(0, 3), (QStringList{u"---[ Entry Points Variants: ]---"_s, QString(),
                                                u"http://"_s + s + u" - 200 -> "_s}));
        // A plain-http server answers no TLS handshake: each https line says so below it.
        QCOMPARE(report[4], u"https://"_s + s + u" - 500 -> "_s);
        QVERIFY2(report[5].startsWith(u"   No answer: the TLS handshake failed: "_s), qPrintable(report[5]));
        QCOMPARE(report[7], u"https://"_s + s + u"/ - 500 -> "_s);
        QVERIFY2(report[8].startsWith(u"   No answer: the TLS handshake failed: "_s), qPrintable(report[8]));
        // From report index 9 on: a blank, the hints header, a blank and the one hint about the
        // missing https redirect.
        QCOMPARE(report.mid(9), (QStringList{QString(), u"---[ Hints ]---"_s, QString(),
                                             u"Server does not redirect "_s + s +
                                                 u" to secure (https://) version "_s}));
        // The test sends the settings' default user agent, not the wizard's box.
        QCOMPARE(QString::fromStdString(server.requests().front().userAgent),
                 f_settingsAgent(w));
    }

    void redirectToHttpsIsGood() {
        TestServer server;
        // Nothing listens on securePort, yet the checks below pass: the wizard takes the Location
        // header as the start page without the target answering.
        const int securePort = unusedPort();
        const std::string target = "https://127.0.0.1:" + std::to_string(securePort) + "/";
        server.http.Get("/", [&](const httplib::Request&, httplib::Response& res) {
            res.status = 301;
            res.set_header("Location", target);
        });
        QVERIFY(server.start());
        Wizard w;
        const QString s = local(server.port());
        w.test(s);
        const QString t = QString::fromStdString(target);
        QCOMPARE(w.wizard->SynEdit1->lines()[2], u"http://"_s + s + u" - 301 -> "_s + t);
        QCOMPARE(w.wizard->SynEdit1->lines().last(), u" Good: "_s + s + u" redirects to "_s + t);
        QCOMPARE(w.wizard->SynEdit2->lines(), QStringList{t});
        QVERIFY(w.wizard->Button2->isEnabled());
    }

    void unreachableHostReportsFailure() {
        Wizard w;
        // No listener on this port, so the connection fails and the wizard reports status 500.
        const int port = unusedPort();
        const QString s = local(port);
        w.test(s);
        const QStringList report = w.wizard->SynEdit1->lines();
        QCOMPARE(report[0], u"Something Went Wrong -- Response Code: 500"_s);
        // The made-up 500 gets the real reason beside it, as libcurl gives it.
        QVERIFY2(report[1].startsWith(u"No answer: no connection (refused, unreachable or closed): "_s),
                 qPrintable(report[1]));
        // The reason names the port, which shows it is the real connection error.
        QVERIFY2(report[1].contains(QString::number(port)), qPrintable(report[1]));
        QCOMPARE(report[2], u"--- HEADERS ---"_s);
        QCOMPARE(report[3], u"GET / HTTP/1.1"_s);
        QCOMPARE(report[4], u"Host: "_s + s);
        QVERIFY(report[5].startsWith(u"User-Agent: "_s));
        // Exactly six lines: the failure, its reason and the request's header block, with no
        // variant list or hints.
        QCOMPARE(report.size(), 6);
        QVERIFY(!w.wizard->Button2->isEnabled());
        QCOMPARE(w.wizard->Button1->text(), u"Test"_s);
    }

    void editingSiteAfterTestResets() {
        TestServer server;
        server.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("ok", "text/html");
        });
        QVERIFY(server.start());
        Wizard w;
        w.test(local(server.port()));
        QVERIFY(w.wizard->Button2->isEnabled());
        // Given a line so that its clearing on edit can be seen.
        w.wizard->SynEdit4->setLines({u"*x*"_s});
        const QStringList exclusions = w.wizard->SynEdit3->lines();
        // A key press, not setText, so the box reacts as it does to a user's typing.
        QTest::keyClick(w.wizard->Edit1, Qt::Key_A);
        QVERIFY(!w.wizard->Button2->isEnabled());
        QCOMPARE(w.wizard->SynEdit2->lineCount(), 0);
        QCOMPARE(w.wizard->SynEdit4->lineCount(), 0);
        QCOMPARE(w.wizard->SynEdit1->lineCount(), 0);
        // The exclusion patterns survive the reset; only the check's results are cleared.
        QCOMPARE(w.wizard->SynEdit3->lines(), exclusions);
    }

    void enterInSiteBoxRunsTest() {
        Wizard w;
        w.wizard->Edit1->setText(local(unusedPort()));
        // Return alone must start the check. Nothing listens, so the failure line proves it ran,
        // and value(0) gives an empty string if nothing was written.
        QTest::keyClick(w.wizard->Edit1, Qt::Key_Return);
        QCOMPARE(w.wizard->SynEdit1->lines().value(0),
                 u"Something Went Wrong -- Response Code: 500"_s);
    }

    void showingStartsFromSettings() {
        Wizard w;
        // Leftovers from an earlier showing, which FormShow must undo.
        w.wizard->Edit1->setText(u"old.com"_s);
        w.wizard->PageControl1->setCurrentIndex(2);
        w.wizard->FormShow();
        QCOMPARE(w.wizard->Edit1->text(), QString());
        QCOMPARE(w.wizard->PageControl1->currentIndex(), 0);
        QCOMPARE(w.wizard->SynEdit3->lines(), builtInExcludePatterns());
        // The settings' defaults are restored: 4 threads per site and a delay capped at 50000.
        QCOMPARE(w.wizard->threadsPerSite->value(), 4);
        QCOMPARE(w.wizard->delay->maximum(), 50000);
        QVERIFY(!w.wizard->Button2->isEnabled());
    }

    void createProjectWritesAndOpens() {
        Wizard w;
        w.wizard->Edit1->setText(u"site.test"_s);
        w.wizard->SynEdit2->setLines({u"https://site.test/"_s});
        w.wizard->threadsPerSite->setValue(2);
        // Called without a check first: the start page and thread count set above are what gets
        // written.
        w.wizard->Button2Click();
        const ProjectFolder p(projectFolderPath(w.rootDataFolder(), u"site.test"_s));
        // Settings files are written as lines ending in CR LF.
        QCOMPARE(readFile(p.settingsFile(u"startPages.txt"_s)), QByteArray("https://site.test/\r\n"));
        QCOMPARE(readFile(p.settingsFile(u"threads.txt"_s)), QByteArray("2\r\n"));
        QCOMPARE(w.main()->openProjectMarker(), u"site.test"_s);
        // The main window's button reads Close once the project is open.
        QCOMPARE(w.main()->Button1->text(), u"Close"_s);
    }

    // The wizard's page limit: the default adds no file (the project has the seven of old), a
    // larger one is written and is what the opened project runs with; a new showing starts at
    // the default again.
    void createProjectWithPageLimit_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QByteArray>("file"); // empty: no pageLimit.txt
        QTest::newRow("default") << 50000 << QByteArray();
        QTest::newRow("above the default") << 200000 << QByteArray("200000\r\n");
    }
    void createProjectWithPageLimit() {
        QFETCH(int, limit);
        QFETCH(QByteArray, file);
        Wizard w;
        // A fresh showing starts at 50000, the default row's value.
        QCOMPARE(w.wizard->pageLimit->value(), 50000);
        w.wizard->Edit1->setText(u"site.test"_s);
        w.wizard->pageLimit->setValue(limit);
        w.wizard->Button2Click();
        const ProjectFolder p(projectFolderPath(w.rootDataFolder(), u"site.test"_s));
        // Only a limit off the default gets a file of its own.
        QCOMPARE(QFileInfo::exists(p.settingsFile(u"pageLimit.txt"_s)), !file.isEmpty());
        if (!file.isEmpty())
            QCOMPARE(readFile(p.settingsFile(u"pageLimit.txt"_s)), file);
        QCOMPARE(w.main()->openProjectMarker(), u"site.test"_s);
        QCOMPARE(w.main()->runInputs().pageLimit, limit);
        // The wind-down count is one less than the limit: 50000 gives 49999, 200000 gives 199999.
        QCOMPARE(w.main()->runInputs().windDownCount, limit - 1);
        w.wizard->FormShow();
        // Showing the form again puts a changed limit back to 50000.
        QCOMPARE(w.wizard->pageLimit->value(), 50000);
    }

    void createProjectForExistingFolderWritesNothing() {
        Wizard w;
        const QString path = projectFolderPath(w.rootDataFolder(), u"site.test"_s);
        // A folder holding a foreign file already sits at the project's path.
        writeFile(QDir(path).filePath(u"mine.txt"_s), "x");
        w.wizard->Edit1->setText(u"site.test"_s);
        w.wizard->Button2Click();
        const auto informs = w.dialogs->callsOf(u"inform"_s);
        QCOMPARE(informs.size(), 1);
        QCOMPARE(informs[0].text, u"Project for this site already exists!"_s);
        // Nothing is added or replaced: the folder still holds just mine.txt.
        QCOMPARE(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{u"mine.txt"_s});
        QCOMPARE(w.main()->openProjectMarker(), QString());
    }

    void noAnswerReasons_data() {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused connection, first variant")
            << u"refused"_s << u"No answer: no connection (refused, unreachable or closed): "_s;
        QTest::newRow("https on a plain-http server")
            << u"tls"_s << u"   No answer: the TLS handshake failed: "_s;
    }
    void noAnswerReasons() {
        QFETCH(QString, variant);
        QFETCH(QString, reason);
        TestServer server;
        server.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("ok", "text/html");
        });
        QVERIFY(server.start());
        Wizard w;
        // tls uses a running plain-http server, so http answers and the https variants fail;
        // refused uses a port with no listener.
        w.test(variant == u"tls" ? local(server.port()) : local(unusedPort()));
        const QStringList report = w.wizard->SynEdit1->lines();
        // One line per failed request, right under the line it explains.
        const qsizetype at = variant == u"tls" ? 5 : 1;
        QVERIFY2(report.value(at).startsWith(reason), qPrintable(report.join(u'\n')));
        // filter matches substrings, so this counts every reason line: one per https variant for
        // tls, and one for refused.
        QCOMPARE(report.filter(u"No answer: "_s).size(), variant == u"tls" ? 2 : 1);
    }

    void sameSiteTypedAnotherWayIsOffered_data() {
        QTest::addColumn<bool>("openExisting");
        QTest::newRow("Yes opens the existing project") << true;
        QTest::newRow("No creates the second project") << false;
    }
    void sameSiteTypedAnotherWayIsOffered() {
        QFETCH(bool, openExisting);
        TestServer server;
        server.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html></html>", "text/html");
        });
        QVERIFY(server.start());
        Wizard w;
        const QString s = local(server.port());
        // The wizard's own project: the bare host with its http start page.
        w.test(s);
        QVERIFY(w.wizard->Button2->isEnabled());
        // A first project named by the bare host, closed again so the main window's button is back
        // at Create.
        w.wizard->Button2Click();
        QCOMPARE(w.main()->openProjectMarker(), s);
        w.main()->Button1->click(); // Close

        // The same site typed with its scheme in the project box, then Create.
        const QString typed = u"http://"_s + s + u"/"_s;
        // The same site with scheme and trailing slash, typed into the main window's project box.
        w.main()->textURL->setEditText(typed);
        QCOMPARE(w.main()->Button1->text(), u"Create"_s);
        // The dialog's answer is queued before the click that asks.
        w.dialogs->answers.push_back(openExisting);
        w.main()->Button1->click();
        const auto asks = w.dialogs->callsOf(u"ask"_s);
        QCOMPARE(asks.size(), 1);
        QCOMPARE(asks[0].text, u"The project \""_s + s + u"\" already crawls this site (http://"_s + s +
                                   u").\n\nOpen it instead of creating another project?"_s);
        QCOMPARE(w.main()->openProjectMarker(), openExisting ? s : typed);
        // Yes leaves no folder for the typed name; No creates it, so two projects exist.
        QCOMPARE(QFileInfo::exists(projectFolderPath(w.rootDataFolder(), typed)), !openExisting);
        QCOMPARE(listProjects(w.rootDataFolder()).size(), openExisting ? 1 : 2);
    }

private:
    // The user agent from the settings window, which the wizard's request carries instead of its
    // own box.
    static QString f_settingsAgent(Wizard& w) { return w.windows->settings->userAgent->text(); }
};

VELTRANE_TEST(WizardTest)
#include "tst_wizard.moc"
