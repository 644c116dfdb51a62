#include "projects/unit_project.h"

using namespace Qt::StringLiterals;

namespace veltrane {

TprojectManager::TprojectManager(Windows& windows, QWidget* parent)
    : QDialog(parent), windows_(windows) {
    setObjectName(u"TprojectManager"_s);
    setWindowTitle(u"Project Options"_s);
    setModal(true);
}

void TprojectManager::applyFieldLimits() {}

} // namespace veltrane
