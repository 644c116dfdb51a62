#include "app/Options.h"

#include "app/dialogs.h"
#include "app/widgets.h"
#include "app/windows.h"

#include <QCheckBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <climits>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}


} // namespace

TSettings::TSettings(Windows& windows, QWidget* parent) : QDialog(parent), windows_(windows) {
    setObjectName(u"TSettings"_s);
    setWindowTitle(u"Options"_s);
    setModal(true);

    PageControl1 = named(new QTabWidget(this), u"PageControl1"_s);
    PageControl1->addTab(createProjectDefaultsTab(), u"Default Project Options"_s);
    PageControl1->addTab(createProgramSettingsTab(), u"Program Settings"_s);

    Button1 = named(new QPushButton(u"OK"_s, this), u"Button1"_s);
    Button2 = named(new QPushButton(u"Cancel"_s, this), u"Button2"_s);
    Button1->setDefault(true);
    // Enter presses OK even when Cancel has the focus (it kept it from the last closing).
    Button2->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, &TSettings::Button1Click);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1);
    layout->addLayout(buttons);

    applyFieldLimits();
    excludePatterns->setMinimumSize(560, 220);
    layout->setSizeConstraint(QLayout::SetFixedSize); // a fixed-size dialog, as large as it needs
}

QWidget* TSettings::createProjectDefaultsTab() {
    auto* page = new QWidget;
    userAgent = named(new QLineEdit(page), u"userAgent"_s);
    threadsPerSite = named(new SpinField(page), u"threadsPerSite"_s);
    delay = named(new SpinField(page), u"delay"_s);
    timeout = named(new SpinField(page), u"timeout"_s);
    excludePatterns = named(new LineNumberView(page, false), u"excludePatterns"_s);
    Button3 = named(new QPushButton(u"Restore Defaults"_s, page), u"Button3"_s);
    connect(Button3, &QPushButton::clicked, this, &TSettings::Button3Click);

    auto* form = new QFormLayout;
    form->addRow(u"User Agent:"_s, userAgent);
    // Each field with its hint on the line below, so no text is cut off.
    auto fieldWithHint = [page](QWidget* field, const QString& hint) {
        auto* box = new QVBoxLayout;
        box->setSpacing(2);
        auto* row = new QHBoxLayout;
        row->addWidget(field);
        row->addStretch();
        box->addLayout(row);
        box->addWidget(wrappedLabel(hint, page));
        return box;
    };
    form->addRow(u"Number of Threads:"_s,
                 fieldWithHint(threadsPerSite,
                               u"Be Careful!  Dont turn crawling into DDoS attack! Beware your server!"_s));
    form->addRow(u"Delay between pages (ms):"_s,
                 fieldWithHint(delay, u"1000 ms = 1 second; larger delay for more threads sounds reasonable"_s));
    form->addRow(u"Timeout (in seconds):"_s,
                 fieldWithHint(timeout,
                               u"How long after the last page found crawlers will give up (never-ending loops prevention)"_s));

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(wrappedLabel(
        u"These are the default project settings for new projects and doesn't affect already created projects. Change things below if you want to apply these to all new projects."_s,
        page));
    layout->addLayout(form);
    layout->addWidget(new QLabel(u"Default Exclude Patterns:"_s, page));
    layout->addWidget(excludePatterns, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(Button3);
    layout->addLayout(row);
    return page;
}

QWidget* TSettings::createProgramSettingsTab() {
    auto* page = new QWidget;
    cbMaximized = named(new QCheckBox(u"Start Maximized (will maximize the app on startup)"_s, page),
                        u"cbMaximized"_s);
    rootDataFolder = named(new QLineEdit(page), u"rootDataFolder"_s);
    rootDataFolder->setReadOnly(true);
    browseRootDataFolder = named(new QPushButton(u"..."_s, page), u"browseRootDataFolder"_s);
    connect(browseRootDataFolder, &QPushButton::clicked, this,
            &TSettings::browseRootDataFolderClick);
    cache = named(new QCheckBox(u"Clear Cache on Project Close"_s, page), u"cache"_s);
    Button4 = named(new QPushButton(u"Restore Defaults"_s, page), u"Button4"_s);
    connect(Button4, &QPushButton::clicked, this, &TSettings::Button4Click);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(wrappedLabel(
        u"Those are only for the program itself, you may switch the root data folder here if you need or want..."_s,
        page));
    layout->addWidget(cbMaximized);
    layout->addSpacing(12);
    layout->addWidget(wrappedLabel(
        u"Root Folder for Projects (each project will be  folder inside that folder):"_s, page));
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(rootDataFolder, 1);
    folderRow->addWidget(browseRootDataFolder);
    layout->addLayout(folderRow);
    layout->addSpacing(12);
    layout->addWidget(cache);
    layout->addWidget(wrappedLabel(
        u"(If you uncheck this  you will need to clear cache manually for fresh re-scan. Use with caution.)"_s,
        page));
    layout->addStretch();
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(Button4);
    layout->addLayout(row);
    return page;
}

AppSettings TSettings::values() const {
    AppSettings s;
    s.userAgent = userAgent->text();
    s.threads = threadsPerSite->value();
    s.delayMs = delay->value();
    s.startMaximized = cbMaximized->isChecked();
    s.rootDataFolder = rootDataFolder->text();
    s.timeoutSeconds = timeout->value();
    s.clearCacheOnClose = cache->isChecked();
    s.excludePatterns = excludePatterns->lines();
    return s;
}

void TSettings::setValues(const AppSettings& s) {
    userAgent->setText(s.userAgent);
    threadsPerSite->setValue(s.threads);
    delay->setValue(s.delayMs);
    cbMaximized->setChecked(s.startMaximized);
    rootDataFolder->setText(s.rootDataFolder);
    timeout->setValue(s.timeoutSeconds);
    cache->setChecked(s.clearCacheOnClose);
    excludePatterns->setLines(s.excludePatterns);
}

void TSettings::applyFieldLimits() {
    setThreadAndDelayLimits(threadsPerSite, delay, kMaxDelayMs);
    timeout->setRange(kMinTimeoutSeconds, INT_MAX);
    userAgent->setReadOnly(false);
}

void TSettings::prepareToShow() {
    setWindowTitle(u"Options"_s);
    for (int i = 0; i < PageControl1->count(); ++i)
        PageControl1->setTabVisible(i, true);
    PageControl1->setCurrentIndex(0);
    PageControl1->setFocus();
}

void TSettings::Button1Click() {}

void TSettings::Button3Click() {
    AppSettings s = values();
    SettingsStore::restoreProjectDefaults(s);
    setValues(s);
}

void TSettings::Button4Click() {
    AppSettings s = values();
    windows_.settingsStore().restoreProgramDefaults(s);
    setValues(s);
}

void TSettings::browseRootDataFolderClick() {
    const QString folder = windows_.dialogs().folderName(this, rootDataFolder->text());
    if (!folder.isEmpty())
        rootDataFolder->setText(QDir::toNativeSeparators(folder));
}

} // namespace veltrane
