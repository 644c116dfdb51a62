#include "projects/unit_newForm.h"

using namespace Qt::StringLiterals;

namespace veltrane {

TNewProject::TNewProject(Windows& windows, QWidget* parent) : QDialog(parent), windows_(windows) {
    setObjectName(u"TNewProject"_s);
    setWindowTitle(u"New Project Wizard"_s);
    setModal(true);
}

void TNewProject::applyFieldLimits() {}

} // namespace veltrane
