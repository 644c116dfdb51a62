#include "app/main.h"

#include "app/Options.h"
#include "app/dialogs.h"
#include "app/list_view.h"
#include "app/widgets.h"
#include "app/windows.h"
#include "output/post_processor.h"
#include "output/run_changes.h"
#include "output/sitemap_export.h"
#include "projects/Unit2.h"
#include "projects/archive.h"
#include "projects/http_ops.h"
#include "projects/line_file.h"
#include "projects/project_store.h"
#include "projects/responsive.h"
#include "projects/unit_newForm.h"
#include "projects/unit_project.h"
#include "tools/Unit1.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QThread>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QToolBar>
#include <QTreeWidget>
#include <QHeaderView>
#include <QToolButton>
#include <QVBoxLayout>


#include <curl/curl.h>
#include <libxml/xmlversion.h>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {


QLabel* explanation(const QString& name, const QString& text) {
    auto* label = named(new QLabel(text), name);
    label->setWordWrap(true);
    return label;
}

// A bar under a list: its caption on the left, its buttons on the right.
QFrame* bar(const QString& name, const QString& caption, const QList<QWidget*>& buttons) {
    auto* frame = named(new QFrame, name);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(new QLabel(caption));
    layout->addStretch();
    for (QWidget* w : buttons)
        layout->addWidget(w);
    return frame;
}

// An icon whose pixmaps all fill `size`, the smaller ones centred. A tool button puts its caption
// under the pixmap it got, so icons of different sizes would set the captions at different
// heights.
QIcon toolBarIcon(const QIcon& source, QSize size, qreal devicePixelRatio) {
    QIcon uniform;
    for (const qreal dpr : {qreal(1), devicePixelRatio}) {
        QPixmap canvas(size * dpr);
        canvas.setDevicePixelRatio(dpr);
        canvas.fill(Qt::transparent);
        for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active}) {
            QPixmap frame = canvas;
            const QPixmap picture = source.pixmap(size, dpr, mode);
            const QSizeF drawn = QSizeF(picture.size()) / picture.devicePixelRatio();
            QPainter painter(&frame);
            painter.drawPixmap(QPointF((size.width() - drawn.width()) / 2,
                                       (size.height() - drawn.height()) / 2),
                               picture);
            painter.end();
            uniform.addPixmap(frame, mode);
        }
        if (dpr == devicePixelRatio)
            break;
    }
    return uniform;
}

} // namespace

TsiteCrawler::TsiteCrawler(Windows& windows) : windows_(windows) {
    setObjectName(u"TsiteCrawler"_s);
    setWindowTitle(u"Veltrane"_s);
    resize(1100, 760);

    createToolBar();
    createProjectGroup();
    createTabs();
    createStatusBar();
    createShortcuts();

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(GroupBox1);
    layout->addWidget(PageControl1, 1);
    welcomeText = named(new QLabel(u"<h3>No project is open</h3>"
                                   u"<p>Press <b>New Project</b> (Ctrl+N) to set up a site with its "
                                   u"entry point tested, or type a site into the box above and press "
                                   u"<b>Create</b>.</p>"
                                   u"<p>To continue with a site you crawled before, pick it in the box "
                                   u"(or <b>Open Project</b>) and press <b>Open</b>; then <b>Run</b> (F5) "
                                   u"crawls it and the tabs show the sitemap and its issues.</p>"_s),
                        u"welcomeText"_s);
    welcomeText->setWordWrap(true);
    welcomeText->setAlignment(Qt::AlignCenter);
    welcomeText->setMargin(40);
    layout->addWidget(welcomeText, 1);
    layout->addStretch(0);
    layout->addWidget(Panel2);
    layout->addWidget(infoPanel);
    setCentralWidget(central);

    // The list of canonical targets is hidden: each non-canonical page shows its target as a
    // tool tip, whichever way the lists were filled (a run, a project opened, a clearing).
    nonCanonical->lineModel()->setToolTips(canonicalRedirects->lineModel(), u"Canonical: "_s);

    crawl_ = std::make_unique<CrawlController>(static_cast<CrawlView&>(*this));
    // The run's lists are shown where the crawl keeps them.
    for (const RunList which : {RunList::ProcessedLinks, RunList::WaitingLinks, RunList::Redirects})
        view(which)->lineModel()->setSource(&crawl_->list(which).lines());
    processedLinks->setFollowEnd(true); // the view follows the newest page
    masterClock = crawl_->masterClock();
    masterClock->setObjectName(u"masterClock"_s);
    Timer1 = named(new QTimer(this), u"Timer1"_s);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TsiteCrawler::Timer1Timer);

    setStartState();
    FormCreate();
}

TsiteCrawler::~TsiteCrawler() {
    crawl_.reset(); // waits for any scan thread while the views still exist
    if (updateRequest_) {
        disconnect(updateRequest_, nullptr, this, nullptr);
        updateRequest_->wait(); // at most the update check's short time-out
        delete updateRequest_;
    }
    // Children die after this body; a focus change while they do must not reach our handlers.
    for (QObject* child : findChildren<QObject*>())
        QObject::disconnect(child, nullptr, this, nullptr);
}

void TsiteCrawler::createToolBar() {
    ToolBar1 = named(new QToolBar(this), u"ToolBar1"_s);
    ToolBar1->setMovable(false);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    addToolBar(Qt::TopToolBarArea, ToolBar1);

    auto button = [this](const QString& name, const QString& caption, QStyle::StandardPixmap icon) {
        auto* b = named(new QToolButton(ToolBar1), name);
        b->setText(caption);
        b->setIcon(toolBarIcon(style()->standardIcon(icon), ToolBar1->iconSize(), devicePixelRatioF()));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        ToolBar1->addWidget(b);
        return b;
    };

    tbManage = button(u"tbManage"_s, u" New Project "_s, QStyle::SP_FileDialogNewFolder);
    ToolButton1 = button(u"ToolButton1"_s, u" Open Project "_s, QStyle::SP_DirOpenIcon);
    ToolBar1->addSeparator();
    tbGenerate = button(u"tbGenerate"_s, u"Run"_s, QStyle::SP_MediaPlay);
    ToolButton3 = button(u"ToolButton3"_s, u"Stop"_s, QStyle::SP_MediaStop);
    ToolBar1->addSeparator();
    ToolButton2 = button(u"ToolButton2"_s, u" Project Options "_s, QStyle::SP_FileDialogDetailedView);
    tbArchive = button(u"tbArchive"_s, u" Data && Tools "_s, QStyle::SP_DriveHDIcon);
    ToolBar1->addSeparator();
    tbSystem = button(u"tbSystem"_s, u"Settings"_s, QStyle::SP_ComputerIcon);
    ToolButton4 = button(u"ToolButton4"_s, u"Help!"_s, QStyle::SP_DialogHelpButton);
    ToolBar1->addSeparator();
    tbExit = button(u"tbExit"_s, u"Quit "_s, QStyle::SP_DialogCloseButton);

    PopupMenu1 = named(new QMenu(this), u"PopupMenu1"_s);
    MenuItem4 = named(PopupMenu1->addAction(u"Save Status Log"_s), u"MenuItem4"_s);
    PopupMenu1->addSeparator();
    MenuItem2 = named(PopupMenu1->addAction(u"Export Project (including Cache)"_s), u"MenuItem2"_s);
    MenuItem1 = named(PopupMenu1->addAction(u"Clear Cache and Export"_s), u"MenuItem1"_s);
    PopupMenu1->addSeparator();
    MenuItem3 = named(PopupMenu1->addAction(u"Import Project"_s), u"MenuItem3"_s);
    tbArchive->setMenu(PopupMenu1);
    tbArchive->setPopupMode(QToolButton::InstantPopup);

    PopupMenu2 = named(new QMenu(this), u"PopupMenu2"_s);
    MenuItem5 = named(PopupMenu2->addAction(u"Get Help"_s), u"MenuItem5"_s);
    MenuItem7 = named(PopupMenu2->addAction(u"Check for updates"_s), u"MenuItem7"_s);
    PopupMenu2->addSeparator();
    MenuItem6 = named(PopupMenu2->addAction(u"About"_s), u"MenuItem6"_s);
    ToolButton4->setMenu(PopupMenu2);
    ToolButton4->setPopupMode(QToolButton::InstantPopup);

    connect(tbManage, &QToolButton::clicked, this, &TsiteCrawler::tbManageClick);
    connect(ToolButton1, &QToolButton::clicked, this, &TsiteCrawler::ToolButton1Click);
    connect(ToolButton2, &QToolButton::clicked, this, &TsiteCrawler::ToolButton2Click);
    connect(tbSystem, &QToolButton::clicked, this, &TsiteCrawler::tbSystemClick);
    connect(tbExit, &QToolButton::clicked, this, &TsiteCrawler::tbExitClick);
    connect(MenuItem4, &QAction::triggered, this, &TsiteCrawler::MenuItem4Click);
    connect(MenuItem2, &QAction::triggered, this, &TsiteCrawler::MenuItem2Click);
    connect(MenuItem1, &QAction::triggered, this, &TsiteCrawler::MenuItem1Click);
    connect(MenuItem3, &QAction::triggered, this, &TsiteCrawler::MenuItem3Click);
    connect(MenuItem5, &QAction::triggered, this, &TsiteCrawler::MenuItem5Click);
    connect(MenuItem7, &QAction::triggered, this, &TsiteCrawler::MenuItem7Click);
    connect(MenuItem6, &QAction::triggered, this, &TsiteCrawler::MenuItem6Click);
    connect(tbGenerate, &QToolButton::clicked, this, &TsiteCrawler::tbGenerateClick);
    connect(ToolButton3, &QToolButton::clicked, this, &TsiteCrawler::ToolButton3Click);
}

