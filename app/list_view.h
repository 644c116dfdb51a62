#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <QTableView>
#include <QTimer>

namespace veltrane {

// The lines of one list, for a list view. It reads them where they are kept, a run's UrlList
// or its own list (the post-processor's results), and copies none; the view draws only the rows
// in sight. Lines appended to a list kept elsewhere become rows a few times a second, in one
// insertion each time, however many pages are reported meanwhile.
class LineListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LineListModel(QObject* parent = nullptr);

    // Shows `lines`, kept by someone else who tells of each change in the call that makes it
    // (linesAppended, lineRemoved, linesReset). nullptr: the model's own lines again.
    void setSource(const QStringList* lines);
    bool hasSource() const { return source_ != &own_; }

    // Every line of the list, the ones not yet shown as rows included.
    const QStringList& lines() const { return *source_; }
    qsizetype lineCount() const { return source_->size(); }

    // Changes to the model's own lines (ignored while it shows a source).
    void setLines(const QStringList& lines);
    void appendLines(const QStringList& lines);
    void removeLine(qsizetype index);
    void clear();

    // The source changed: lines were appended at its end (shown at the next publish), the line
    // at `index` was removed, or the whole list was replaced.
    void linesAppended();
    void lineRemoved(qsizetype index);
    void linesReset();
    // Makes rows of the lines appended since the last publish. Runs by itself shortly after
    // an append; call it to see them at once.
    void publish();
    static constexpr int kPublishMs = 200;

    // Each line's tool tip is `prefix` followed by the line of the same number in `tips`;
    // lines without one there have no tool tip. The tips are read when shown.
    void setToolTips(const LineListModel* tips, const QString& prefix);
    QString toolTip(qsizetype line) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QStringList own_;
    const QStringList* source_ = &own_;
    int shown_ = 0; // rows the views know of
    QTimer publishTimer_;
    const LineListModel* tips_ = nullptr;
    QString tipPrefix_;
};

// A read-only view of one URL list: one line per row, the line numbers in a gutter on the
// left, whole lines selected by mouse or keyboard and copied with Ctrl+C or the context menu,
// a tool tip per line where the list has them, control plus wheel zooming. All rows are one
// height, so a list of a million lines costs no more to lay out and scroll than a short one.
class UrlListView : public QTableView {
    Q_OBJECT
public:
    explicit UrlListView(QWidget* parent = nullptr);

    LineListModel* lineModel() const { return model_; }

    // The list's lines, including those appended a moment ago and not yet shown.
    QStringList lines() const { return model_->lines(); }
    int lineCount() const { return int(model_->lineCount()); }
    void setLines(const QStringList& lines) { model_->setLines(lines); }
    void appendLines(const QStringList& lines) { model_->appendLines(lines); }
    void clear() { model_->clear(); }
    bool isReadOnly() const { return true; }

    // When set, any mouse press selects exactly the whole line under the pointer.
    void setSelectLineOnPress(bool on) { selectLineOnPress_ = on; }
    // When set, each time lines are appended the caret moves to the last line and the view
    // scrolls to it, so the view follows the newest entry. A list replaced shows its top.
    void setFollowEnd(bool on) { followEnd_ = on; }

    QString lineToolTip(int line) const { return model_->toolTip(line); }
    // The line the caret is on, or -1.
    int caretLine() const;
    bool hasSelection() const;
    // The selected lines in list order, joined by line breaks: what Copy puts on the clipboard.
    QString selectedText() const;
    // Copies the selected lines to the clipboard; nothing when none is selected.
    void copy();
    // Selects every line, those not yet shown included.
    void selectAll() override;

    // The width of the line-number gutter: room for the number of the last line.
    int gutterWidth() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Typing does not jump to a matching line: on a long list each key would search it all.
    void keyboardSearch(const QString&) override {}

private:
    void rowsAdded(const QModelIndex& parent, int first, int last);
    void rowsGone(const QModelIndex& parent, int first, int last);
    void linesReplaced();
    // Keeps longestRow_ up to date over the rows first to last.
    void findLongestLine(int first, int last);
    void updateMetrics();
    void updateColumnWidth();
    int gutterWidthFor(int lines) const;

    LineListModel* model_;
    bool selectLineOnPress_ = false;
    bool followEnd_ = false;
    int longestRow_ = -1; // the line with the most characters, for the width of the column
};

} // namespace veltrane
