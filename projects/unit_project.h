#pragma once

#include <QDialog>

namespace veltrane {

class Windows;

// The project options dialog.
class TprojectManager : public QDialog {
    Q_OBJECT
public:
    TprojectManager(Windows& windows, QWidget* parent);

    void applyFieldLimits();

private:
    Windows& windows_;
};

} // namespace veltrane
