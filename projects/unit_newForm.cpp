#include "projects/unit_newForm.h"

#include "app/Options.h"
#include "app/dialogs.h"
#include "app/main.h"
#include "app/widgets.h"
#include "app/windows.h"
#include "projects/http_ops.h"
#include "projects/line_file.h"
#include "projects/responsive.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>


using namespace Qt::StringLiterals;

namespace veltrane {

namespace {


QLabel* text(const QString& t, QWidget* parent) {
    auto* label = new QLabel(t, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

TNewProject::TNewProject(Windows& windows, QWidget* parent) : QDialog(parent), windows_(windows) {
    setObjectName(u"TNewProject"_s);
    setWindowTitle(u"New Project Wizard"_s);
    setModal(true);

    PageControl1 = named(new QTabWidget(this), u"PageControl1"_s);
    PageControl1->addTab(createEntryPointPage(), u"1) Entry Point"_s);
    PageControl1->addTab(createProjectSettingsPage(), u"2) Project Settings"_s);
    PageControl1->addTab(createCrawlerSettingsPage(), u"3) Crawler Settings"_s);

    Button4 = named(new QPushButton(u"< Back"_s, this), u"Button4"_s);
    Button3 = named(new QPushButton(u"Next >"_s, this), u"Button3"_s);
    Button5 = named(new QPushButton(u"Cancel"_s, this), u"Button5"_s);
    Button2 = named(new QPushButton(u"Create Project"_s, this), u"Button2"_s);
    for (QPushButton* b : {Button2, Button3, Button4, Button5})
        b->setAutoDefault(false);
    Button2->setEnabled(false);
    connect(Button2, &QPushButton::clicked, this, &TNewProject::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TNewProject::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TNewProject::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TNewProject::Button5Click);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button4);
    buttons->addWidget(Button3);
    buttons->addStretch();
    buttons->addWidget(Button5);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1, 1);
    layout->addLayout(buttons);
    resize(720, 560);
    applyFieldLimits();
}

QWidget* TNewProject::createEntryPointPage() {
    auto* page = new QWidget;
    Edit1 = named(new QLineEdit(page), u"Edit1"_s);
    Edit1->installEventFilter(this);
    connect(Edit1, &QLineEdit::textChanged, this, &TNewProject::Edit1Change);
    Button1 = named(new QPushButton(u"Test"_s, page), u"Button1"_s);
    Button1->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, &TNewProject::Button1Click);
    SynEdit1 = named(new LineNumberView(page), u"SynEdit1"_s);
    SynEdit1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(u"Website:"_s, page));
    row->addWidget(Edit1, 1);
    row->addWidget(Button1);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(text(
        u"Type your site's main entry point as you would write it on your business card, for example example.com, and press \"Test\"."_s,
        page));
    layout->addLayout(row);
    layout->addWidget(SynEdit1, 1);
    return page;
}

QWidget* TNewProject::createProjectSettingsPage() {
    auto* page = new QWidget;
    PageControl2 = named(new QTabWidget(page), u"PageControl2"_s);
    auto inner = [this](LineNumberView*& box, const QString& name, const QString& help) {
        auto* p = new QWidget;
        box = named(new LineNumberView(p, false), name);
        auto* l = new QVBoxLayout(p);
        l->addWidget(text(help, p));
        l->addWidget(box, 1);
        return p;
    };
    PageControl2->addTab(
        inner(SynEdit2, u"SynEdit2"_s,
              u"You can add starting pages here to help the spider find pages that are not linked from your entry point. Put full URLs - one per line."_s),
        u"Start Pages"_s);
    PageControl2->addTab(
        inner(SynEdit3, u"SynEdit3"_s,
              u"Tell the spider what NOT to download and follow; Note that this will prevent respective portions of your site to be crawled. Put exact path or wildcard pattern.\n"
              u"https://example.com/ excludes only that URL; https://example.com/* crawls nothing; *blog/* excludes every URL that contains blog/"_s),
        u"Exclusion Patterns"_s);
    PageControl2->addTab(
        inner(SynEdit4, u"SynEdit4"_s,
              u"Here you tell the spider only to process URLs that include the pattern, all the rest will be discarded.\n"
              u"*something* keeps only links that contain \"something\"; https://example.com/blog/* keeps only that folder"_s),
        u"Must-Follow Patterns"_s);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(text(
        u"Optional Project Settings: you can add starting pages, exclude and must-follow patterns. None of these is mandatory"_s,
        page));
    layout->addWidget(PageControl2, 1);
    return page;
}

