#pragma once

#include "projects/project_store.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QCheckBox;
class QSpinBox;
class QTabWidget;

namespace veltrane {

class LineNumberView;
class Windows;

// The project options dialog. Its fields also hold the open project's options while it is
// hidden: Run takes the user agent, start pages and patterns from them.
class TprojectManager : public QDialog {
    Q_OBJECT
public:
    TprojectManager(Windows& windows, QWidget* parent);

    void applyFieldLimits();

    ProjectOptions options() const;
    // Fills the option fields (not the site and folder boxes).
    void setOptions(const ProjectOptions& options);
    // The options of a project that has no saved ones: the application defaults.
    ProjectOptions defaultOptions() const;

    QLineEdit* site;
    QLineEdit* site1;
    QTabWidget* PageControl1;
    QLineEdit* userAgent;
    QSpinBox* threadsPerSite;
    QSpinBox* delay;
    QSpinBox* pageLimit;
    QCheckBox* honourCrawlDelay;
    QCheckBox* revalidate; // "Check cached pages for changes"
    QCheckBox* renderJavaScript;
    QSpinBox* renderTimeout;
    LineNumberView* startPages;
    LineNumberView* excludePatterns;
    LineNumberView* mustFollow;
    QPushButton* Button1; // OK (Save Changes)
    QPushButton* Button2; // Close (Discard Changes)
    QPushButton* Button3; // Delete Project
    QPushButton* Button4; // clear
    QPushButton* Button5; // defaults
    QLabel* enterHintLabel; // the dialog's status line: what Enter does

public Q_SLOTS:
    void FormShow();
    void Button1Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* createGeneralTab();
    QWidget* createListTab(LineNumberView*& box, const QString& name, const QString& text);

    Windows& windows_;
};

// Trims characters of code 32 or less from both ends of every line and drops empty lines.
QStringList cleanedLines(const QStringList& lines);

} // namespace veltrane