void TsiteCrawler::createShortcuts() {
    // Each key clicks its button, so a disabled button (Stop outside a crawl, Run without a
    // project) ignores its key as it ignores the mouse. Tool tips name the keys.
    const auto key = [this](QAbstractButton* button, const QKeySequence& sequence,
                            const QString& what) {
        auto* shortcut = new QShortcut(sequence, this);
        shortcut->setObjectName(button->objectName() + u"Shortcut"_s);
        connect(shortcut, &QShortcut::activated, button, [this, button] {
            // Buttons on the result tabs count while a project is open, whichever tab shows.
            const bool shown = button->isVisibleTo(button->window()) ||
                               (PageControl1->isVisible() && PageControl1->isAncestorOf(button));
            if (button->isEnabled() && shown)
                button->click();
        });
        button->setToolTip(what + u" ("_s + sequence.toString(QKeySequence::NativeText) + u")"_s);
    };
    key(tbManage, QKeySequence(u"Ctrl+N"_s), u"New Project"_s);
    key(tbGenerate, QKeySequence(Qt::Key_F5), u"Run"_s);
    key(ToolButton3, QKeySequence(Qt::Key_Escape), u"Stop"_s);
    key(tbSystem, QKeySequence(u"Ctrl+,"_s), u"Settings"_s);
    key(tbExit, QKeySequence(u"Ctrl+Q"_s), u"Quit"_s);
    key(Button11, QKeySequence(u"Ctrl+S"_s), u"Save XML Sitemap"_s);
    MenuItem5->setShortcut(QKeySequence(Qt::Key_F1));
    MenuItem5->setShortcutContext(Qt::ApplicationShortcut);
    addAction(MenuItem5);
    ToolButton4->setToolTip(u"Help (F1: Get Help)"_s);
}

void TsiteCrawler::createProjectGroup() {
    GroupBox1 = named(new QGroupBox, u"GroupBox1"_s);
    Label1 = named(new QLabel(u"Base URL (domain):"_s), u"Label1"_s);
    textURL = named(new DropDownComboBox, u"textURL"_s);
    textURL->setEditable(true);
    // The list is the projects on disk: Enter never inserts the typed text (an unknown site
    // would turn into an "Open" that fails).
    textURL->setInsertPolicy(QComboBox::NoInsert);
    textURL->setItemDelegate(new SiteListDelegate(textURL));
    textURL->setMinimumWidth(fontMetrics().averageCharWidth() * 34);
    textURL->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Button1 = named(new QPushButton(u"Create"_s), u"Button1"_s);
    Label2 = named(new QLabel(u"Project Path:"_s), u"Label2"_s);
    Edit1 = named(new QLineEdit, u"Edit1"_s);
    Edit1->setReadOnly(true);
    Edit1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The folder's name is a 32-digit hash: keep enough of the path in view to be read.
    Edit1->setMinimumWidth(fontMetrics().averageCharWidth() * 22);
    connect(textURL, &DropDownComboBox::aboutToDropDown, this, &TsiteCrawler::populateMenu);
    connect(textURL, &QComboBox::editTextChanged, this, &TsiteCrawler::textURLChange);
    connect(textURL, &QComboBox::activated, this, &TsiteCrawler::textURLChange);
    connect(Button1, &QPushButton::clicked, this, &TsiteCrawler::loadProjects);
    Button1->installEventFilter(this);
    debug = named(new QPushButton(u"Debug"_s), u"debug"_s);
    debug->setCheckable(true);
    connect(debug, &QPushButton::toggled, this, &TsiteCrawler::debugChange);

    auto* layout = new QHBoxLayout(GroupBox1);
    layout->addWidget(Label1);
    layout->addWidget(textURL, 2);
    layout->addWidget(Button1);
    layout->addSpacing(12);
    layout->addWidget(Label2);
    layout->addWidget(Edit1, 3);
    layout->addWidget(debug);
}

void TsiteCrawler::createTabs() {
    PageControl1 = named(new QTabWidget, u"PageControl1"_s);
    TabSheet0 = named(createStatusLogTab(), u"TabSheet0"_s);
    TabSheet11 = named(createDebugTab(), u"TabSheet11"_s);
    TabSheet2 = named(
        createListTab(
            u"Pages crawled after applying server side rules (robots.txt) and \"Project Options\" rules (exclude and must-follow patterns...). This list should not include redirects and error pages but can include pages with page-level \"noindex\" and \"canonical\" rules..."_s,
            u"Label7"_s, processedLinks, u"processedLinks"_s, u"Button16"_s),
        u"TabSheet2"_s);
    TabSheet3 = named(createExcludedTab(), u"TabSheet3"_s);
    TabSheet16 = named(createIssuesTab(), u"TabSheet16"_s);
    TabSheet4 = named(createFinalSitemapTab(), u"TabSheet4"_s);

    PageControl1->addTab(TabSheet0, u" Status Log "_s);
    PageControl1->addTab(TabSheet11, u" Debug (Slow && Verbose) "_s);
    PageControl1->addTab(TabSheet2, u" Total Pages Found "_s);
    PageControl1->addTab(TabSheet3, u" Excluded URLs "_s);
    PageControl1->addTab(TabSheet16, u" Issues && Notes "_s);
    PageControl1->addTab(TabSheet4, u" Final Sitemap "_s);
}

QWidget* TsiteCrawler::createStatusLogTab() {
    auto* page = new QWidget;
    log = named(new LineNumberView(page), u"log"_s);

    Panel1 = named(new QFrame(page), u"Panel1"_s);
    Panel1->setFrameShape(QFrame::StyledPanel);
    auto* label14 = named(new QLabel(u"Threads:  "_s), u"Label14"_s);
    auto* threadsField = named(new SpinField, u"threadsPerSite"_s);
    threadsPerSite = threadsField;
    auto* label11 = named(new QLabel(u"  Delay (ms):  "_s), u"Label11"_s);
    delay = named(new SpinField, u"delay"_s);
    setThreadAndDelayLimits(threadsPerSite, delay, kMaxDelayMs);
    connect(threadsField, &SpinField::capped, this,
            [this] { statusBar()->showMessage(threadCapMessage(), kMessageMs * 2); });
    // These two steer the next runs only; saving them is Project Options' job.
    const QString sessionOnly =
        u" for the runs of this session; Project Options keeps the project's values."_s;
    threadsPerSite->setToolTip(u"Crawler threads (1 to "_s + QString::number(kMaxThreads) +
                               u')' + sessionOnly);
    delay->setToolTip(u"Delay between pages of each thread, in milliseconds,"_s + sessionOnly);
    label14->setToolTip(threadsPerSite->toolTip());
    label11->setToolTip(delay->toolTip());
    threadsPerSite->setValue(kDefaultThreads);
    delay->setValue(kDefaultDelayMs);
    Panel1Caption = named(new QLabel, u"Panel1Caption"_s);
    Panel1Caption->setAlignment(Qt::AlignCenter);
    Button3 = named(new QPushButton(u"Clear Disk Cache"_s), u"Button3"_s);
    postprocessorBtn1 = named(new QPushButton(u"View \"robots.txt\""_s), u"postprocessorBtn1"_s);
    postprocessorBtn = named(new QPushButton(u" postprocessor "_s), u"postprocessorBtn"_s);
    fixWaitingList = named(new QPushButton(u"fix waiting links"_s), u"fixWaitingList"_s);
    connect(Button3, &QPushButton::clicked, this, &TsiteCrawler::Button3Click);
    connect(postprocessorBtn1, &QPushButton::clicked, this, &TsiteCrawler::postprocessorBtn1Click);
    connect(threadsPerSite, &QSpinBox::valueChanged, this, &TsiteCrawler::threadsPerSiteChange);
    connect(delay, &QSpinBox::valueChanged, this, &TsiteCrawler::delayChange);

    auto* panelLayout = new QHBoxLayout(Panel1);
    panelLayout->setContentsMargins(6, 2, 6, 2);
    panelLayout->addWidget(label14);
    panelLayout->addWidget(threadsPerSite);
    panelLayout->addWidget(label11);
    panelLayout->addWidget(delay);
    panelLayout->addWidget(Panel1Caption, 1);
    panelLayout->addWidget(postprocessorBtn);
    panelLayout->addWidget(fixWaitingList);
    panelLayout->addWidget(postprocessorBtn1);
    panelLayout->addWidget(Button3);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(log, 1);
    layout->addWidget(Panel1);
    return page;
}

