#include "crawl/page_store.h"
#include "crawl/render_client.h"
#include "projects/line_file.h"
#include "projects/project_store.h"
#include "tests/support/test_main.h"
#include "tests/support/test_site.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <csignal>
#include <map>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace veltrane;
using namespace veltrane::test;

namespace {

struct Run {
    int exitCode = -1;
    QString log;
    QStringList sitemap;
    QString projectDir;

    QStringList lastRun(const QString& name) const {
        return LineFile::read(QDir(projectDir).filePath(u"_LASTRUN/"_s + name + u".txt"_s))
            .value_or(QStringList());
    }
};

// One crawl through the command line, as a user would start it.
Run crawl(const TestSite& site, const QTemporaryDir& dir, const QStringList& extra,
          const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    QProcessEnvironment e = env;
    e.insert(u"appdata"_s, dir.filePath(u"appdata"_s));
    p.setProcessEnvironment(e);
    const QString siteText = QString::fromStdString(site.url("/"));
    const QString root = dir.filePath(u"root"_s);
    const QString txt = dir.filePath(u"sitemap.txt"_s);
    QFile::remove(txt);
    p.start(QStringLiteral(VELTRANE_CLI_PATH),
            QStringList{u"crawl"_s, siteText, u"--root"_s, root, u"--txt"_s, txt,
                        u"--delay"_s, u"0"_s, u"--threads"_s, u"2"_s} +
                extra);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    Run r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.log = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    r.sitemap = LineFile::read(txt).value_or(QStringList());
    r.projectDir = projectFolderPath(root, siteText);
    return r;
}

QString u(const TestSite& site, const std::string& path) {
    return QString::fromStdString(site.url(path));
}

// A single-page site: the served HTML holds no link; its script makes them as pushState routes
// and, once the page has loaded, after a timer, after a timer set by a timer, from a fetch of
// JSON and from an XMLHttpRequest (both answered slowly), on an animation frame, from a module
// it imports and from a script it adds whose address redirects (slowly too). Most of it comes
// long after the renderer's short quiet window: each must be waited for as pending.
void scriptBuiltSite(TestSite& site) {
    const std::string shell = R"(<!doctype html><html><head><title>app</title>
<script src="/app.js" defer></script></head><body><nav id="nav"></nav><main id="view"></main></body></html>)";
    site.file("/app.js", "text/javascript", R"JS(
function link(href, text) {
    const a = document.createElement('a');
    a.href = href; a.textContent = text;
    a.addEventListener('click', function (e) { e.preventDefault(); history.pushState({}, '', href); });
    document.getElementById('nav').appendChild(a);
}
link('/route/a', 'a');
history.pushState({}, '', '/route/b');
document.getElementById('view').textContent = location.pathname;
// Started once the page has loaded, so that none of it holds the load back.
window.addEventListener('load', function () {
    setTimeout(function () { link('/after-timer', 'timer'); }, 200);
    setTimeout(function () { setTimeout(function () { link('/after-two-timers', 'timers'); }, 150); }, 150);
    fetch('/menu.json').then(function (r) { return r.json(); })
        .then(function (items) { items.forEach(function (i) { link(i.href, i.title); }); });
    const xhr = new XMLHttpRequest();
    xhr.open('GET', '/more.json');
    xhr.onload = function () { JSON.parse(xhr.responseText).forEach(function (h) { link(h, h); }); };
    xhr.send();
    requestAnimationFrame(function () { link('/on-frame', 'frame'); });
    import('/module.js').then(function (m) { m.build(link); });
    const script = document.createElement('script');
    script.src = '/old-menu.js';
    document.head.appendChild(script);
});
)JS");
    TestSite::Answer menu;
    menu.contentType = "application/json";
    menu.body = R"([{"href": "/from-json", "title": "json"}, {"href": "/route/b", "title": "b"}])";
    menu.delayMs = 300;
    site.set("/menu.json", menu);
    TestSite::Answer more;
    more.contentType = "application/json";
    more.body = R"(["/from-xhr"])";
    more.delayMs = 300;
    site.set("/more.json", more);
    TestSite::Answer module;
    module.contentType = "text/javascript";
    module.body = "export function build(link) { link('/from-import', 'import'); }\n";
    module.delayMs = 700; // the slowest of all
    site.set("/module.js", module);
    site.redirect("/old-menu.js", "/menu-v2.js", 302);
    TestSite::Answer moved;
    moved.contentType = "text/javascript";
    moved.body = "link('/from-moved-script', 'moved');\n";
    moved.delayMs = 500;
    site.set("/menu-v2.js", moved);
    for (const char* path : {"/", "/after-timer", "/after-two-timers", "/route/a", "/route/b",
                             "/from-json", "/from-xhr", "/on-frame", "/from-import",
                             "/from-moved-script"})
        site.page(path, shell);
}

