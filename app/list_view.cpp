#include "app/list_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

int rowsFor(qsizetype lines) { return int(std::min<qsizetype>(lines, INT_MAX)); }

// The line numbers, drawn as a text editor draws its gutter rather than as header buttons.
class LineNumberGutter final : public QHeaderView {
public:
    explicit LineNumberGutter(UrlListView* view) : QHeaderView(Qt::Vertical, view), view_(view) {
        setSectionResizeMode(QHeaderView::Fixed);
        setHighlightSections(false);
        setSectionsClickable(true); // a press on a number selects its line
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(viewport());
        painter.fillRect(event->rect(), view_->palette().color(QPalette::AlternateBase));
        if (count() == 0)
            return;
        painter.setPen(view_->palette().color(QPalette::PlaceholderText));
        painter.setFont(view_->font());
        int first = logicalIndexAt(event->rect().top());
        int last = logicalIndexAt(event->rect().bottom());
        if (first < 0)
            first = 0;
        if (last < 0)
            last = count() - 1;
        const int width = viewport()->width() - 4;
        for (int i = first; i <= last; ++i)
            painter.drawText(QRect(0, sectionViewportPosition(i), width, sectionSize(i)),
                             Qt::AlignRight | Qt::AlignVCenter, QString::number(i + 1));
    }

    QSize sectionSizeFromContents(int) const override {
        return {view_->gutterWidth(), defaultSectionSize()};
    }

private:
    UrlListView* view_;
};

// Rows look like lines of text: no focus frame around the current one, nothing elided.
class LineDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~QStyle::State_HasFocus;
    }
};

} // namespace

LineListModel::LineListModel(QObject* parent) : QAbstractListModel(parent) {
    publishTimer_.setSingleShot(true);
    publishTimer_.setInterval(kPublishMs);
    connect(&publishTimer_, &QTimer::timeout, this, &LineListModel::publish);
}

void LineListModel::setSource(const QStringList* lines) {
    beginResetModel();
    publishTimer_.stop();
    source_ = lines ? lines : &own_;
    shown_ = rowsFor(source_->size());
    endResetModel();
}

void LineListModel::setLines(const QStringList& lines) {
    if (hasSource()) {
        qWarning("LineListModel::setLines on a list kept elsewhere");
        return;
    }
    beginResetModel();
    own_ = lines;
    shown_ = rowsFor(own_.size());
    endResetModel();
}

void LineListModel::appendLines(const QStringList& lines) {
    if (hasSource()) {
        qWarning("LineListModel::appendLines on a list kept elsewhere");
        return;
    }
    const int first = rowsFor(own_.size());
    const int last = rowsFor(own_.size() + lines.size()) - 1;
    if (last < first)
        return;
    beginInsertRows({}, first, last);
    own_.append(lines);
    shown_ = last + 1;
    endInsertRows();
}

void LineListModel::removeLine(qsizetype index) {
    if (hasSource() || index < 0 || index >= own_.size())
        return;
    beginRemoveRows({}, int(index), int(index));
    own_.removeAt(index);
    --shown_;
    endRemoveRows();
}

void LineListModel::clear() {
    if (hasSource())
        return;
    beginResetModel();
    own_.clear();
    shown_ = 0;
    endResetModel();
}

void LineListModel::linesAppended() {
    if (!publishTimer_.isActive())
        publishTimer_.start();
}

void LineListModel::lineRemoved(qsizetype index) {
    // A line not yet shown leaves no row behind; the count of those waiting simply drops.
    if (index < 0 || index >= shown_)
        return;
    beginRemoveRows({}, int(index), int(index));
    --shown_;
    endRemoveRows();
}

void LineListModel::linesReset() {
    publishTimer_.stop();
    beginResetModel();
    shown_ = rowsFor(source_->size());
    endResetModel();
}

void LineListModel::publish() {
    publishTimer_.stop();
    const int rows = rowsFor(source_->size());
    if (rows == shown_)
        return;
    if (rows < shown_) { // cannot happen while the source reports its changes; recover anyway
        linesReset();
        return;
    }
    beginInsertRows({}, shown_, rows - 1);
    shown_ = rows;
    endInsertRows();
}

void LineListModel::setToolTips(const LineListModel* tips, const QString& prefix) {
    tips_ = tips;
    tipPrefix_ = prefix;
}

QString LineListModel::toolTip(qsizetype line) const {
    if (!tips_ || line < 0 || line >= tips_->lineCount())
        return {};
    return tipPrefix_ + tips_->lines().at(line);
}

int LineListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

QVariant LineListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= source_->size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return source_->at(index.row());
    case Qt::ToolTipRole: {
        const QString tip = toolTip(index.row());
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    default:
        return {};
    }
}

Qt::ItemFlags LineListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

UrlListView::UrlListView(QWidget* parent)
    : QTableView(parent), model_(new LineListModel(this)) {
    setVerticalHeader(new LineNumberGutter(this));
    setItemDelegate(new LineDelegate(this));
    setModel(model_);
    horizontalHeader()->hide();
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setCornerButtonEnabled(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setTabKeyNavigation(false);
    connect(model_, &QAbstractItemModel::rowsInserted, this, &UrlListView::rowsAdded);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, &UrlListView::rowsGone);
    connect(model_, &QAbstractItemModel::modelReset, this, &UrlListView::linesReplaced);
    updateMetrics();
}

int UrlListView::gutterWidth() const { return gutterWidthFor(model_->rowCount()); }