QPushButton* TsiteCrawler::copyButton(const QString& name, UrlListView* list) {
    auto* button = named(new QPushButton(u"Copy to Clipboard"_s), name);
    connect(button, &QPushButton::clicked, list, [this, list] {
        list->selectAll();
        const QStringList lines = list->lines();
        QApplication::clipboard()->setText(lines.join(u'\n'));
        statusBar()->showMessage(QString::number(lines.size()) + u" URLs copied"_s, kMessageMs);
    });
    return button;
}

QWidget* TsiteCrawler::createDebugTab() {
    auto* page = new QWidget;
    PageControl3 = named(new QTabWidget(page), u"PageControl3"_s);

    auto* redirectsPage = named(new QWidget, u"TabSheet10"_s);
    redirects = named(new UrlListView(redirectsPage), u"redirects"_s);
    auto* redirectsLayout = new QVBoxLayout(redirectsPage);
    redirectsLayout->addWidget(redirects, 1);
    redirectsLayout->addWidget(
        bar(u"Panel9"_s, u" Redirects Collected"_s, {copyButton(u"Button19"_s, redirects)}));

    auto* waitingPage = named(new QWidget, u"TabSheet12"_s);
    waitingLinks = named(new UrlListView(waitingPage), u"waitingLinks"_s);
    waitingLinks->setEnabled(false);
    auto* waitingLayout = new QVBoxLayout(waitingPage);
    waitingLayout->addWidget(waitingLinks);

    PageControl3->addTab(redirectsPage, u" Redirects "_s);
    PageControl3->addTab(waitingPage, u" Waiting Links "_s);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(explanation(
        u"Label20"_s,
        u"This will slow-down crawling. Use it only if you get no results in normal mode to see if you can find the problem. "_s));
    layout->addWidget(PageControl3, 1);
    return page;
}