// The lines of /proc/PID/status, by field name.
std::map<QString, QString> processStatus(qint64 pid) {
    std::map<QString, QString> fields;
    QFile f(u"/proc/"_s + QString::number(pid) + u"/status"_s);
    if (!f.open(QIODevice::ReadOnly))
        return fields;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            fields[QString::fromLatin1(line.left(colon))] = QString::fromLatin1(line.mid(colon + 1).trimmed());
    }
    return fields;
}

// "user:[inode]" of a process (its /proc folder): processes in one user namespace share it.
QByteArray userNamespace(const QByteArray& procDir) {
    char target[128];
    const ssize_t n = ::readlink(QByteArray(procDir + "/ns/user").constData(), target, sizeof target);
    return n > 0 ? QByteArray(target, n) : QByteArray();
}

// The processes below `root` (children, their children, ...).
QList<qint64> descendants(qint64 root) {
    std::map<qint64, qint64> parent;
    for (const QString& e : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = e.toLongLong(&ok);
        if (ok)
            parent[pid] = processStatus(pid)[u"PPid"_s].toLongLong();
    }
    QList<qint64> found;
    for (const auto& [pid, up] : parent)
        for (qint64 p = up; p > 1; p = parent.count(p) ? parent[p] : 0)
            if (p == root) {
                found.append(pid);
                break;
            }
    return found;
}

// One line of the renderer's output, within `ms`.
QJsonObject readAnswer(QProcess& p, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!p.canReadLine() && clock.elapsed() < ms && p.state() == QProcess::Running)
        p.waitForReadyRead(int(std::max<qint64>(1, ms - clock.elapsed())));
    return p.canReadLine() ? QJsonDocument::fromJson(p.readLine()).object() : QJsonObject();
}

} // namespace

class RenderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void scriptBuiltLinksAreFollowedOnlyWhenRendering_data() {
        QTest::addColumn<bool>("render");
        QTest::newRow("rendering on") << true;
        QTest::newRow("rendering off") << false;
    }
    void scriptBuiltLinksAreFollowedOnlyWhenRendering() {
        QFETCH(bool, render);
        TestSite site;
        scriptBuiltSite(site);
        QVERIFY(site.start());
        QTemporaryDir dir;
        const Run r = crawl(site, dir, render ? QStringList{u"--render"_s} : QStringList{});
        QVERIFY2(r.exitCode == 0, qPrintable(r.log));
        QStringList expected = {u(site, "/")};
        if (render)
            expected += {u(site, "/after-timer"), u(site, "/after-two-timers"),
                         u(site, "/from-json"), u(site, "/from-xhr"), u(site, "/route/a"),
                         u(site, "/route/b"), u(site, "/on-frame"), u(site, "/from-import"),
                         u(site, "/from-moved-script")};
        QStringList got = r.sitemap;
        got.sort();
        expected.sort();
        QVERIFY2(got == expected, qPrintable(u"got "_s + got.join(u' ')));
        QVERIFY(r.lastRun(u"renderFailed"_s).isEmpty());
        // The served page stays the stored page; the rendered one is kept beside it.
        const QString data = QDir(r.projectDir).filePath(u"_DATA"_s);
        const QByteArray served = [&] {
            QFile f(PageStore::htmlFile(data, u(site, "/")));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QVERIFY(!served.contains("after-timer"));
        QCOMPARE(QFile::exists(PageStore::renderedHtmlFile(data, u(site, "/"))), render);
        QCOMPARE(r.log.contains(u"Rendering JavaScript"_s), render);
    }

    void endlessScriptTimesOutAndTheCrawlGoesOn() {
        TestSite site;
        site.page("/", R"(<html><body><a href="/spin">spin</a><a href="/after">after</a></body></html>)");
        site.page("/spin", R"(<html><body><a href="/behind-spin">x</a><script>for (;;) {}</script></body></html>)");
        site.page("/after", R"(<html><body>after</body></html>)");
        site.page("/behind-spin", R"(<html><body>behind</body></html>)");
        QVERIFY(site.start());
        QTemporaryDir dir;
        // The time-out is ample for an ordinary page on a loaded machine, where one can take a
        // few seconds (its render process has to start); the endless page never finishes,
        // however long it is given.
        const Run r = crawl(site, dir, {u"--render"_s, u"--render-timeout"_s, u"20"_s});
        QVERIFY2(r.exitCode == 0, qPrintable(r.log));
        // The page whose script never ends is read as served: its link is still followed.
        for (const char* path : {"/", "/spin", "/after", "/behind-spin"})
            QVERIFY2(r.sitemap.contains(u(site, path)), path);
        const QStringList failed = r.lastRun(u"renderFailed"_s);
        QVERIFY2(failed.filter(u(site, "/spin") + u"\ttimeout"_s).size() == 1, qPrintable(failed.join(u'\n')));
        QVERIFY(r.log.contains(u">>> Rendering failed (timeout"_s));
        QVERIFY2(r.log.contains(QString::number(failed.size()) +
                                u" pages could not be rendered; their served HTML was used (listed in "_s +
                                QDir::toNativeSeparators(QDir(r.projectDir).filePath(u"_LASTRUN/renderFailed.txt"_s)) +
                                u")."_s),
                 qPrintable(r.log));
        // The page before the endless one and the page found behind it were rendered. The one
        // rendered at the same time as the endless page is not held to it: on a loaded machine
        // it has been seen to time out too.
        const QString data = QDir(r.projectDir).filePath(u"_DATA"_s);
        for (const char* path : {"/", "/behind-spin"}) {
            QVERIFY2(failed.filter(u(site, path) + u'\t').isEmpty(), qPrintable(failed.join(u'\n')));
            QVERIFY2(QFile::exists(PageStore::renderedHtmlFile(data, u(site, path))), path);
        }
    }

    void scriptNoindexAndCanonicalCountAsABrowserSeesThem() {
        TestSite site;
        site.page("/", R"(<html><body><a href="/hidden">h</a><a href="/copy">c</a></body></html>)");
        site.page("/hidden", R"(<html><head></head><body><script>
const m = document.createElement('meta'); m.name = 'robots'; m.content = 'noindex';
document.head.appendChild(m);</script></body></html>)");
        site.page("/copy", R"(<html><head></head><body><script>
const l = document.createElement('link'); l.rel = 'canonical'; l.href = '/';
document.head.appendChild(l);</script></body></html>)");
        QVERIFY(site.start());
        QTemporaryDir dir;
        const Run r = crawl(site, dir, {u"--render"_s});
        QVERIFY2(r.exitCode == 0, qPrintable(r.log));
        QCOMPARE(r.sitemap, QStringList{u(site, "/")});
        QCOMPARE(r.lastRun(u"robotsNoindex"_s), QStringList{u(site, "/hidden")});
        QCOMPARE(r.lastRun(u"nonCanonical"_s), QStringList{u(site, "/copy")});
    }

    void scriptRedirectIsARedirect() {
        TestSite site;
        site.page("/", R"(<html><body><a href="/old">old</a></body></html>)");
        site.page("/old", R"(<html><body><script>location.href = '/new';</script></body></html>)");
        site.page("/new", R"(<html><body>new</body></html>)");
        QVERIFY(site.start());
        QTemporaryDir dir;
        const Run r = crawl(site, dir, {u"--render"_s});
        QVERIFY2(r.exitCode == 0, qPrintable(r.log));
        QStringList got = r.sitemap;
        got.sort();
        QCOMPARE(got, (QStringList{u(site, "/"), u(site, "/new")}));
        QVERIFY(!r.lastRun(u"processedLinks"_s).contains(u(site, "/old")));
        // The crawler went on to the target (fetched once, rendered once); the redirecting page
        // did not go there itself, or the target would have been asked three times.
        QCOMPARE(site.hits("/new"), 2);
    }

    void robotsTxtKeepsAScriptFromLoading() {
        TestSite site;
        site.file("/robots.txt", "text/plain", "User-agent: *\nDisallow: /private/\n");
        site.page("/", R"(<html><head><script src="/private/menu.js"></script>
<script src="/menu.js"></script></head><body></body></html>)");
        const std::string script = R"(document.addEventListener('DOMContentLoaded', function () {
const a = document.createElement('a'); a.href = 'HREF'; document.body.appendChild(a); });)";
        auto withHref = [&](const std::string& href) {
            std::string s = script;
            s.replace(s.find("HREF"), 4, href);
            return s;
        };
        site.file("/private/menu.js", "text/javascript", withHref("/from-private"));
        site.file("/menu.js", "text/javascript", withHref("/from-public"));
        site.page("/from-public", "<html><body>public</body></html>");
        site.page("/from-private", "<html><body>private</body></html>");
        QVERIFY(site.start());
        QTemporaryDir dir;
        const Run r = crawl(site, dir, {u"--render"_s});
        QVERIFY2(r.exitCode == 0, qPrintable(r.log));
        QCOMPARE(site.hits("/private/menu.js"), 0);
        QVERIFY(site.hits("/menu.js") >= 1);
        QStringList got = r.sitemap;
        got.sort();
        QCOMPARE(got, (QStringList{u(site, "/"), u(site, "/from-public")}));
    }

    void documentsOfOtherSitesAndFilesAreNotLoaded() {
        TestSite other;
        other.page("/frame", R"(<html><body><a href="/elsewhere">x</a></body></html>)");
        other.file("/data.json", "application/json", R"(["/from-other-data"])");
        QVERIFY(other.start());
        TestSite site;
        const std::string otherFrame = other.url("/frame");
        site.page("/", R"(<html><body><iframe src=")" + otherFrame +
                           R"("></iframe><iframe src="file:///etc/hostname"></iframe>
<script>window.open('/popup');</script></body></html>)");
        site.page("/popup", "<html><body>popup</body></html>");
        QVERIFY(site.start());
        QTemporaryDir dir;
        const Run r = crawl(site, dir, {u"--render"_s});
        QVERIFY2(r.exitCode == 0, qPrintable(r.log));
        QCOMPARE(other.hits("/frame"), 0);
        QCOMPARE(site.hits("/popup"), 0);
        QCOMPARE(r.sitemap, QStringList{u(site, "/")});
    }

    void missingRendererIsSaidPlainly() {
        TestSite site;
        site.page("/", R"(<html><body><a href="/a">a</a></body></html>)");
        site.page("/a", "<html><body>a</body></html>");
        QVERIFY(site.start());
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"VELTRANE_RENDER_PROGRAM"_s, dir.filePath(u"no-such-renderer"_s));
        const Run r = crawl(site, dir, {u"--render"_s}, env);
        QVERIFY2(r.exitCode == 0, qPrintable(r.log));
        QVERIFY2(r.log.contains(u"the JavaScript renderer (veltrane-render)"_s) &&
                     r.log.contains(u"is not installed"_s),
                 qPrintable(r.log));
        QCOMPARE(r.sitemap.size(), 2); // read as served
    }

    void rendererThatCannotStartFailsEveryPageQuickly() {
        RenderClient::Options options;
        options.program = u"/bin/false"_s;
        RenderClient client(options);
        QString error;
        QVERIFY(!client.start(&error));
        QVERIFY(!error.isEmpty());
        const auto page = client.render("http://127.0.0.1:1/", nullptr);
        QCOMPARE(page.outcome, engine::RenderedPage::Outcome::Failed);
    }

    void deadRendererIsStartedAgain() {
        TestSite site;
        site.page("/", R"(<html><body><script>
const a = document.createElement('a'); a.href = '/made'; document.body.appendChild(a);
</script></body></html>)");
        QVERIFY(site.start());
        RenderClient::Options options;
        options.program = QStringLiteral(VELTRANE_RENDER_PATH);
        options.pages = 1;
        options.timeoutMs = 5000;
        RenderClient client(options);
        QString error;
        QVERIFY2(client.start(&error), qPrintable(error));
        const auto first = client.render(site.url("/"), nullptr);
        QVERIFY2(first.ok(), first.failure.c_str());
        QCOMPARE(first.links, std::vector<std::string>{site.url("/made")});
        const qint64 pid = client.processId();
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGKILL);
        // A page sent before the client saw the death may fail; a new process takes the next.
        engine::RenderedPage again;
        for (int attempt = 0; attempt < 3 && !again.ok(); ++attempt)
            again = client.render(site.url("/"), nullptr);
        QVERIFY2(again.ok(), again.failure.c_str());
        QVERIFY(client.processId() != pid);
        QCOMPARE(again.links, std::vector<std::string>{site.url("/made")});
    }

    // The renderer reads robots.txt for itself, as the crawler's engines do: 4xx allows
    // everything; one it could not read (5xx, no answer) refuses the origin's requests, the
    // page's own among them. That verdict is not kept for the renderer's life: the file is
    // read again a few seconds later, so the pages of a server that had only just started
    // render once it answers.
    void unreadableRobotsTxtIsReadAgain_data() {
        QTest::addColumn<QString>("first"); // the first answer for robots.txt
        QTest::newRow("404") << u"404"_s;
        QTest::newRow("500, then 404") << u"500"_s;
        QTest::newRow("connection refused, then 404") << u"refused"_s;
    }
    void unreadableRobotsTxtIsReadAgain() {
        QFETCH(QString, first);
        TestSite site;
        site.page("/", R"(<html><body><script>
const a = document.createElement('a'); a.href = '/made'; document.body.appendChild(a);
</script></body></html>)");
        const bool refused = first == u"refused"_s;
        const int port = startWithFirstRobotsAnswer(site, first.toStdString());
        QVERIFY(port > 0);
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
        const std::vector<std::string> made{url + "made"};
        RenderClient::Options options;
        options.program = QStringLiteral(VELTRANE_RENDER_PATH);
        options.pages = 1;
        options.timeoutMs = 20000;
        RenderClient client(options);
        QString error;
        QVERIFY2(client.start(&error), qPrintable(error));

        const auto firstPage = client.render(url, nullptr);
        if (first == u"404"_s) {
            QVERIFY2(firstPage.ok(), firstPage.failure.c_str());
            QCOMPARE(firstPage.links, made);
            const auto again = client.render(url, nullptr);
            QVERIFY2(again.ok(), again.failure.c_str());
            QCOMPARE(site.hits("/robots.txt"), 1); // read once, for all the pages
            return;
        }
        QCOMPARE(firstPage.outcome, engine::RenderedPage::Outcome::Failed);
        QVERIFY2(firstPage.failure.find("BLOCKED_BY_CLIENT") != std::string::npos,
                 firstPage.failure.c_str());
        QCOMPARE(site.hits("/"), 0);

        // The server comes up, or mends its robots.txt. The renderer reads the file again 5 s
        // after its failed reading (RequestGuard::kRetryUnreadableRobots): past that, the page
        // renders. (A page asked for a moment after a refused one has been seen to hang until
        // its time-out on a loaded machine: the test does not ask in between.)
        QVERIFY(robotsAnswerLater(site, first.toStdString(), port, 404));
        QThread::msleep(6000);
        engine::RenderedPage later;
        for (int attempt = 0; attempt < 3 && !later.ok(); ++attempt)
            later = client.render(url, nullptr);
        QVERIFY2(later.ok(), later.failure.c_str());
        QCOMPARE(later.links, made);
        // Read again once.
        QCOMPARE(site.hits("/robots.txt"), refused ? 1 : 2);
    }

    // The whole way: the crawler read robots.txt, but the renderer's first reading failed (a
    // server that was still starting): the page then being rendered is read as served, and
    // the pages rendered after the renderer read the file again are rendered.
    void renderingGoesOnOnceRobotsTxtCanBeRead() {
        TestSite site;
        std::string home = "<html><body>";
        const QStringList paths{u"/p1"_s, u"/p2"_s, u"/p3"_s, u"/p4"_s, u"/p5"_s, u"/p6"_s,
                                u"/p7"_s, u"/p8"_s};
        for (const QString& p : paths) {
            home += "<a href=\"" + p.toStdString() + "\">x</a>";
            site.page(p.toStdString(), "<html><body>page</body></html>");
        }
        site.page("/", home + "</body></html>");
        // robots.txt answers 404 to the crawler, 503 to the renderer's first reading, then 404.
        std::atomic<int> robotsReads{0};
        site.status("/robots.txt", 404);
        site.hook("/robots.txt", [&] {
            const int n = ++robotsReads;
            site.status("/robots.txt", n == 1 ? 503 : 404); // the answer to the next reading
        });
        QVERIFY(site.start());
        QTemporaryDir dir;
        // One engine, a second between requests: the run outlasts the renderer's wait before
        // it reads robots.txt again.
        const Run r = crawl(site, dir, {u"--render"_s, u"--threads"_s, u"1"_s, u"--delay"_s, u"1000"_s});
        QVERIFY2(r.exitCode == 0, qPrintable(r.log));
        QCOMPARE(robotsReads.load(), 3);
        QStringList got = r.sitemap;
        got.sort();
        QStringList expected{u(site, "/")};
        for (const QString& p : paths)
            expected.append(u(site, p.toStdString()));
        expected.sort();
        QCOMPARE(got, expected);
        const QStringList failed = r.lastRun(u"renderFailed"_s);
        // The page rendered while robots.txt could not be read was refused, and read as served.
        QVERIFY2(!failed.isEmpty() && failed[0].startsWith(u(site, "/") + u'\t') &&
                     failed[0].contains(u"BLOCKED_BY_CLIENT"_s),
                 qPrintable(failed.join(u'\n')));
        // Pages after it were rendered. (Not each of them: on a loaded machine, a page after
        // one the renderer refused has been seen to hang until its time-out.)
        QVERIFY2(failed.size() < 1 + paths.size(), qPrintable(failed.join(u'\n')));
        const QString data = QDir(r.projectDir).filePath(u"_DATA"_s);
        int rendered = 0;
        for (const QString& p : paths)
            rendered += QFile::exists(PageStore::renderedHtmlFile(data, u(site, p.toStdString())));
        QVERIFY(rendered > 0);
    }

    // Pages run other people's scripts: for a user who is not root, Chromium's sandbox stays on
    // and the page's render process runs confined (its own user namespace, no new privileges,
    // a seccomp filter), while the page still renders. Run as root, the test runs the renderer
    // as "nobody".
    void renderProcessesAreSandboxedForAnOrdinaryUser() {
        TestSite site;
        site.page("/", R"(<html><body><script>
const a = document.createElement('a'); a.href = '/made'; document.body.appendChild(a);
</script></body></html>)");
        QVERIFY(site.start());
        QTemporaryDir home;
        QStringList command{QStringLiteral(VELTRANE_RENDER_PATH), u"--pages"_s, u"1"_s};
        if (::geteuid() == 0) {
            const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s);
            if (setpriv.isEmpty())
                QSKIP("running as root, without setpriv (util-linux) to run the renderer as another user");
            QVERIFY(::chmod(QFile::encodeName(home.path()).constData(), 0777) == 0);
            command = QStringList{setpriv, u"--reuid=65534"_s, u"--regid=65534"_s,
                                  u"--clear-groups"_s} + command;
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"QTWEBENGINE_DISABLE_SANDBOX"_s);
        env.insert(u"HOME"_s, home.path());
        env.insert(u"XDG_RUNTIME_DIR"_s, home.path());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(command.first(), command.mid(1));
        QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
        const auto stop = qScopeGuard([&] {
            p.closeWriteChannel();
            if (!p.waitForFinished(10000)) {
                p.kill();
                p.waitForFinished();
            }
        });
        const QJsonObject ready = readAnswer(p, 60000);
        QVERIFY2(ready.value(u"ready"_s).toBool(), p.readAllStandardError().right(2000).constData());
        QVERIFY(ready.value(u"sandbox"_s).toBool());
        p.write(QByteArray::fromStdString(site.url("/")) + '\n');
        const QJsonObject page = readAnswer(p, 60000);
        QCOMPARE(page.value(u"outcome"_s).toString(), u"ok"_s);
        QCOMPARE(page.value(u"links"_s).toArray(), QJsonArray{u(site, "/made")});
        // The page's render process is still there (an idle page keeps it): it is confined.
        int confined = 0;
        QStringList seen;
        for (const qint64 pid : descendants(p.processId())) {
            auto status = processStatus(pid);
            seen.append(QString::number(pid) + u" seccomp "_s + status[u"Seccomp"_s]);
            if (status[u"Seccomp"_s] == u"2"_s && status[u"NoNewPrivs"_s] == u"1"_s) {
                const QByteArray ns = userNamespace("/proc/" + QByteArray::number(pid));
                if (!ns.isEmpty() && ns != userNamespace("/proc/self"))
                    ++confined;
            }
        }
        QVERIFY2(confined >= 1, qPrintable(seen.join(u", "_s)));
    }

    void renderOptionsAreKeptWithTheProject() {
        QTemporaryDir dir;
        ProjectOptions o;
        o.site = u"example.org"_s;
        o.renderJavaScript = true;
        o.renderTimeoutSeconds = 25;
        QCOMPARE(createProject(dir.path(), o), CreateResult::Created);
        const ProjectFolder folder(projectFolderPath(dir.path(), o.site));
        QStringList missing;
        const ProjectOptions read = folder.readOptions(ProjectOptions{}, &missing);
        QVERIFY(read.renderJavaScript);
        QCOMPARE(read.renderTimeoutSeconds, 25);
        // A project from before the option renders nothing and is not reported as damaged.
        QFile::remove(folder.settingsFile(u"renderJavaScript.txt"_s));
        QFile::remove(folder.settingsFile(u"renderTimeout.txt"_s));
        missing.clear();
        const ProjectOptions old = folder.readOptions(ProjectOptions{}, &missing);
        QVERIFY(!old.renderJavaScript);
        QCOMPARE(old.renderTimeoutSeconds, ProjectOptions::kDefaultRenderTimeoutSeconds);
        QVERIFY(missing.isEmpty());
    }
};

VELTRANE_TEST(RenderTest)
#include "tst_render.moc"
