#pragma once

#include <QDialog>

namespace veltrane {

// The "Processing ..." window shown while an archive is written or read.
class TArchive : public QDialog {
    Q_OBJECT
public:
    explicit TArchive(QWidget* parent);
};

} // namespace veltrane
