#pragma once

#include "projects/project_store.h"

#include <QDialog>

#include <atomic>

class QLineEdit;
class QPushButton;
class QCheckBox;
class QSpinBox;
class QTabWidget;

namespace veltrane {

class LineNumberView;
class Windows;

// The new project wizard: tests a site's entry point over HTTP, lets the user edit the new
// project's options and creates the project folder.
class TNewProject : public QDialog {
    Q_OBJECT
public:
    TNewProject(Windows& windows, QWidget* parent);

    void applyFieldLimits();
    ProjectOptions options() const;

    QTabWidget* PageControl1;
    QTabWidget* PageControl2; // inner pages of "2) Project Settings"
    QLineEdit* Edit1;         // site
    QPushButton* Button1;     // Test
    LineNumberView* SynEdit1; // test report
    LineNumberView* SynEdit2; // start pages
    LineNumberView* SynEdit3; // exclusion patterns
    LineNumberView* SynEdit4; // must-follow patterns
    QLineEdit* userAgent;
    QSpinBox* threadsPerSite;
    QSpinBox* delay;
    QSpinBox* pageLimit;
    QCheckBox* renderJavaScript;
    QPushButton* Button2; // Create Project
    QPushButton* Button3; // Next >
    QPushButton* Button4; // < Back
    QPushButton* Button5; // Cancel

    void reject() override;

public Q_SLOTS:
    void FormShow();
    void Edit1Change();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Variant {
        int status = 500;
        QString target; // where the redirect chain ends; empty when there was no redirect
        QString headerText;
        QString error; // why no answer came; empty when one did
    };
    Variant testVariant(const QString& url, const QString& userAgent);
    void report(const QString& line);
    void addStartPage(const QString& url);
    void finishTest(bool succeeded);
    // Opens the project of `site` in the main window, as its project box would.
    void openInMainWindow(const QString& site);

    QWidget* createEntryPointPage();
    QWidget* createProjectSettingsPage();
    QWidget* createCrawlerSettingsPage();

    Windows& windows_;
    // After a step of the test: true (and the test wound up) when it was cancelled.
    bool endedByCancel();
    bool testing_ = false;
    // Cancel or closing the wizard abandons the test's request under way.
    std::atomic_bool cancelTest_{false};
};

} // namespace veltrane
