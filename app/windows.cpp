#include "app/windows.h"

#include "app/Options.h"
#include "app/dialogs.h"
#include "app/main.h"
#include "projects/Unit2.h"
#include "projects/unit_newForm.h"
#include "projects/unit_project.h"
#include "tools/Unit1.h"

#include <QDir>

namespace veltrane {

Windows::Windows(QString appDataFolder, std::unique_ptr<Dialogs> dialogs)
    : store_(std::move(appDataFolder)), dialogs_(std::move(dialogs)) {
    mainWindow_ = std::make_unique<TsiteCrawler>(*this);
    siteCrawler = mainWindow_.get();
    settings = new TSettings(*this, siteCrawler);
    newProject = new TNewProject(*this, siteCrawler);
    projectManager = new TprojectManager(*this, siteCrawler);
    robotsPreview = new TForm1(*this, siteCrawler);
    archive = new TArchive(siteCrawler);
}

Windows::~Windows() = default;

} // namespace veltrane
