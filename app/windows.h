#pragma once

#include "app/app_settings.h"

#include <QString>

#include <memory>

namespace veltrane {

class Dialogs;
class TsiteCrawler;
class TSettings;
class TNewProject;
class TprojectManager;
class TForm1;
class TArchive;

// The six windows of the program, created once at start in this order and alive until it
// ends; each reaches the others through this object. The dialogs are children of the main
// window, so they centre on it and go with it.
class Windows {
public:
    Windows(QString appDataFolder, std::unique_ptr<Dialogs> dialogs);
    ~Windows();
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    QString appDataFolder() const { return store_.appDataFolder(); }
    const SettingsStore& settingsStore() const { return store_; }
    Dialogs& dialogs() const { return *dialogs_; }

    TsiteCrawler* siteCrawler = nullptr;
    TSettings* settings = nullptr;
    TNewProject* newProject = nullptr;
    TprojectManager* projectManager = nullptr;
    TForm1* robotsPreview = nullptr;
    TArchive* archive = nullptr;

private:
    SettingsStore store_;
    std::unique_ptr<Dialogs> dialogs_;
    std::unique_ptr<TsiteCrawler> mainWindow_;
};

} // namespace veltrane