QWidget* TsiteCrawler::createListTab(const QString& text, const QString& labelName,
                                     UrlListView*& list, const QString& listName,
                                     const QString& copyButtonName) {
    auto* page = new QWidget;
    list = named(new UrlListView(page), listName);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(explanation(labelName, text));
    layout->addWidget(list, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(copyButton(copyButtonName, list));
    layout->addLayout(row);
    return page;
}

QWidget* TsiteCrawler::createSubTab(UrlListView*& list, const QString& listName,
                                    const QString& barCaption, const QString& copyButtonName) {
    auto* page = named(new QWidget, u"TabSheet_"_s + listName);
    list = named(new UrlListView(page), listName);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(list, 1);
    layout->addWidget(
        bar(u"Panel_"_s + listName, barCaption, {copyButton(copyButtonName, list)}));
    return page;
}

QWidget* TsiteCrawler::createExcludedTab() {
    auto* page = new QWidget;
    PageControl2 = named(new QTabWidget(page), u"PageControl2"_s);
    PageControl2->addTab(createSubTab(nonHTML, u"nonHTML"_s,
                                      u" Downloaded by spider but not an HTML file"_s,
                                      u"Button18"_s),
                         u" non-HTML pages "_s);
    PageControl2->addTab(createSubTab(robotsNoindex, u"robotsNoindex"_s,
                                      u"Set to \"noindex\" by \"robots\" meta tag"_s,
                                      u"Button20"_s),
                         u" \"robots\" noindex"_s);
    PageControl2->addTab(createSubTab(googlebotNoindex, u"googlebotNoindex"_s,
                                      u"\"Noindex\" set by \"googlebot\" metatag..."_s,
                                      u"Button22"_s),
                         u" \"googlebot\" noindex"_s);
    QWidget* nonCanonicalPage = createSubTab(nonCanonical, u"nonCanonical"_s,
                                             u"Pages pointing to different \"canonical\" url"_s,
                                             u"Button24"_s);
    canonicalRedirects = named(new UrlListView(nonCanonicalPage), u"canonicalRedirects"_s);
    canonicalRedirects->hide();
    PageControl2->addTab(nonCanonicalPage, u"non-\"canonical\" "_s);
    QWidget* notFoundPage = createSubTab(notFound, u"notFound"_s,
                                         u"Crawling Errors or Interruptions"_s, u"Button26"_s);
    static_cast<QVBoxLayout*>(notFoundPage->layout())
        ->insertWidget(
            0,
            explanation(
                u"Label8"_s,
                u"There should be no URLs here, in general. If you see something here, try clearing the cache and re-crawling the site. Those are pages that failed during download or redirects that somehow \"sneaked\" into the list.."_s));
    PageControl2->addTab(notFoundPage, u" not found "_s);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(explanation(
        u"Label6"_s,
        u"Those URLs are removed for clarity and technical SEO: if a page has \"noindex\" meta tag, it shouldn't be indexed, if a page redirects to another \"canonical\" version, it should be removed etc... At this stage we remove things like images and non-html pages (some of these could be used by search engines, but in general we don't want them in the sitemap)..."_s));
    layout->addWidget(PageControl2, 1);
    return page;
}

QWidget* TsiteCrawler::createIssuesTab() {
    auto* page = new QWidget;
    PageControl4 = named(new QTabWidget(page), u"PageControl4"_s);
    struct SubTab {
        UrlListView*& list;
        QString name, tab, bar, button, label, text;
    };
    const SubTab tabs[] = {
        {orphanCanonical, u"orphanCanonical"_s, u"orphan \"canonical\""_s,
         u"Canonical links not stumbled upon by the crawler"_s, u"Button12"_s, u"Label10"_s,
         u"There should be no URLs here, if your site is well \"canonicalized\". \"Orphan\" canonical urls are those, found in your pages (as meta tag) but not found by the spider itself. (1) Check your \"Project Options\" rules (may be you excluded something?) (2) Check your \"Robots.txt\"etc. for server issues (3) Check your \"canonical\" tags and make sure canonical versions of all pages are internally linked on other pages. The postprocessor added the links above to the \"Final Sitemap\", because they are CANONICAL, but are untested (not downloaded) by the spiders on the crawling phase meaning they could be bad urls, or excluded by rules, or the crawling was interrupted, or...) HINT: Add those to the \"Start Pages\" list in \"Project Options\" and restart spider..."_s},
        {missingCanonical, u"missingCanonical"_s, u" missing \"canonical\""_s,
         u"Pages with missing \"canonical\" tag"_s, u"Button10"_s, u"Label17"_s,
         u"It is good SEO practice to have \"canonical\" tags on each page; this will help search engines when indexing your site. Please, add these to the pages listed below."_s},
        {multipleCanonical, u"multipleCanonical"_s, u"multiple \"canonical\""_s,
         u"Pages with multiple \"canonical\" tags"_s, u"Button14"_s, u"Label15"_s,
         u" A page should have only one \"canonical\" tag. The pages at the url's below contain multiple canonical tags. You should fix them to help search engines make sense of your site."_s},
    };
    for (const SubTab& t : tabs) {
        QWidget* sub = createSubTab(t.list, t.name, t.bar, t.button);
        static_cast<QVBoxLayout*>(sub->layout())->insertWidget(0, explanation(t.label, t.text));
        PageControl4->addTab(sub, t.tab);
    }
    PageControl4->addTab(createBrokenLinksTab(), u" Broken Links "_s);
    PageControl4->addTab(createRenderFailedTab(), u" Render Failed "_s);
    showRenderFailedTab(); // hidden until a project renders JavaScript
    QWidget* changesPage = createSubTab(changes, u"changes"_s,
                                        u"Sitemap, broken links, noindex and non-canonical pages: + new, - gone"_s,
                                        u"ButtonChangesCopy"_s);
    static_cast<QVBoxLayout*>(changesPage->layout())
        ->insertWidget(0, explanation(u"LabelChanges"_s,
                                      u"What changed since the project's last run (kept when the cache is kept): URLs added to (+) and removed from (-) the final sitemap, new (+) and fixed (-) broken links, pages that became (+) or stopped being (-) noindex or non-canonical."_s));
    PageControl4->addTab(changesPage, u" Changes "_s);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(explanation(
        u"Label16"_s,
        u"This is the final list of URLs found and approved for inclusion in the sitemap, with redirects, failed urls, noindex and non-canonical pages removed. "_s));
    layout->addWidget(PageControl4, 1);
    return page;
}

QWidget* TsiteCrawler::createBrokenLinksTab() {
    auto* page = named(new QWidget, u"TabSheet_brokenLinks"_s);
    brokenLinks = named(new QTreeWidget(page), u"brokenLinks"_s);
    brokenLinks->setColumnCount(3);
    brokenLinks->setHeaderLabels({u"URL"_s, u"Status"_s, u"Found on"_s});
    brokenLinks->setRootIsDecorated(false);
    brokenLinks->setUniformRowHeights(true); // tens of thousands of rows stay quick
    brokenLinks->setSortingEnabled(true);
    brokenLinks->setSelectionMode(QAbstractItemView::ExtendedSelection);
    brokenLinks->header()->setStretchLastSection(true);
    brokenLinks->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    brokenLinks->header()->resizeSection(0, 380);
    brokenLinks->header()->resizeSection(1, 110);

    brokenLinksCopy = named(new QPushButton(u"Copy to Clipboard"_s), u"brokenLinksCopy"_s);
    connect(brokenLinksCopy, &QPushButton::clicked, this, [this] {
        const QStringList lines = brokenLinkLines();
        QApplication::clipboard()->setText(lines.join(u'\n'));
        statusBar()->showMessage(QString::number(lines.size()) + u" broken links copied"_s, kMessageMs);
    });

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(explanation(
        u"LabelBrokenLinks"_s,
        u"Links the spiders followed that did not lead to a page: the server answered with an error (404 not found, 410 gone, 500 and others) or gave no answer (timeout, too-large, dns, no-connection, tls, too-many-redirects). \"Found on\" is the first page linking to it; a redirect that ends in an error is listed where it ended. Fix or remove these links on your site."_s));
    layout->addWidget(brokenLinks, 1);
    layout->addWidget(bar(u"Panel_brokenLinks"_s, u"Links that failed while crawling"_s, {brokenLinksCopy}));
    return page;
}

void TsiteCrawler::setBrokenLinks(const QStringList& lines) {
    brokenLinks->setSortingEnabled(false);
    brokenLinks->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(lines.size());
    for (const QString& line : lines) {
        QStringList fields = line.split(u'\t');
        fields.resize(3);
        auto* item = new QTreeWidgetItem(fields);
        item->setToolTip(0, fields[0]);
        item->setToolTip(2, fields[2]);
        items.append(item);
    }
    brokenLinks->addTopLevelItems(items);
    // The order of the run until a column header is clicked.
    brokenLinks->header()->setSortIndicator(-1, Qt::AscendingOrder);
    brokenLinks->setSortingEnabled(true);
}

QStringList TsiteCrawler::brokenLinkLines() const {
    QStringList lines;
    for (int i = 0; i < brokenLinks->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = brokenLinks->topLevelItem(i);
        lines.append(item->text(0) + u'\t' + item->text(1) + u'\t' + item->text(2));
    }
    return lines;
}

QWidget* TsiteCrawler::createRenderFailedTab() {
    auto* page = named(new QWidget, u"TabSheet_renderFailed"_s);
    renderFailed = named(new QTreeWidget(page), u"renderFailed"_s);
    renderFailed->setColumnCount(2);
    renderFailed->setHeaderLabels({u"URL"_s, u"What happened"_s});
    renderFailed->setRootIsDecorated(false);
    renderFailed->setUniformRowHeights(true);
    renderFailed->setSortingEnabled(true);
    renderFailed->setSelectionMode(QAbstractItemView::ExtendedSelection);
    renderFailed->header()->setStretchLastSection(true);
    renderFailed->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    renderFailed->header()->resizeSection(0, 380);

    renderFailedCopy = named(new QPushButton(u"Copy to Clipboard"_s), u"renderFailedCopy"_s);
    connect(renderFailedCopy, &QPushButton::clicked, this, [this] {
        const QStringList lines = renderFailedLines();
        QApplication::clipboard()->setText(lines.join(u'\n'));
        statusBar()->showMessage(QString::number(lines.size()) + u" pages copied"_s, kMessageMs);
    });

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(explanation(
        u"LabelRenderFailed"_s,
        u"Pages the JavaScript renderer could not build: their scripts ran past the project's time-out for rendered pages, the page's render process crashed, or the page could not be loaded in the browser engine. Their links were read from the HTML as served, so links that only their scripts make may be missing. Open them in a browser; a longer time-out in Project Options may help pages that are merely slow."_s));
    layout->addWidget(renderFailed, 1);
    layout->addWidget(bar(u"Panel_renderFailed"_s, u"Pages read as served, without their scripts"_s,
                          {renderFailedCopy}));
    return page;
}

void TsiteCrawler::setRenderFailed(const QStringList& lines) {
    renderFailed->setSortingEnabled(false);
    renderFailed->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(lines.size());
    for (const QString& line : lines) {
        const qsizetype tab = line.indexOf(u'\t');
        auto* item = new QTreeWidgetItem(
            QStringList{line.left(tab), tab < 0 ? QString() : line.mid(tab + 1)});
        item->setToolTip(0, item->text(0));
        item->setToolTip(1, item->text(1));
        items.append(item);
    }
    renderFailed->addTopLevelItems(items);
    renderFailed->header()->setSortIndicator(-1, Qt::AscendingOrder);
    renderFailed->setSortingEnabled(true);
    showRenderFailedTab();
}

QStringList TsiteCrawler::renderFailedLines() const {
    QStringList lines;
    for (int i = 0; i < renderFailed->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = renderFailed->topLevelItem(i);
        lines.append(item->text(0) + u'\t' + item->text(1));
    }
    return lines;
}

void TsiteCrawler::showRenderFailedTab() {
    const bool renders = windows_.projectManager && windows_.projectManager->renderJavaScript->isChecked();
    PageControl4->setTabVisible(PageControl4->indexOf(renderFailed->parentWidget()),
                                renders || renderFailed->topLevelItemCount() > 0);
}

QWidget* TsiteCrawler::createFinalSitemapTab() {
    auto* page = new QWidget;
    finalSitemap = named(new UrlListView(page), u"finalSitemap"_s);
    finalSitemap->setSelectLineOnPress(true);
    labelCancelled = named(
        new QLabel(
            u" Generator Cancelled. The links below are most probably not the complete sitemap."_s),
        u"labelCancelled"_s);
    labelCancelled->setStyleSheet(u"color: #b00000; font-weight: bold;"_s);
    Button2 = copyButton(u"Button2"_s, finalSitemap);
    Button9 = named(new QPushButton(u"Save TXT Sitemap"_s), u"Button9"_s);
    Button11 = named(new QPushButton(u"Save XML Sitemap"_s), u"Button11"_s);
    Button15 = named(new QPushButton(u"Save as HTML"_s), u"Button15"_s);
    connect(Button9, &QPushButton::clicked, this, &TsiteCrawler::Button9Click);
    connect(Button11, &QPushButton::clicked, this, &TsiteCrawler::Button11Click);
    connect(Button15, &QPushButton::clicked, this, &TsiteCrawler::Button15Click);
    lastmodBox = named(new QCheckBox(u"Add <lastmod> dates"_s), u"lastmodBox"_s);
    lastmodBox->setToolTip(
        u"Save XML Sitemap writes each page's Last-Modified date, as its server sent it. Pages whose server sent none get no date."_s);
    connect(lastmodBox, &QCheckBox::toggled, this, [this](bool on) {
        const ProjectFolder folder(Edit1->text());
        if (!openProjectMarker().isEmpty() && !Edit1->text().isEmpty() && folder.exists())
            LineFile::write(folder.settingsFile(u"lastmod.txt"_s), {on ? u"1"_s : u"0"_s});
    });

    sitemapBase = named(new QLineEdit, u"sitemapBase"_s);
    sitemapBase->setPlaceholderText(u"the site root"_s);
    sitemapBase->setMinimumWidth(260);
    sitemapBase->setToolTip(
        u"A sitemap of more than 50,000 URLs (or 50 MB) is saved as a sitemap index with numbered parts beside it. The index names each part by this address followed by the part's file name, so upload the parts there. Empty: the site root (https://example.com/)."_s);
    gzipParts = named(new QCheckBox(u"gzip the parts (.xml.gz)"_s), u"gzipParts"_s);
    gzipParts->setToolTip(u"Write the parts of a split sitemap gzip-compressed; the index itself stays plain XML."_s);
    connect(sitemapBase, &QLineEdit::editingFinished, this, [this] {
        const ProjectFolder folder(Edit1->text());
        if (!openProjectMarker().isEmpty() && !Edit1->text().isEmpty() && folder.exists())
            LineFile::write(folder.settingsFile(u"sitemapBase.txt"_s), {sitemapBase->text().trimmed()});
    });
    connect(gzipParts, &QCheckBox::toggled, this, [this](bool on) {
        const ProjectFolder folder(Edit1->text());
        if (!openProjectMarker().isEmpty() && !Edit1->text().isEmpty() && folder.exists())
            LineFile::write(folder.settingsFile(u"gzipParts.txt"_s), {on ? u"1"_s : u"0"_s});
    });

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(explanation(
        u"Label12"_s,
        u"This is the final list of URLs found and approved for inclusion in the sitemap, with redirects, failed urls, noindex and non-canonical pages removed. "_s));
    layout->addWidget(labelCancelled);
    layout->addWidget(finalSitemap, 1);
    QFrame* panel10 = bar(u"Panel10"_s, QString(), {lastmodBox, Button2, Button9, Button11, Button15});
    finalSitemapCount = named(new QLabel(panel10), u"finalSitemapCount"_s);
    static_cast<QHBoxLayout*>(panel10->layout())->insertWidget(1, finalSitemapCount);
    const auto showCount = [this] {
        const int n = finalSitemap->lineCount();
        finalSitemapCount->setText(n == 1 ? u"1 URL"_s : QString::number(n) + u" URLs"_s);
    };
    const QAbstractItemModel* finalLines = finalSitemap->lineModel();
    connect(finalLines, &QAbstractItemModel::rowsInserted, this, showCount);
    connect(finalLines, &QAbstractItemModel::rowsRemoved, this, showCount);
    connect(finalLines, &QAbstractItemModel::modelReset, this, showCount);
    showCount();
    layout->addWidget(panel10);
    QFrame* parts = bar(u"sitemapPartsBar"_s, u"Over 50,000 URLs or 50 MB, the XML sitemap is an index with parts served at"_s,
                        {sitemapBase, gzipParts});
    layout->addWidget(parts);
    return page;
}

void TsiteCrawler::createStatusBar() {
    Panel2 = named(new QFrame, u"Panel2"_s);
    Panel2->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(Panel2);
    layout->setContentsMargins(6, 2, 6, 2);
    auto label = [layout](const QString& name, const QString& text) {
        auto* l = named(new QLabel(text), name);
        layout->addWidget(l);
        return l;
    };
    label(u"Label3"_s, u" Start Time: "_s);
    startTime = label(u"startTime"_s, u"XXX"_s);
    label(u"Label4"_s, u" Current Time: "_s);
    currentTime = label(u"currentTime"_s, u"XXX"_s);
    label(u"Label5"_s, u" | Pages: "_s);
    linksFound = label(u"linksFound"_s, u"XXX"_s);
    anime = label(u"anime"_s, u" # "_s);
    anime->setFont(QFont(u"monospace"_s));
    label(u"Label9"_s, u" | "_s);
    Label13 = label(u"Label13"_s, u" | Redirects: "_s);
    linksFound1 = label(u"linksFound1"_s, u"XXX"_s);
    rateLabel = label(u"rateLabel"_s, QString());
    renderRateLabel = label(u"renderRateLabel"_s, QString());
    layout->addStretch();
    postprocessProgress = named(new QProgressBar, u"postprocessProgress"_s);
    postprocessProgress->setMaximumWidth(240);
    postprocessProgress->hide();
    layout->addWidget(postprocessProgress);

    infoPanel = named(new QLabel(u"Checking for Updates..."_s), u"infoPanel"_s);
    infoPanel->setAlignment(Qt::AlignCenter);
    infoPanel->setFixedHeight(40);
    infoPanel->setFrameShape(QFrame::StyledPanel);
}

void TsiteCrawler::setStartState() {
    PageControl1->hide();
    welcomeText->show();
    Panel2->hide();
    infoPanel->hide();
    tbGenerate->setEnabled(false);
    ToolButton2->setEnabled(false);
    ToolButton3->setEnabled(false);
    MenuItem4->setEnabled(false);
    MenuItem2->setEnabled(false);
    MenuItem1->setEnabled(false);
    MenuItem3->setEnabled(true);
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet11), false);
    Label13->hide();
    linksFound1->hide();
    labelCancelled->hide();
    postprocessorBtn->hide();
    postprocessorBtn->setEnabled(false);
    fixWaitingList->hide();
    fixWaitingList->setEnabled(false);
}