int UrlListView::gutterWidthFor(int lines) const {
    int digits = 1;
    for (int max = std::max(1, lines); max >= 10; max /= 10)
        ++digits;
    return 8 + fontMetrics().horizontalAdvance(u'9') * std::max(digits, 2);
}

int UrlListView::caretLine() const {
    const QModelIndex index = currentIndex();
    return index.isValid() ? index.row() : -1;
}

bool UrlListView::hasSelection() const {
    return selectionModel() && selectionModel()->hasSelection();
}

QString UrlListView::selectedText() const {
    if (!hasSelection())
        return {};
    // A selection is a set of row ranges in the order they were made; lines go out in the
    // list's order, each once.
    std::vector<std::pair<int, int>> spans;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        spans.emplace_back(range.top(), range.bottom());
    std::sort(spans.begin(), spans.end());
    const QStringList& all = model_->lines();
    QStringList picked;
    int next = 0; // the first row not taken yet
    for (const auto& [top, bottom] : spans) {
        for (int row = std::max(top, next); row <= bottom && row < all.size(); ++row)
            picked.append(all.at(row));
        next = std::max(next, bottom + 1);
    }
    return picked.join(u'\n');
}

void UrlListView::copy() {
    if (hasSelection())
        QApplication::clipboard()->setText(selectedText());
}

void UrlListView::selectAll() {
    model_->publish();
    QTableView::selectAll();
}

void UrlListView::findLongestLine(int first, int last) {
    const QStringList& all = model_->lines();
    qsizetype longest = longestRow_ >= 0 && longestRow_ < all.size() ? all.at(longestRow_).size() : -1;
    for (int row = first; row <= last && row < all.size(); ++row) {
        if (all.at(row).size() > longest) {
            longest = all.at(row).size();
            longestRow_ = row;
        }
    }
}

void UrlListView::rowsAdded(const QModelIndex&, int first, int last) {
    findLongestLine(first, last);
    updateColumnWidth();
    if (followEnd_) {
        selectionModel()->setCurrentIndex(model_->index(last), QItemSelectionModel::NoUpdate);
        scrollToBottom();
    }
}

void UrlListView::rowsGone(const QModelIndex&, int first, int last) {
    if (longestRow_ > last) {
        longestRow_ -= last - first + 1;
        return;
    }
    if (longestRow_ >= first) {
        longestRow_ = -1;
        findLongestLine(0, model_->rowCount() - 1);
        updateColumnWidth();
    }
}

void UrlListView::linesReplaced() {
    longestRow_ = -1;
    findLongestLine(0, model_->rowCount() - 1);
    updateColumnWidth();
    scrollToTop(); // a list shown anew starts at its top
}

void UrlListView::updateMetrics() {
    const int rowHeight = fontMetrics().lineSpacing(); // as close as the lines of a text view
    verticalHeader()->setFont(font());
    // The gutter shows, two digits wide, on an empty list too.
    verticalHeader()->setMinimumWidth(gutterWidthFor(0));
    verticalHeader()->setMinimumSectionSize(rowHeight);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    updateColumnWidth();
}

void UrlListView::updateColumnWidth() {
    // The one column is as wide as the longest line (by its characters: measuring every line
    // of a long list would cost more than it gives), and never narrower than the view.
    int width = viewport()->width();
    const QStringList& all = model_->lines();
    if (longestRow_ >= 0 && longestRow_ < all.size())
        width = std::max(width, fontMetrics().horizontalAdvance(all.at(longestRow_)) +
                                    fontMetrics().averageCharWidth() * 4);
    if (columnWidth(0) != width)
        setColumnWidth(0, width);
}

void UrlListView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void UrlListView::mousePressEvent(QMouseEvent* event) {
    if (!selectLineOnPress_ || model_->rowCount() == 0) {
        QTableView::mousePressEvent(event);
        return;
    }
    // Below the last line the caret goes to the last line, as in a text view: the press counts
    // as one on that line.
    QPointF at = event->position();
    int row = rowAt(int(at.y()));
    if (row < 0) {
        row = model_->rowCount() - 1;
        at.setY(rowViewportPosition(row) + rowHeight(row) / 2);
    }
    QMouseEvent onLine(event->type(), at, event->globalPosition(), event->button(),
                       event->buttons(), event->modifiers(), event->pointingDevice());
    QTableView::mousePressEvent(&onLine);
    selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::ClearAndSelect |
                                                              QItemSelectionModel::Rows);
}

void UrlListView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyAction = menu.addAction(u"&Copy"_s, this, &UrlListView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    QAction* selectAllAction = menu.addAction(u"Select All"_s, this, &UrlListView::selectAll);
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    selectAllAction->setEnabled(model_->lineCount() > 0);
    menu.exec(event->globalPos());
}

void UrlListView::wheelEvent(QWheelEvent* event) {
    // Control plus wheel zooms, as in a text editor.
    if (event->modifiers() & Qt::ControlModifier) {
        const int step = event->angleDelta().y() > 0 ? 1 : event->angleDelta().y() < 0 ? -1 : 0;
        QFont f = font();
        if (step != 0 && f.pointSizeF() > 0)
            f.setPointSizeF(std::max(1.0, f.pointSizeF() + step));
        else if (step != 0 && f.pixelSize() > 0)
            f.setPixelSize(std::max(1, f.pixelSize() + step));
        setFont(f);
        event->accept();
        return;
    }
    QTableView::wheelEvent(event);
}

void UrlListView::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateMetrics();
}

void UrlListView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    updateColumnWidth();
}

} // namespace veltrane
