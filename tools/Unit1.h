#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace veltrane {

class LineNumberView;
class Windows;

// The robots.txt preview.
class TForm1 : public QDialog {
    Q_OBJECT
public:
    TForm1(Windows& windows, QWidget* parent);

    QLineEdit* Edit1;
    QPushButton* Button1; // Download
    LineNumberView* SynEdit1;
    QPushButton* Button2; // OK

private:
    Windows& windows_;
};

} // namespace veltrane