UrlListView* TsiteCrawler::list(const QString& name) const {
    return findChild<UrlListView*>(name);
}

QString TsiteCrawler::openProjectMarker() const { return Panel1Caption->text(); }

void TsiteCrawler::setOpenProjectMarker(const QString& site) {
    Panel1Caption->setText(site);
    setWindowTitle(site.isEmpty() ? u"Veltrane"_s : site + u" - Veltrane"_s);
}

void TsiteCrawler::addLog(const QString& text) {
    log->appendLine(text);
    log->moveCaretToEnd();
    QCoreApplication::processEvents();
}

void TsiteCrawler::loadSettings() {
    const auto result = windows_.settingsStore().load();
    if (result.state == SettingsStore::SettingsFileState::Unreadable)
        qWarning("settings.txt could not be read; running on the default settings");
    windows_.settings->setValues(result.settings);
    windows_.settings->applyFieldLimits();
    setThreadAndDelayLimits(threadsPerSite, delay, kMaxDelayMs);
    windows_.newProject->applyFieldLimits();
    windows_.projectManager->applyFieldLimits();
}

void TsiteCrawler::FormCreate() {
    Timer1->setSingleShot(true);
    Timer1->start();
}

void TsiteCrawler::FormShow() {
    loadSettings();
    if (windows_.settings->cbMaximized->isChecked())
        setWindowState(windowState() | Qt::WindowMaximized);
    const QString root = windows_.settings->rootDataFolder->text();
    if (!root.isEmpty() && !QDir(root).exists())
        QDir().mkpath(root);
    // Known from the start, so a project typed rather than picked shows "Open" at once.
    populateMenu();
}

void TsiteCrawler::fitToScreen() {
    // The first window takes at most 90 % of the screen's free area, centred: a small screen,
    // or a large scale factor, must not push Stop or the status bar out of reach.
    const QScreen* screen = this->screen();
    if (!screen)
        return;
    const QRect free = screen->availableGeometry();
    const QSize size =
        QSize(1100, 760).boundedTo(free.size() * 9 / 10).expandedTo(minimumSizeHint());
    resize(size);
    move(free.center() - QPoint(size.width() / 2, size.height() / 2));
}

void TsiteCrawler::showEvent(QShowEvent* event) {
    if (!shownOnce_)
        fitToScreen();
    QMainWindow::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        FormShow();
    }
}

void TsiteCrawler::closeEvent(QCloseEvent* event) {
    if (!closing_ && !closeConfirmed_ && crawl_->crawling()) {
        if (!windows_.dialogs().askYesNo(this, u"Veltrane"_s,
                                         u"A crawl is running. Stop it and close?"_s)) {
            event->ignore();
            return;
        }
        closeConfirmed_ = true;
    }
    if (!closing_ && crawl_->inHandler()) {
        // The close arrived while a handler of the crawl let events run (a page report, Run,
        // the tick, post-processing). Waiting for the spiders here would wait for a spider that
        // waits for that handler: ask everything to end, and close once the handler is done.
        crawl_->requestAbort();
        event->ignore();
        QTimer::singleShot(20, this, &QWidget::close);
        return;
    }
    if (!closing_) {
        closing_ = true;
        FormClose();
    }
    event->accept();
}

bool TsiteCrawler::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Button1 && event->type() == QEvent::MouseButtonPress && Button1->isEnabled())
        Button1MouseDown(static_cast<QMouseEvent*>(event)->button());
    return QMainWindow::eventFilter(watched, event);
}

void TsiteCrawler::FormClose() {
    masterClock->stop();
    crawl_->setBusy(true);
    if (ToolButton3->isEnabled()) {
        ToolButton3Click();
        crawl_->shutDown(); // each thread is waited for, its reports served meanwhile
    }
    if (Button1->text() != u"Close")
        return;
    // Closing during post-processing: the cancelled post-processor is still on the stack
    // below us and will write _LASTRUN; the project is closed (and its cache cleared) once it
    // has, so no last run outlives its page store.
    if (crawl_->crawling() && crawl_->postprocessing())
        closeProjectAfterRun_ = true;
    else
        loadProjects();
}

void TsiteCrawler::populateMenu() {
    const QString text = textURL->currentText();
    const QSignalBlocker block(textURL);
    textURL->clear();
    // Each entry shows where its crawl starts: two texts for one site stand out.
    for (const ProjectSite& p : listProjectSites(windows_.settings->rootDataFolder->text())) {
        textURL->addItem(p.site);
        const int i = textURL->count() - 1;
        textURL->setItemData(i, p.origin, SiteListDelegate::OriginRole);
        if (!p.origin.isEmpty())
            textURL->setItemData(i, QString(u"Crawls "_s + p.origin), Qt::ToolTipRole);
    }
    textURL->setEditText(text);
}

void TsiteCrawler::textURLChange() {
    const QString text = textURL->currentText();
    Edit1->setText(projectFolderPath(windows_.settings->rootDataFolder->text(), text));
    bool known = false;
    for (int i = 0; i < textURL->count() && !known; ++i)
        known = textURL->itemText(i).compare(text, Qt::CaseInsensitive) == 0;
    if (known) {
        Button1->setText(u"Open"_s);
    } else {
        Button1->setText(u"Create"_s);
        Edit1->clear();
    }
}

void TsiteCrawler::loadProjects() {
    masterClock->stop();
    const QString caption = Button1->text();
    if (caption == u"Create") {
        const QString site = textURL->currentText();
        if (site.trimmed().isEmpty())
            return;
        Button1->setText(u"Open"_s);
        TNewProject* wizard = windows_.newProject;
        wizard->FormShow();
        wizard->Edit1->setText(site);
        wizard->Button2Click();
        return;
    }
    Edit1->setText(
        projectFolderPath(windows_.settings->rootDataFolder->text(), textURL->currentText()));
    if (caption == u"Close")
        closeProject();
    else
        openProject();
}

void TsiteCrawler::closeProject() {
    if (windows_.settings->cache->isChecked())
        crawl_->clearDiskCache(ProjectFolder(Edit1->text()));
    setOpenProjectMarker(QString());
    PageControl1->hide();
    welcomeText->show();
    Button1->setText(u"Open"_s);
    textURL->setEnabled(true);
    ToolButton2->setEnabled(false);
    ToolButton3->setEnabled(false);
    tbGenerate->setEnabled(false);
    MenuItem1->setEnabled(false);
    MenuItem2->setEnabled(false);
    MenuItem4->setEnabled(false);
    MenuItem3->setEnabled(true);
    tbSystem->setEnabled(true);
    ToolButton1->setEnabled(true);
    tbManage->setEnabled(true);
}