QWidget* TNewProject::createCrawlerSettingsPage() {
    auto* page = new QWidget;
    userAgent = named(new QLineEdit(page), u"userAgent"_s);
    threadsPerSite = named(new SpinField(page), u"threadsPerSite"_s);
    delay = named(new SpinField(page), u"delay"_s);
    auto* form = new QFormLayout;
    form->addRow(u"User Agent:"_s, userAgent);
    auto* threadsRow = new QHBoxLayout;
    threadsRow->addWidget(threadsPerSite);
    threadsRow->addWidget(
        new QLabel(u"Be Careful!  Dont turn crawling into DDoS attack! Beware your server!"_s, page));
    threadsRow->addStretch();
    form->addRow(u"Number of Threads:"_s, threadsRow);
    auto* delayRow = new QHBoxLayout;
    delayRow->addWidget(delay);
    delayRow->addWidget(
        new QLabel(u"1000 ms = 1 second; larger delay for more threads sounds reasonable"_s, page));
    delayRow->addStretch();
    form->addRow(u"Delay between pages (ms):"_s, delayRow);
    pageLimit = named(new SpinField(page), u"pageLimit"_s);
    setUpPageLimitField(pageLimit);
    auto* limitRow = new QHBoxLayout;
    limitRow->addWidget(pageLimit);
    limitRow->addWidget(new QLabel(
        u"pages at most; above 50,000 the XML sitemap is saved as an index with parts"_s, page));
    limitRow->addStretch();
    form->addRow(u"Page limit:"_s, limitRow);
    renderJavaScript = named(
        new QCheckBox(u"Render JavaScript: a browser engine builds each page before its links are read "
                      u"(for sites whose menus are made by scripts; slower)"_s,
                      page),
        u"renderJavaScript"_s);
    form->addRow(QString(), renderJavaScript);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(text(
        u"Technical Crawler Options: the important one is the number of threads -- don't set more threads than your computer can handle. Tens of concurrent connections rarely help and can overload a small server."_s,
        page));
    layout->addLayout(form);
    layout->addStretch();
    return page;
}

void TNewProject::applyFieldLimits() {
    setThreadAndDelayLimits(threadsPerSite, delay, kMaxProjectDelayMs);
    userAgent->setReadOnly(false);
}

ProjectOptions TNewProject::options() const {
    ProjectOptions o;
    o.site = Edit1->text();
    o.userAgent = userAgent->text();
    o.threads = threadsPerSite->value();
    o.delayMs = delay->value();
    o.pageLimit = pageLimit->value();
    o.startPages = SynEdit2->lines();
    o.excludePatterns = SynEdit3->lines();
    o.mustFollowPatterns = SynEdit4->lines();
    o.renderJavaScript = renderJavaScript->isChecked();
    return o;
}

void TNewProject::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

bool TNewProject::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Button1Click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TNewProject::FormShow() {
    Edit1Change();
    PageControl1->setCurrentIndex(0);
    PageControl2->setCurrentIndex(0);
    Edit1->clear();
    windows_.siteCrawler->loadSettings();
    const AppSettings s = windows_.settings->values();
    userAgent->setText(s.userAgent);
    threadsPerSite->setValue(s.threads);
    delay->setValue(s.delayMs);
    pageLimit->setValue(kDefaultPageLimit);
    SynEdit3->setLines(s.excludePatterns);
    renderJavaScript->setChecked(false);
    Edit1->setFocus();
}

void TNewProject::Edit1Change() {
    Button2->setEnabled(false);
    SynEdit2->clear();
    SynEdit1->clear();
    SynEdit4->clear();
}

void TNewProject::report(const QString& line) { SynEdit1->appendLine(line); }

void TNewProject::addStartPage(const QString& url) {
    if (url.isEmpty())
        return;
    for (const QString& page : SynEdit2->lines())
        if (page.compare(url, Qt::CaseInsensitive) == 0)
            return;
    SynEdit2->appendLine(url);
}

TNewProject::Variant TNewProject::testVariant(const QString& url, const QString& userAgent) {
    Variant v;
    // Input goes through (Cancel must work while a server keeps us waiting); Test and the site
    // box are disabled meanwhile.
    const auto input = QEventLoop::AllEvents;
    const HttpGetResult first = runResponsive(
        [&] { return httpGet(url, userAgent, kHttpRequestTimeoutSeconds, &cancelTest_); }, input);
    v.status = first.status;
    v.target = locationHeader(LineFile::splitLines(first.headerText));
    v.headerText = first.headerText;
    v.error = first.error;
    if (!v.target.isEmpty())
        v.target = runResponsive(
            [&] {
                return followRedirects(resolveLocation(url, v.target), userAgent, nullptr,
                                       &cancelTest_);
            },
            input);
    return v;
}

