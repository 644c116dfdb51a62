#include "projects/Unit2.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace veltrane {

TArchive::TArchive(QWidget* parent) : QDialog(parent) {
    setObjectName(u"TArchive"_s);
    setWindowTitle(u"Archive"_s);
    setModal(false);
    auto* label = new QLabel(u" Processing ..."_s, this);
    label->setObjectName(u"Label1"_s);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(25, 25, 25, 25);
    layout->addWidget(label);
    setFixedSize(260, 110);
}

} // namespace veltrane