void TsiteCrawler::openProject() {
    ToolButton1->setEnabled(false);
    tbManage->setEnabled(false);
    tbSystem->setEnabled(false);
    PageControl1->setCurrentIndex(0);
    PageControl2->setCurrentIndex(0);
    PageControl4->setCurrentIndex(0);
    clearRunLists();

    const QString site = textURL->currentText();
    const ProjectFolder folder(Edit1->text());
    if (folder.exists()) {
        tbGenerate->setEnabled(true);
        ToolButton2->setEnabled(true);
        tbArchive->setEnabled(true);
        MenuItem1->setEnabled(true);
        MenuItem2->setEnabled(true);
        MenuItem4->setEnabled(true);
        MenuItem3->setEnabled(false);
        PageControl1->show();
        welcomeText->hide();
        setOpenProjectMarker(site);

        log->setLines({u"Project: "_s + site, u"Folder:  "_s + folder.path()});

        if (folder.cacheState() == CacheState::Unusable) {
            addLog(QString());
            addLog(u">>> Unusable Cache Found."_s);
            crawl_->clearDiskCache(ProjectFolder(Edit1->text()));
        }
        if (folder.cacheState() == CacheState::Usable) {
            addLog(QString());
            addLog(u">>> Disk Cache Found. Next \"RUN\" will use the cached files. "_s);
            addLog(u">>> To re-download the site: click the \"Clear Disk Cache\" button, and RUN again."_s);
        }

        {
            const QSignalBlocker quiet(lastmodBox); // reading the choice does not write it
            lastmodBox->setChecked(
                LineFile::readValue(folder.settingsFile(u"lastmod.txt"_s)).value_or(QString()).trimmed() == u"1");
            const QSignalBlocker quietGzip(gzipParts);
            gzipParts->setChecked(
                LineFile::readValue(folder.settingsFile(u"gzipParts.txt"_s)).value_or(QString()).trimmed() == u"1");
            sitemapBase->setText(
                LineFile::readValue(folder.settingsFile(u"sitemapBase.txt"_s)).value_or(QString()).trimmed());
        }

        if (const auto run = folder.readLastRun()) {
            const QStringList& names = LastRun::listNames();
            for (qsizetype i = 0; i < run->lists.size(); ++i) {
                if (names[i] == u"processedLinks")
                    setRunList(RunList::ProcessedLinks, run->lists[i]);
                else if (names[i] == u"redirects")
                    setRunList(RunList::Redirects, run->lists[i]);
                else
                    list(names[i])->setLines(run->lists[i]);
            }
            labelCancelled->setVisible(!run->complete);
            setBrokenLinks(run->brokenLinks);
            setRenderFailed(run->renderFailed);
            finalSitemap->setLines(run->finalSitemap);
            changes->setLines(LineFile::read(QDir(folder.lastRunDir()).filePath(RunChanges::fileName()))
                                  .value_or(QStringList()));
            if (!run->finalListFound)
                addLog(u">>> The last run left no final sitemap list in "_s +
                       QDir::toNativeSeparators(folder.lastRunDir()) + u"; it is shown empty."_s);
        }

        setRunList(RunList::WaitingLinks, {});

        TprojectManager* options = windows_.projectManager;
        QStringList missing;
        const ProjectOptions loaded = folder.readOptions(options->defaultOptions(), &missing);
        options->site->setText(site);
        options->setOptions(loaded);
        showRenderFailedTab();
        threadsPerSite->setValue(options->threadsPerSite->value());
        delay->setValue(options->delay->value());
        options->site1->setText(Edit1->text());
        if (!missing.isEmpty())
            addLog(u">>> Missing or unreadable project settings (defaults used): "_s +
                   missing.join(u", "_s));
    } else {
        tbGenerate->setEnabled(false);
        ToolButton2->setEnabled(false);
        MenuItem1->setEnabled(false);
        MenuItem2->setEnabled(false);
        MenuItem4->setEnabled(false);
        MenuItem3->setEnabled(true);
        PageControl1->hide();
        welcomeText->show();
        Edit1->clear();
        setOpenProjectMarker(site);
    }

    const bool open = !openProjectMarker().isEmpty();
    textURL->setEnabled(!open);
    Button1->setText(open ? u"Close"_s : u"Open"_s);
}

void TsiteCrawler::Button1MouseDown(Qt::MouseButton button) {
    if (button != Qt::RightButton)
        return;
    QCheckBox* clearOnClose = windows_.settings->cache;
    const bool remembered = clearOnClose->isChecked();
    clearOnClose->setChecked(false);
    loadProjects();
    clearOnClose->setChecked(remembered);
}

void TsiteCrawler::clearRunLists() {
    setRunList(RunList::ProcessedLinks, {});
    setRunList(RunList::Redirects, {});
    clearResultLists();
}

bool TsiteCrawler::confirmLosingResults(const QString& title) {
    if (processedLinks->lineCount() == 0 && finalSitemap->lineCount() == 0)
        return true;
    return windows_.dialogs().askYesNo(
        this, title, u"This deletes the pages and the results of the last run of this project. Continue?"_s);
}

void TsiteCrawler::Button3Click() {
    if (!confirmLosingResults(u"Clear Disk Cache"_s))
        return;
    crawl_->clearDiskCache(ProjectFolder(Edit1->text()));
}

void TsiteCrawler::tbExitClick() { close(); }

void TsiteCrawler::tbManageClick() { windows_.newProject->exec(); }

void TsiteCrawler::ToolButton1Click() { textURL->showPopup(); }

void TsiteCrawler::ToolButton2Click() {
    windows_.projectManager->exec();
    showRenderFailedTab(); // Render JavaScript may have been switched on or off
}

void TsiteCrawler::tbSystemClick() {
    loadSettings();
    textURL->clear();
    textURL->clearEditText();
    TSettings* dialog = windows_.settings;
    dialog->prepareToShow();
    if (dialog->exec() == QDialog::Accepted) {
        QString error;
        if (!windows_.settingsStore().save(dialog->values(), &error))
            windows_.dialogs().showError(this, u"Veltrane"_s,
                                         u"The settings could not be saved:\n"_s + error);
    }
    loadSettings();
    populateMenu(); // the root data folder may have changed
}

void TsiteCrawler::threadsPerSiteChange() {
    if (threadsPerSite->value() < kMinThreads)
        threadsPerSite->setValue(kMinThreads);
}

void TsiteCrawler::delayChange() {
    if (delay->value() < kMinDelayMs)
        delay->setValue(kMinDelayMs);
}

void TsiteCrawler::debugChange() {
    const bool on = debug->isChecked();
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet11), on);
    Label13->setVisible(on);
    linksFound1->setVisible(on);
}

void TsiteCrawler::MenuItem4Click() {
    PageControl1->setCurrentIndex(0);
    const QString file = chooseSaveFile(windows_.dialogs(), this,
                                        u"Text Files|*.txt|All Files|*.*"_s, u".txt"_s,
                                        u"status-log.txt"_s);
    if (!file.isEmpty() && saveLinesReporting(windows_.dialogs(), this, file, log->lines()))
        showSaved(file, log->lineCount(), u"lines"_s);
}

void TsiteCrawler::showSaved(const QString& file, qsizetype count, const QString& what) {
    statusBar()->showMessage(u"Saved "_s + QFileInfo(file).fileName() + u": "_s +
                                 QString::number(count) + u' ' + what,
                             kMessageMs);
}

void TsiteCrawler::Timer1Timer() {
    Timer1->stop();
    updateCheck();
}

void TsiteCrawler::MenuItem2Click() { exportProject(false); }

void TsiteCrawler::MenuItem1Click() {
    if (confirmLosingResults(u"Clear Cache and Export"_s))
        exportProject(true);
}

void TsiteCrawler::exportProject(bool clearCacheFirst) {
    const QString file = chooseSaveFile(windows_.dialogs(), this,
                                        u"Archive Files|*.zip|All Files|*.*"_s, u".zip"_s);
    if (file.isEmpty())
        return;
    windows_.archive->show();
    QCoreApplication::processEvents();
    if (clearCacheFirst)
        crawl_->clearDiskCache(ProjectFolder(Edit1->text()));
    const QString folder = Edit1->text();
    QString error;
    const bool ok = runResponsive([&] { return Archive::zipFolder(file, folder, &error); });
    windows_.archive->hide();
    if (!ok)
        windows_.dialogs().showError(this, u"Export Project"_s,
                                     u"The project could not be exported.\n"_s + error);
    else
        statusBar()->showMessage(u"Exported to "_s + QFileInfo(file).fileName(), kMessageMs);
}

void TsiteCrawler::MenuItem3Click() {
    const QString file = windows_.dialogs().openFileName(
        this, qtFileFilter(u"Archive Files|*.zip|All Files|*.*"_s), u"zip"_s);
    if (file.isEmpty())
        return;
    TArchive* processing = windows_.archive;
    processing->show();
    QCoreApplication::processEvents();
    const Archive::ImportResult r = Archive::importProject(
        file, windows_.settings->rootDataFolder->text(),
        [this](const QString& site) {
            return windows_.dialogs().askYesNo(
                this, u"Overwrite Prompt"_s, u"Project \""_s + site + u"\" Already Exists. Replace?"_s);
        },
        [](const std::function<bool()>& work) { return runResponsive(work); });
    processing->hide();
    if (r.outcome == Archive::ImportResult::Outcome::Failed)
        windows_.dialogs().showError(this, u"Import Project"_s,
                                     u"The project could not be imported.\n"_s + r.error);
    else if (r.outcome == Archive::ImportResult::Outcome::Imported)
        offerImportedProject(r.site);
}