void TNewProject::Button1Click() {
    if (testing_)
        return;
    testing_ = true;
    cancelTest_ = false;
    Button1->setText(u"waiting..."_s);
    Button1->setEnabled(false);
    Button2->setEnabled(false); // until this test has succeeded
    QStringList hints;

    SynEdit1->clear();
    // Each step writes the box; a step that changes the text runs the site-changed handling.
    QString site = Edit1->text().toLower().remove(u"https://"_s);
    Edit1->setText(site);
    site = site.toLower().remove(u"http://"_s);
    Edit1->setText(site);
    while (site.endsWith(u'/'))
        site.chop(1);
    Edit1->setText(site);
    Edit1Change();

    const QString agent = windows_.settings->userAgent->text();
    Edit1->setEnabled(false);
    const Variant plain = testVariant(site, agent);
    if (endedByCancel())
        return;
    if (plain.status == 500) {
        report(u"Something Went Wrong -- Response Code: "_s + QString::number(plain.status));
        // 500 is also what a request without an answer reports: say what really happened.
        if (!plain.error.isEmpty())
            report(noAnswerLine(plain.error));
        report(u"--- HEADERS ---"_s);
        for (const QString& line : LineFile::splitLines(plain.headerText))
            report(line);
        finishTest(false);
        return;
    }
    if (plain.status == 200)
        SynEdit2->appendLine(u"http://"_s + site);
    report(u"---[ Entry Points Variants: ]---"_s);
    report(QString());
    report(u"http://"_s + site + u" - "_s + QString::number(plain.status) + u" -> "_s +
           plain.target);
    if (plain.target.startsWith(u"https://"))
        hints.append(u" Good: "_s + site + u" redirects to "_s + plain.target);
    else
        hints.append(u"Server does not redirect "_s + site +
                     u" to secure (https://) version "_s);
    addStartPage(plain.target);
    QCoreApplication::processEvents();
    report(QString());
    QCoreApplication::processEvents();

    const Variant secure = testVariant(u"https://"_s + site, agent);
    if (endedByCancel())
        return;
    report(u"https://"_s + site + u" - "_s + QString::number(secure.status) + u" -> "_s +
           secure.target);
    if (!secure.error.isEmpty())
        report(u"   "_s + noAnswerLine(secure.error));
    addStartPage(secure.target);
    QCoreApplication::processEvents();
    report(QString());
    QCoreApplication::processEvents();

    const Variant slash = testVariant(u"https://"_s + site + u'/', agent);
    if (endedByCancel())
        return;
    addStartPage(slash.target);
    report(u"https://"_s + site + u"/ - "_s + QString::number(slash.status) + u" -> "_s +
           slash.target);
    if (!slash.error.isEmpty())
        report(u"   "_s + noAnswerLine(slash.error));

    report(QString());
    report(u"---[ Hints ]---"_s);
    report(QString());
    for (const QString& hint : hints)
        report(hint);
    finishTest(true);
}

void TNewProject::finishTest(bool succeeded) {
    SynEdit1->moveCaretToEnd();
    Button2->setEnabled(succeeded);
    Button1->setText(u"Test"_s);
    Button1->setEnabled(true);
    Edit1->setEnabled(true);
    testing_ = false;
}

bool TNewProject::endedByCancel() {
    if (cancelTest_)
        finishTest(false);
    return cancelTest_;
}

void TNewProject::reject() {
    cancelTest_ = true;
    QDialog::reject();
}

void TNewProject::Button2Click() {
    const QString root = windows_.settings->rootDataFolder->text();
    const ProjectOptions wanted = options();
    // The same site typed another way ("127.0.0.1:9201", "http://127.0.0.1:9201/") would be a
    // second project with a cache and results of its own: offer the one that exists.
    if (!QFileInfo::exists(projectFolderPath(root, wanted.site))) {
        const QString existing = sameSiteProject(root, wanted.site, wanted.startPages);
        if (!existing.isEmpty() &&
            windows_.dialogs().askYesNo(
                // Create in the main window runs this with the wizard hidden.
                isVisible() ? static_cast<QWidget*>(this) : parentWidget(), u"New Project"_s,
                u"The project \""_s + existing + u"\" already crawls this site ("_s +
                    projectOrigin(wanted.site, wanted.startPages) +
                    u").\n\nOpen it instead of creating another project?"_s)) {
            openInMainWindow(existing);
            accept();
            return;
        }
    }
    QString error;
    switch (createProject(root, wanted, &error)) {
    case CreateResult::AlreadyExists:
        windows_.dialogs().inform(this, u"Veltrane"_s, u"Project for this site already exists!"_s);
        reject();
        return;
    case CreateResult::Failed:
        // The wizard stays open so nothing the user typed is lost.
        windows_.dialogs().showError(this, u"Veltrane"_s,
                                     u"The project could not be created.\n"_s + error);
        return;
    case CreateResult::Created:
        break;
    }
    openInMainWindow(Edit1->text());
    accept();
}

void TNewProject::openInMainWindow(const QString& site) {
    TsiteCrawler* main = windows_.siteCrawler;
    main->textURL->clearEditText();
    main->populateMenu();
    main->textURL->setEditText(site);
    main->textURLChange();
    main->Button1->setText(u"Open"_s);
    main->loadProjects();
}

void TNewProject::Button3Click() {
    if (PageControl1->currentIndex() < PageControl1->count() - 1)
        PageControl1->setCurrentIndex(PageControl1->currentIndex() + 1);
}

void TNewProject::Button4Click() {
    if (PageControl1->currentIndex() > 0)
        PageControl1->setCurrentIndex(PageControl1->currentIndex() - 1);
}

void TNewProject::Button5Click() { reject(); }

} // namespace veltrane
