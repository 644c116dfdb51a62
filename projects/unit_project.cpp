#include "projects/unit_project.h"

#include "app/Options.h"
#include "app/dialogs.h"
#include "app/main.h"
#include "app/widgets.h"
#include "app/windows.h"
#include "projects/Unit2.h"
#include "projects/line_file.h"
#include "projects/responsive.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>


using namespace Qt::StringLiterals;

namespace veltrane {

namespace {


} // namespace

QStringList cleanedLines(const QStringList& lines) {
    QStringList result;
    for (const QString& line : lines) {
        const QString t = trimControl(line);
        if (!t.isEmpty())
            result.append(t);
    }
    return result;
}

TprojectManager::TprojectManager(Windows& windows, QWidget* parent)
    : QDialog(parent), windows_(windows) {
    setObjectName(u"TprojectManager"_s);
    setWindowTitle(u"Project Options"_s);
    setModal(true);

    auto* group = named(new QGroupBox(u" Website/Project: "_s, this), u"GroupBox1"_s);
    site = named(new QLineEdit(group), u"site"_s);
    site1 = named(new QLineEdit(group), u"site1"_s);
    // The site names the project's folder and cannot change; both boxes look as fixed as
    // they are (selectable for copying, never typed into).
    for (QLineEdit* fixed : {site, site1}) {
        fixed->setReadOnly(true);
        fixed->setFocusPolicy(Qt::ClickFocus);
        QPalette palette = fixed->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        fixed->setPalette(palette);
    }
    site->setToolTip(u"The site of this project; it names the project's folder and cannot be changed here. For another site, create a new project."_s);
    auto* groupLayout = new QHBoxLayout(group);
    groupLayout->addWidget(site, 1);
    groupLayout->addWidget(new QLabel(u"  Folder: "_s, group));
    groupLayout->addWidget(site1, 2);

    PageControl1 = named(new QTabWidget(this), u"PageControl1"_s);
    PageControl1->addTab(createGeneralTab(), u" General "_s);
    PageControl1->addTab(
        createListTab(startPages, u"startPages"_s,
                      u"Start Pages for the bot -- if you leave this blank, we will start crawling from the naked domain and some common variations"_s),
        u" Start Pages "_s);
    QWidget* excludeTab = createListTab(
        excludePatterns, u"excludePatterns"_s,
        u"Any link that fits the pattern will not be followed. For example *blog* skips every URL that contains \"blog\". These rules steer this crawler only; search engines follow your robots.txt and the directives of your pages."_s);
    Button4 = named(new QPushButton(u"clear"_s, excludeTab), u"Button4"_s);
    Button5 = named(new QPushButton(u"defaults"_s, excludeTab), u"Button5"_s);
    Button4->setAutoDefault(false);
    Button5->setAutoDefault(false);
    connect(Button4, &QPushButton::clicked, this, &TprojectManager::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TprojectManager::Button5Click);
    auto* patternButtons = new QHBoxLayout;
    patternButtons->addStretch();
    patternButtons->addWidget(Button4);
    patternButtons->addWidget(Button5);
    static_cast<QVBoxLayout*>(excludeTab->layout())->addLayout(patternButtons);
    PageControl1->addTab(excludeTab, u" Exclude Patterns "_s);
    PageControl1->addTab(
        createListTab(mustFollow, u"mustFollow"_s,
                      u"Only pages that fit the pattern will be followed. For example https://example.com/blog/* keeps the crawl inside that folder. These rules steer this crawler only; search engines follow your robots.txt and the directives of your pages."_s),
        u" Must-Follow Patterns"_s);

    Button2 = named(new QPushButton(u"Close (Discard Changes)"_s, this), u"Button2"_s);
    Button1 = named(new QPushButton(u"OK (Save Changes)"_s, this), u"Button1"_s);
    Button3 = named(new QPushButton(u"Delete Project"_s, this), u"Button3"_s);
    Button2->setDefault(true);
    // Enter anywhere but in a list closes without saving: say so where the user looks.
    const QString enterHint =
        u"Enter closes without saving; use OK (Save Changes) to keep your edits"_s;
    Button2->setToolTip(enterHint);
    enterHintLabel = named(new QLabel(enterHint + u'.', this), u"enterHint"_s);
    enterHintLabel->setWordWrap(true);
    QPalette hintPalette = enterHintLabel->palette();
    hintPalette.setColor(QPalette::WindowText, hintPalette.color(QPalette::PlaceholderText));
    enterHintLabel->setPalette(hintPalette);
    Button1->setAutoDefault(false);
    Button3->setAutoDefault(false);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button1, &QPushButton::clicked, this, &TprojectManager::Button1Click);
    connect(Button3, &QPushButton::clicked, this, &TprojectManager::Button3Click);
    // Discarding reloads the saved options, so no unsaved edit reaches the next crawl.
    connect(this, &QDialog::rejected, this, &TprojectManager::FormShow);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Button3);
    bottom->addSpacing(12);
    bottom->addWidget(enterHintLabel, 1);
    bottom->addWidget(Button2);
    bottom->addWidget(Button1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(PageControl1, 1);
    layout->addLayout(bottom);
    resize(720, 520);
    applyFieldLimits();
}