void TsiteCrawler::offerImportedProject(const QString& site) {
    statusBar()->showMessage(u"Imported "_s + site, kMessageMs);
    if (!openProjectMarker().isEmpty())
        return; // the box belongs to the project shown (a failed opening)
    populateMenu();
    textURL->setEditText(site);
    textURLChange();
    if (windows_.dialogs().askYesNo(this, u"Import Project"_s,
                                    u"The project \""_s + site +
                                        u"\" was imported. Open it now?"_s))
        loadProjects();
}

void TsiteCrawler::updateCheck() {
    if (updateRequest_)
        return; // one check at a time
    infoPanel->setText(u"Checking for Updates..."_s);
    infoPanel->show();
    const QString url = makerSite.versionUrl();
    if (makerSite.checkedBase().isEmpty()) {
        infoPanel->hide();
        return;
    }
    // The request runs on a thread of its own: the window stays fully usable meanwhile, at
    // start-up too.
    auto answer = std::make_shared<HttpGetResult>();
    updateRequest_ = QThread::create([url, answer] {
        *answer = httpGet(url, QString(), kUpdateCheckTimeoutSeconds);
    });
    connect(updateRequest_, &QThread::finished, this, [this, answer] {
        updateRequest_->deleteLater();
        updateRequest_ = nullptr;
        infoPanel->hide();
        if (answer->status != 200 || publishedVersion(answer->body) <= kProgramVersionNumber)
            return;
        if (windows_.dialogs().askYesNo(
                this, u"Update Available"_s,
                u"New version of Veltrane is published. Do you want to download it?"_s))
            windows_.dialogs().openUrl(QUrl(makerSite.downloadUrl()));
    });
    updateRequest_->start();
}

QString TsiteCrawler::userGuidePath() {
    const QString installed = QDir(QCoreApplication::applicationDirPath())
                                  .filePath(u"../share/doc/veltrane/user-guide.html"_s);
    if (QFileInfo::exists(installed))
        return QFileInfo(installed).canonicalFilePath();
#ifdef VELTRANE_GUIDE_SOURCE
    if (QFileInfo::exists(QStringLiteral(VELTRANE_GUIDE_SOURCE)))
        return QStringLiteral(VELTRANE_GUIDE_SOURCE);
#endif
    return {};
}

void TsiteCrawler::MenuItem5Click() {
    if (!makerSite.checkedBase().isEmpty() && windows_.dialogs().openUrl(QUrl(makerSite.helpUrl())))
        return;
    // The guide installed with the program works offline.
    const QString guide = userGuidePath();
    if (guide.isEmpty()) {
        windows_.dialogs().inform(this, u"Get Help"_s,
                                  u"The user guide is not installed with this copy of Veltrane."_s);
        return;
    }
    if (!windows_.dialogs().openUrl(QUrl::fromLocalFile(guide)))
        windows_.dialogs().inform(this, u"Get Help"_s,
                                  u"No web browser could be started. The user guide is here:\n"_s +
                                      QDir::toNativeSeparators(guide));
}

void TsiteCrawler::MenuItem7Click() {
    if (!makerSite.configured()) {
        windows_.dialogs().inform(this, u"Check for updates"_s,
                                  u"No update source is configured for this copy of Veltrane."_s);
        return;
    }
    updateCheck();
}

void TsiteCrawler::MenuItem6Click() {
    windows_.dialogs().inform(
        this, u"About Veltrane"_s,
        u"Veltrane "_s + QString::fromUtf16(kProgramVersionText) +
            u"\n\nA sitemap generator: it crawls your site, leaves out what does not belong "
            u"in a sitemap (noindex pages, non-HTML documents, non-canonical pages), reports "
            u"canonical-tag problems and saves the result as an XML sitemap, an HTML page or "
            u"a text list.\n\nBuilt on Qt "_s +
            QString::fromLatin1(qVersion()) + u", libcurl "_s +
            QString::fromLatin1(curl_version_info(CURLVERSION_NOW)->version) +
            u", libxml2 "_s + QString::fromLatin1(LIBXML_DOTTED_VERSION) +
            u" and minizip."_s);
}

void TsiteCrawler::postprocessorBtn1Click() {
    TForm1* preview = windows_.robotsPreview;
    // The site as the crawl reaches it: the open project's first start page names the scheme
    // that works (the wizard stores a site like "127.0.0.1:8080" without one, and https is
    // what a scheme-less site would get).
    QString site = textURL->currentText();
    if (!openProjectMarker().isEmpty()) {
        for (const QString& page : windows_.projectManager->startPages->lines()) {
            const QUrl url(page.trimmed());
            if (url.isValid() && (url.scheme() == u"http"_s || url.scheme() == u"https"_s) &&
                !url.host().isEmpty()) {
                site = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                           .toString();
                break;
            }
        }
    }
    preview->Edit1->setText(site);
    preview->Button1Click();
    preview->exec();
}

void TsiteCrawler::masterClockTimer() { crawl_->tick(); }

RunInputs TsiteCrawler::runInputs() const {
    const TprojectManager* options = windows_.projectManager;
    RunInputs inputs;
    inputs.projectUrl = textURL->currentText();
    inputs.projectPathText = Edit1->text();
    inputs.rootDataFolder = windows_.settings->rootDataFolder->text();
    inputs.openSite = openProjectMarker();
    inputs.threads = threadsPerSite->value();
    inputs.delayMs = delay->value();
    inputs.timeoutSeconds = windows_.settings->timeout->value();
    inputs.userAgent = options->userAgent->text();
    inputs.startPages = options->startPages->lines();
    inputs.excludePatterns = options->excludePatterns->lines();
    inputs.mustFollowPatterns = options->mustFollow->lines();
    inputs.setPageLimit(options->pageLimit->value());
    inputs.honourCrawlDelay = options->honourCrawlDelay->isChecked();
    inputs.revalidate = options->revalidate->isChecked();
    inputs.renderJavaScript = options->renderJavaScript->isChecked();
    inputs.renderTimeoutSeconds = options->renderTimeout->value();
    return inputs;
}

void TsiteCrawler::tbGenerateClick() {
    // One run at a time: a double click or F5 twice lands here again inside the first run's
    // log lines.
    if (crawl_->crawling())
        return;
    tbGenerate->setEnabled(false);
    PageControl1->setCurrentIndex(0);
    PageControl2->setCurrentIndex(0);
    PageControl4->setCurrentIndex(0);
    labelCancelled->hide();

    const RunInputs inputs = runInputs();
    if (crawl_->run(inputs))
        Edit1->setText(projectFolderPath(inputs.rootDataFolder, inputs.openSite));
    else if (!crawl_->crawling())
        tbGenerate->setEnabled(true); // nothing started: the window keeps its controls
}

void TsiteCrawler::ToolButton3Click() { crawl_->stop(); }

void TsiteCrawler::fixWaitingListClick() {
    crawl_->fixWaitingList(windows_.projectManager->excludePatterns->lines());
}

void TsiteCrawler::postprocessorBtnClick() {
    for (const auto& [list, lines] : resultLists())
        list->clear();
    const QString error = crawl_->postprocess(ProjectFolder(Edit1->text()), finalSitemap->lines());
    if (!error.isEmpty())
        windows_.dialogs().showError(this, u"Veltrane"_s,
                                     u"The lists of this run could not be saved.\n"_s + error);
}

void TsiteCrawler::showPostprocessProgress(qsizetype index, qsizetype count) {
    setFrequentText(currentTime, longTimeText(QTime::currentTime()));
    setFrequentText(anime, u" Checking Page "_s + QString::number(index + 1) + u" of "_s +
                               QString::number(count) + u"..."_s);
    rateLabel->clear();
    postprocessProgress->setRange(0, int(count));
    postprocessProgress->setValue(int(index + 1));
    postprocessProgress->show();
    QCoreApplication::processEvents();
}

void TsiteCrawler::showResults(const PostProcessResult& r) {
    for (const auto& [list, lines] : resultLists())
        list->setLines(r.*lines);
    setBrokenLinks(r.brokenLinks);
    setRenderFailed(r.renderFailed);
    finalSitemap->appendLines(r.finalSitemap);
}

bool TsiteCrawler::confirmEmptySitemap(const QString& title, const QString& consequence) {
    if (finalSitemap->lineCount() > 0)
        return true;
    return windows_.dialogs().askYesNo(
        this, title,
        u"The final sitemap holds no URL (no run yet, or the run found nothing to keep). "_s +
            consequence + u"Save an empty sitemap anyway?"_s);
}

void TsiteCrawler::showChanges(const QStringList& lines) { changes->setLines(lines); }

