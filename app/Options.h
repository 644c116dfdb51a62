#pragma once

#include "app/app_settings.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace veltrane {

class LineNumberView;
class Windows;

// The settings dialog. Its fields are the program's in-memory copy of the application
// settings: other windows read the current values from it.
class TSettings : public QDialog {
    Q_OBJECT
public:
    TSettings(Windows& windows, QWidget* parent);

    AppSettings values() const;
    void setValues(const AppSettings& settings);
    // The ranges of the dialog's spin fields.
    void applyFieldLimits();
    // Shows both tabs and the first one, with the caption "Options".
    void prepareToShow();

    QTabWidget* PageControl1;
    QLineEdit* userAgent;
    QSpinBox* threadsPerSite;
    QSpinBox* delay;
    QSpinBox* timeout;
    LineNumberView* excludePatterns;
    QCheckBox* cbMaximized;
    QLineEdit* rootDataFolder;
    QPushButton* browseRootDataFolder;
    QCheckBox* cache;
    QPushButton* Button1; // OK
    QPushButton* Button2; // Cancel
    QPushButton* Button3; // Restore Defaults, project options tab
    QPushButton* Button4; // Restore Defaults, program settings tab

public Q_SLOTS:
    void Button1Click();
    void Button3Click();
    void Button4Click();
    void browseRootDataFolderClick();

private:
    QWidget* createProjectDefaultsTab();
    QWidget* createProgramSettingsTab();

    Windows& windows_;
};

} // namespace veltrane