QWidget* TprojectManager::createGeneralTab() {
    auto* page = new QWidget;
    userAgent = named(new QLineEdit(page), u"userAgent"_s);
    threadsPerSite = named(new SpinField(page), u"threadsPerSite"_s);
    delay = named(new SpinField(page), u"delay"_s);
    pageLimit = named(new SpinField(page), u"pageLimit"_s);
    setUpPageLimitField(pageLimit);
    honourCrawlDelay = named(new QCheckBox(u"Honour Crawl-delay"_s, page), u"honourCrawlDelay"_s);
    honourCrawlDelay->setToolTip(
        u"When the site's robots.txt sets a Crawl-delay for this crawler, wait that long between requests to the site, whatever the number of threads."_s);
    revalidate = named(new QCheckBox(u"Check cached pages for changes"_s, page), u"revalidate"_s);
    revalidate->setToolTip(
        u"When the disk cache is kept, ask the server whether each cached page changed (a short conditional request) and download it again if it did. Off: cached pages are used without asking the server."_s);
    // Numbers of a few digits: the boxes keep their natural width instead of spanning the page.
    for (QSpinBox* box : {threadsPerSite, delay, pageLimit})
        box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* form = new QFormLayout(page);
    form->addRow(u" User Agent: "_s, userAgent);
    form->addRow(u" Number of Threads: "_s, threadsPerSite);
    form->addRow(u"  Delay between pages (ms): "_s, delay);
    form->addRow(u" Page limit: "_s, pageLimit);
    form->addRow(QString(), honourCrawlDelay);
    form->addRow(QString(), revalidate);
    // Sites whose menus and routes are made by scripts: a browser engine builds each page first.
    renderJavaScript = named(new QCheckBox(u"Render JavaScript (slower; finds links that scripts make)"_s, page),
                             u"renderJavaScript"_s);
    renderTimeout = named(new SpinField(page), u"renderTimeout"_s);
    renderTimeout->setRange(ProjectOptions::kMinRenderTimeoutSeconds,
                            ProjectOptions::kMaxRenderTimeoutSeconds);
    renderTimeout->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    renderTimeout->setEnabled(false);
    connect(renderJavaScript, &QCheckBox::toggled, renderTimeout, &QWidget::setEnabled);
    form->addRow(QString(), renderJavaScript);
    form->addRow(u"  Most time per rendered page (s): "_s, renderTimeout);
    return page;
}

QWidget* TprojectManager::createListTab(LineNumberView*& box, const QString& name,
                                        const QString& text) {
    auto* page = new QWidget;
    box = named(new LineNumberView(page, false), name);
    auto* label = new QLabel(text, page);
    label->setWordWrap(true);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(label);
    layout->addWidget(box, 1);
    return page;
}

void TprojectManager::applyFieldLimits() {
    setThreadAndDelayLimits(threadsPerSite, delay, kMaxProjectDelayMs);
    userAgent->setReadOnly(false);
}

