#pragma once

#include <QDialog>

class QLabel;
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
    // Says where robots.txt was looked for and what came back when it was not a file.
    QLabel* statusLabel;

public Q_SLOTS:
    // Replaces the view with the robots.txt of the site box's domain, fetched through the
    // Spider engine; empty when there is none or the fetch failed, which the status line then
    // says, with the URL tried.
    void Button1Click();

private:
    Windows& windows_;
};

// For a site typed without a scheme whose https attempt failed: the line that suggests http://
// (starting with a line break); empty otherwise.
QString httpSuggestion(const QString& typed, const QString& triedUrl);

} // namespace veltrane
