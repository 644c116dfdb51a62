#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStyledItemDelegate>

namespace veltrane {

// Gives a control its name, the one tests find it by, and returns it.
template <typename T> T* named(T* object, const QString& name) {
    object->setObjectName(name);
    return object;
}

// A multi-line text view with a line-number gutter, one item per line. Used read-only for the
// status log and text reports, editable for pattern and start-page boxes. URL lists, which can
// hold a million lines, are UrlListViews instead.
class LineNumberView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LineNumberView(QWidget* parent = nullptr, bool readOnly = true);

    QStringList lines() const;
    void setLines(const QStringList& lines);
    int lineCount() const; // 0 for an empty view
    // Appends one line; an empty text appends an empty line.
    void appendLine(const QString& line);
    // Appends several lines at once.
    void appendLines(const QStringList& lines);
    // Empties the view (no lines at all).
    void clear();
    // Puts the caret on the last line, which scrolls the view to it.
    void moveCaretToEnd();

    int gutterWidth() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    friend class LineNumberGutter;
    void paintGutter(QPaintEvent* event);
    void updateGutterWidth();
    void updateGutter(const QRect& rect, int dy);

    QWidget* gutter_;
    // An empty document shows both "no lines" and "one empty line"; this tells them apart.
    bool emptyLine_ = false;
};

// A whole-number field that brings a typed value outside its range to the nearest limit
// (typing 0 where 1 is the least gives 1) instead of going back to the previous value. A number
// above the maximum can be typed in full; when the field brings it down it says so (capped).
class SpinField : public QSpinBox {
    Q_OBJECT
public:
    explicit SpinField(QWidget* parent = nullptr) : QSpinBox(parent) {
        setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    }

Q_SIGNALS:
    // A typed value (`typed`, as text: it may not fit an int) was brought down to maximum().
    void capped(const QString& typed);

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
};

// The text that says a thread count was capped, for a status bar or a tool tip.
QString threadCapMessage();

// The limits of a window's thread count and delay fields: kMinThreads to kMaxThreads threads
// (a SpinField above that is brought down with a tool tip saying why); the delay from the
// least the program allows up to `maxDelayMs`.
void setThreadAndDelayLimits(QSpinBox* threads, QSpinBox* delay, int maxDelayMs);

// Sets the text of a label that changes with every page (a count, a progress note) without
// laying the window out again each time, which costs more than the rest of a page report: the
// label keeps its size while its text keeps its length.
void setFrequentText(QLabel* label, const QString& text);

// The "Page limit" field of the wizard and the project options: its range, thousands shown
// grouped, and what the number means.
void setUpPageLimitField(QSpinBox* pageLimit);

// An editable drop-down list that tells before its list drops down, so the list can be
// refilled at that moment.
class DropDownComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;

Q_SIGNALS:
    void aboutToDropDown();
};

// Draws a project list entry with, on its right in a quieter colour, the origin its crawl starts
// at (item data OriginRole), where there is room for both.
class SiteListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int OriginRole = Qt::UserRole + 1;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // What is drawn on the right of an entry.
    static QString originNote(const QModelIndex& index);
};

} // namespace veltrane