ProjectOptions TprojectManager::options() const {
    ProjectOptions o;
    o.site = site->text();
    o.userAgent = userAgent->text();
    o.threads = threadsPerSite->value();
    o.delayMs = delay->value();
    o.pageLimit = pageLimit->value();
    o.honourCrawlDelay = honourCrawlDelay->isChecked();
    o.revalidate = revalidate->isChecked();
    o.startPages = startPages->lines();
    o.excludePatterns = excludePatterns->lines();
    o.mustFollowPatterns = mustFollow->lines();
    o.renderJavaScript = renderJavaScript->isChecked();
    o.renderTimeoutSeconds = renderTimeout->value();
    return o;
}

void TprojectManager::setOptions(const ProjectOptions& o) {
    userAgent->setText(o.userAgent);
    threadsPerSite->setValue(o.threads);
    delay->setValue(o.delayMs);
    pageLimit->setValue(o.pageLimit);
    honourCrawlDelay->setChecked(o.honourCrawlDelay);
    revalidate->setChecked(o.revalidate);
    startPages->setLines(o.startPages);
    excludePatterns->setLines(o.excludePatterns);
    mustFollow->setLines(o.mustFollowPatterns);
    renderJavaScript->setChecked(o.renderJavaScript);
    renderTimeout->setValue(o.renderTimeoutSeconds);
}

ProjectOptions TprojectManager::defaultOptions() const {
    const AppSettings app = windows_.settings->values();
    ProjectOptions o;
    o.userAgent = app.userAgent;
    o.threads = app.threads;
    o.delayMs = app.delayMs;
    return o;
}

void TprojectManager::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TprojectManager::FormShow() {
    PageControl1->setCurrentIndex(0);
    const ProjectFolder folder(site1->text());
    if (folder.exists()) {
        setOptions(folder.readOptions(defaultOptions(), nullptr));
    } else {
        site->clear();
        site1->clear();
        setOptions(defaultOptions());
    }
}

void TprojectManager::Button1Click() {
    TsiteCrawler* main = windows_.siteCrawler;
    main->threadsPerSite->setValue(threadsPerSite->value());
    main->delay->setValue(delay->value());
    startPages->setLines(cleanedLines(startPages->lines()));
    main->setRunList(RunList::WaitingLinks, startPages->lines());
    excludePatterns->setLines(cleanedLines(excludePatterns->lines()));
    mustFollow->setLines(cleanedLines(mustFollow->lines()));

    QString error;
    if (!ProjectFolder(site1->text()).writeEditableOptions(options(), &error)) {
        windows_.dialogs().showError(this, u"Project Options"_s,
                                     u"The project options could not be saved.\n"_s + error);
        return; // the dialog stays open with the user's edits
    }
    accept();
}

void TprojectManager::Button3Click() {
    if (!windows_.dialogs().askYesNo(this, u"Delete Project"_s,
                                     u"Do you want to delete the project and all the data?"_s))
        return;
    const QString folder = site1->text();
    const QString root = windows_.settings->rootDataFolder->text();
    if (!isDeletableProjectFolder(root, folder)) {
        windows_.dialogs().showError(
            this, u"Delete Project"_s,
            u"Nothing was deleted: \""_s + QDir::toNativeSeparators(folder) +
                u"\" is not a project folder inside the root data folder \""_s +
                QDir::toNativeSeparators(root) + u"\"."_s);
        return;
    }
    TsiteCrawler* main = windows_.siteCrawler;
    if (main->Button1->text() == u"Close")
        main->loadProjects();
    main->textURL->clear();
    main->textURL->clearEditText();
    main->Edit1->clear();
    main->setOpenProjectMarker(QString());
    // A project with a large cache takes a while to delete: say so and keep painting.
    windows_.archive->show();
    QApplication::setOverrideCursor(Qt::BusyCursor);
    runResponsive([&folder] { return removeFolderRecursively(folder); });
    QApplication::restoreOverrideCursor();
    windows_.archive->hide();
    accept();
}

void TprojectManager::Button4Click() { excludePatterns->clear(); }

void TprojectManager::Button5Click() {
    excludePatterns->setLines(windows_.settings->excludePatterns->lines());
}

} // namespace veltrane
