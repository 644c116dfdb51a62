#pragma once

#include <QDialog>

namespace veltrane {

class Windows;

// The new project wizard.
class TNewProject : public QDialog {
    Q_OBJECT
public:
    TNewProject(Windows& windows, QWidget* parent);

    void applyFieldLimits();

private:
    Windows& windows_;
};

} // namespace veltrane