void TsiteCrawler::Button11Click() {
    if (!confirmEmptySitemap(
            u"Save XML Sitemap"_s,
            u"An XML sitemap without a URL is not valid for search engines: the protocol wants at least one <url>. "_s))
        return;
    XmlSitemapOptions options;
    options.limits = sitemapFileLimits;
    options.gzipParts = gzipParts->isChecked();
    if (!sitemapBase->text().trimmed().isEmpty()) {
        QString why;
        const auto base = sitemapBaseUrl(sitemapBase->text(), &why);
        if (!base) {
            windows_.dialogs().showError(this, u"Save XML Sitemap"_s,
                                         u"Nothing was saved: "_s + why + u'.');
            return;
        }
        options.baseUrl = *base;
    }
    const QStringList urls = finalSitemap->lines();
    QStringList dates;
    if (lastmodBox->isChecked()) {
        dates = lastModifiedDates(urls, ProjectFolder(Edit1->text()).dataDir());
        options.indexLastModified = QDateTime::currentDateTimeUtc();
    }
    const QString file = chooseSaveFile(windows_.dialogs(), this,
                                        u"XML Files|*.xml|All Files|*.*"_s, u".xml"_s,
                                        u"sitemap.xml"_s);
    if (file.isEmpty())
        return;
    // The save dialog asked about the chosen file only: parts that would replace files beside it
    // are asked about here.
    const qsizetype parts = sitemapPartCounts(urls, dates, options.limits).size();
    if (parts > 1) {
        QStringList existing;
        for (int i = 1; i <= parts; ++i)
            if (QFileInfo::exists(sitemapPartPath(file, i, options.gzipParts)))
                existing.append(QFileInfo(sitemapPartPath(file, i, options.gzipParts)).fileName());
        if (!existing.isEmpty() &&
            !windows_.dialogs().askYesNo(
                this, u"Save XML Sitemap"_s,
                u"The sitemap is saved as an index with "_s + QString::number(parts) +
                    u" parts beside it. These files exist already and will be replaced:\n"_s +
                    existing.mid(0, 10).join(u", "_s) +
                    (existing.size() > 10 ? u", ..."_s : QString()) + u"\n\nReplace them?"_s))
            return;
    }
    const XmlSitemapResult r = saveXmlSitemap(file, urls, dates, options);
    if (!r.ok) {
        windows_.dialogs().rememberSaveFolder({});
        windows_.dialogs().showError(this, u"Save XML Sitemap"_s,
                                     u"The XML sitemap was not saved.\n"_s + r.error);
        return;
    }
    windows_.dialogs().rememberSaveFolder(QFileInfo(file).absolutePath());
    if (r.parts == 0) {
        showSaved(file, finalSitemap->lineCount(), u"URLs"_s);
    } else {
        statusBar()->showMessage(u"Saved "_s + QFileInfo(file).fileName() +
                                     u": a sitemap index of "_s + QString::number(r.parts) +
                                     u" parts, "_s + QString::number(urls.size()) + u" URLs"_s,
                                 kMessageMs);
    }
}

void TsiteCrawler::Button15Click() {
    if (!confirmEmptySitemap(u"Save as HTML"_s, QString()))
        return;
    const QStringList lines = htmlSitemapLines(textURL->currentText(), finalSitemap->lines());
    const QString file = chooseSaveFile(windows_.dialogs(), this,
                                        u"HTML Files|*.htm;*.html|All Files|*.*"_s, u".html"_s,
                                        u"sitemap.html"_s);
    if (!file.isEmpty() && saveLinesReporting(windows_.dialogs(), this, file, lines))
        showSaved(file, finalSitemap->lineCount(), u"URLs"_s);
}

void TsiteCrawler::Button9Click() {
    if (!confirmEmptySitemap(u"Save TXT Sitemap"_s, QString()))
        return;
    const QString file = chooseSaveFile(windows_.dialogs(), this,
                                        u"Text Files|*.txt|All Files|*.*"_s, u".txt"_s,
                                        u"sitemap.txt"_s);
    if (!file.isEmpty() && saveLinesReporting(windows_.dialogs(), this, file, finalSitemap->lines()))
        showSaved(file, finalSitemap->lineCount(), u"URLs"_s);
}

UrlListView* TsiteCrawler::view(RunList which) const {
    switch (which) {
    case RunList::ProcessedLinks:
        return processedLinks;
    case RunList::WaitingLinks:
        return waitingLinks;
    case RunList::Redirects:
        break;
    }
    return redirects;
}

void TsiteCrawler::resetLog(const QStringList& firstLines) { log->setLines(firstLines); }

// The views read the run's lists where the crawl keeps them: a report costs the same at the
// millionth page as at the first, and the rows it adds are shown a few times a second.
void TsiteCrawler::listAppended(RunList which, const QString&) {
    view(which)->lineModel()->linesAppended();
}

void TsiteCrawler::listLineRemoved(RunList which, qsizetype index) {
    view(which)->lineModel()->lineRemoved(index);
}

void TsiteCrawler::listReset(RunList which, const QStringList&) {
    view(which)->lineModel()->linesReset();
}

QList<std::pair<UrlListView*, QStringList PostProcessResult::*>> TsiteCrawler::resultLists() const {
    return {{notFound, &PostProcessResult::notFound},
            {nonHTML, &PostProcessResult::nonHTML},
            {robotsNoindex, &PostProcessResult::robotsNoindex},
            {googlebotNoindex, &PostProcessResult::googlebotNoindex},
            {nonCanonical, &PostProcessResult::nonCanonical},
            {canonicalRedirects, &PostProcessResult::canonicalRedirects},
            {orphanCanonical, &PostProcessResult::orphanCanonical},
            {missingCanonical, &PostProcessResult::missingCanonical},
            {multipleCanonical, &PostProcessResult::multipleCanonical}};
}

void TsiteCrawler::clearResultLists() {
    for (const auto& [list, lines] : resultLists())
        list->clear();
    brokenLinks->clear();
    renderFailed->clear();
    showRenderFailedTab();
    changes->clear();
    finalSitemap->clear();
    labelCancelled->hide();
}

void TsiteCrawler::showStartTime(const QString& text) { startTime->setText(text); }
void TsiteCrawler::showCurrentTime(const QString& text) { setFrequentText(currentTime, text); }
void TsiteCrawler::showPageCount(qsizetype pages) { setFrequentText(linksFound, QString::number(pages)); }
void TsiteCrawler::showRedirectCount(qsizetype n) { setFrequentText(linksFound1, QString::number(n)); }

void TsiteCrawler::showAnimation(const QString& text) {
    setFrequentText(anime, text);
    anime->show();
}

QString TsiteCrawler::animation() const { return anime->text(); }
QString TsiteCrawler::startTimeText() const { return startTime->text(); }
QString TsiteCrawler::currentTimeText() const { return currentTime->text(); }
QString TsiteCrawler::pageCountText() const { return linksFound->text(); }

void TsiteCrawler::showRate(double pagesPerSecond, qsizetype waitingUrls) {
    rateLabel->setText(u" | "_s + QString::number(pagesPerSecond, 'f', pagesPerSecond < 10 ? 1 : 0) +
                       u" pages/s | "_s + QString::number(waitingUrls) + u" waiting"_s);
}

void TsiteCrawler::showRenderRate(double pagesPerSecond) {
    if (pagesPerSecond < 0) {
        renderRateLabel->clear();
        return;
    }
    renderRateLabel->setText(u" | rendering JavaScript: "_s +
                             QString::number(pagesPerSecond, 'f', pagesPerSecond < 10 ? 1 : 0) +
                             u" pages/s"_s);
}

void TsiteCrawler::setCrawling(bool crawling) {
    rateLabel->clear();
    renderRateLabel->clear();
    postprocessProgress->hide();
    if (crawling) {
        Panel2->show();
        Panel1->hide();
        for (QWidget* w : std::initializer_list<QWidget*>{tbGenerate, ToolButton2, tbSystem, Button1,
                                                          threadsPerSite, delay, Button3})
            w->setEnabled(false);
        for (QAction* a : {MenuItem1, MenuItem2, MenuItem3, MenuItem4})
            a->setEnabled(false);
        return;
    }
    Panel2->hide();
    anime->hide();
    Panel1->show();
    PageControl1->setCurrentWidget(TabSheet2);
    processedLinks->show();
    for (QWidget* w : std::initializer_list<QWidget*>{tbGenerate, ToolButton2, tbArchive, Button1,
                                                      threadsPerSite, delay, Button3})
        w->setEnabled(true);
    for (QAction* a : {MenuItem4, MenuItem2, MenuItem1})
        a->setEnabled(true);
    ToolButton3->setEnabled(false);
    MenuItem3->setEnabled(false);
    if (closeProjectAfterRun_) {
        closeProjectAfterRun_ = false;
        loadProjects();
    }
}

void TsiteCrawler::enableStop() { ToolButton3->setEnabled(true); }
void TsiteCrawler::showCancelled() { labelCancelled->show(); }
bool TsiteCrawler::debugMode() const { return debug->isChecked(); }
void TsiteCrawler::runPostprocessor() { postprocessorBtnClick(); }
void TsiteCrawler::processEvents() { QCoreApplication::processEvents(); }

} // namespace veltrane
