#include "app/widgets.h"

#include <QToolTip>

#include "app/app_settings.h"
#include "projects/project_store.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>
#include <climits>
#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace veltrane {

class LineNumberGutter : public QWidget {
public:
    explicit LineNumberGutter(LineNumberView* view) : QWidget(view), view_(view) {}
    QSize sizeHint() const override { return {view_->gutterWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* event) override { view_->paintGutter(event); }

private:
    LineNumberView* view_;
};

LineNumberView::LineNumberView(QWidget* parent, bool readOnly)
    : QPlainTextEdit(parent), gutter_(new LineNumberGutter(this)) {
    setReadOnly(readOnly);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves the focus: a tab typed into a pattern list would be saved as part of a line.
    setTabChangesFocus(true);
    // Keep the caret visible in read-only views so the "caret on the last line" rule shows.
    setTextInteractionFlags(readOnly ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                     : Qt::TextEditorInteraction);
    connect(this, &QPlainTextEdit::blockCountChanged, this, &LineNumberView::updateGutterWidth);
    connect(this, &QPlainTextEdit::updateRequest, this, &LineNumberView::updateGutter);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!document()->isEmpty())
            emptyLine_ = false;
    });
    updateGutterWidth();
}

QStringList LineNumberView::lines() const {
    if (document()->isEmpty())
        return emptyLine_ ? QStringList{QString()} : QStringList{};
    QStringList result;
    result.reserve(document()->blockCount());
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        result.append(b.text());
    return result;
}

void LineNumberView::setLines(const QStringList& lines) {
    setPlainText(lines.join(u'\n'));
    emptyLine_ = lines.size() == 1 && lines.first().isEmpty();
}

int LineNumberView::lineCount() const {
    if (document()->isEmpty())
        return emptyLine_ ? 1 : 0;
    return document()->blockCount();
}

void LineNumberView::appendLine(const QString& line) {
    if (document()->isEmpty() && !emptyLine_) {
        // The first line of an empty view: appendPlainText would not add a line break first.
        setPlainText(line);
        emptyLine_ = line.isEmpty();
        return;
    }
    emptyLine_ = false;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock();
    cursor.insertText(line);
}

void LineNumberView::clear() {
    QPlainTextEdit::clear();
    emptyLine_ = false;
}

void LineNumberView::appendLines(const QStringList& lines) {
    if (lines.isEmpty())
        return;
    if (lineCount() == 0) {
        setLines(lines);
        return;
    }
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(u'\n' + lines.join(u'\n'));
    emptyLine_ = false;
}

void LineNumberView::moveCaretToEnd() {
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfBlock);
    setTextCursor(cursor);
    ensureCursorVisible();
}

int LineNumberView::gutterWidth() const {
    int digits = 1;
    for (int max = std::max(1, blockCount()); max >= 10; max /= 10)
        ++digits;
    return 8 + fontMetrics().horizontalAdvance(u'9') * std::max(digits, 2);
}

void LineNumberView::updateGutterWidth() { setViewportMargins(gutterWidth(), 0, 0, 0); }

void LineNumberView::updateGutter(const QRect& rect, int dy) {
    if (dy != 0)
        gutter_->scroll(0, dy);
    else
        gutter_->update(0, rect.y(), gutter_->width(), rect.height());
    if (rect.contains(viewport()->rect()))
        updateGutterWidth();
}

void LineNumberView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect cr = contentsRect();
    gutter_->setGeometry(QRect(cr.left(), cr.top(), gutterWidth(), cr.height()));
}

void LineNumberView::wheelEvent(QWheelEvent* event) {
    // Control plus wheel zooms, as in a code editor.
    if (event->modifiers() & Qt::ControlModifier) {
        if (event->angleDelta().y() > 0)
            zoomIn();
        else if (event->angleDelta().y() < 0)
            zoomOut();
        updateGutterWidth();
        return;
    }
    QPlainTextEdit::wheelEvent(event);
}

void LineNumberView::paintGutter(QPaintEvent* event) {
    QPainter painter(gutter_);
    painter.fillRect(event->rect(), palette().color(QPalette::AlternateBase));
    painter.setPen(palette().color(QPalette::PlaceholderText));
    QTextBlock block = firstVisibleBlock();
    int number = block.blockNumber() + 1;
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + qRound(blockBoundingRect(block).height());
    const int width = gutter_->width() - 4;
    while (block.isValid() && top <= event->rect().bottom()) {
        if (block.isVisible() && bottom >= event->rect().top() && lineCount() > 0)
            painter.drawText(0, top, width, fontMetrics().height(), Qt::AlignRight,
                             QString::number(number));
        block = block.next();
        top = bottom;
        bottom = top + qRound(blockBoundingRect(block).height());
        ++number;
    }
}

namespace {

// The typed digits as a number, when the text is nothing else (blanks aside).
std::optional<qlonglong> typedNumber(const QString& input) {
    bool ok = false;
    const qlonglong n = input.trimmed().toLongLong(&ok);
    if (ok)
        return n;
    // More digits than a qlonglong holds: still a number, and far above any maximum.
    const QString t = input.trimmed();
    if (!t.isEmpty() && std::all_of(t.begin(), t.end(), [](QChar c) { return c.isDigit(); }))
        return std::numeric_limits<qlonglong>::max();
    return std::nullopt;
}

} // namespace

QValidator::State SpinField::validate(QString& input, int& pos) const {
    const QValidator::State state = QSpinBox::validate(input, pos);
    if (state != QValidator::Invalid)
        return state;
    // Let the number be typed in full; fixup brings it to the maximum when editing ends.
    const auto n = typedNumber(input);
    return n && *n > maximum() ? QValidator::Intermediate : state;
}

void SpinField::fixup(QString& input) const {
    const auto n = typedNumber(input);
    if (n && *n > maximum()) {
        const QString typed = input.trimmed();
        input = QString::number(maximum());
        Q_EMIT const_cast<SpinField*>(this)->capped(typed);
        return;
    }
    QSpinBox::fixup(input);
}

QString threadCapMessage() {
    return u"At most "_s + QString::number(kMaxThreads) +
           u" threads: they all share one list of waiting URLs, and more would only wait on "
           u"each other."_s;
}

void setThreadAndDelayLimits(QSpinBox* threads, QSpinBox* delay, int maxDelayMs) {
    threads->setRange(kMinThreads, kMaxThreads);
    delay->setRange(kMinDelayMs, maxDelayMs);
    if (auto* field = qobject_cast<SpinField*>(threads);
        field && !field->property("capTipConnected").toBool()) {
        field->setProperty("capTipConnected", true);
        QObject::connect(field, &SpinField::capped, field, [field] {
            QToolTip::showText(field->mapToGlobal(QPoint(0, field->height())),
                               threadCapMessage(), field);
        });
    }
}

void setFrequentText(QLabel* label, const QString& text) {
    if (label->text() == text)
        return;
    // A label of fixed size does not ask its layout for room when its text changes.
    if (label->text().size() == text.size() && label->minimumSize() == label->maximumSize()) {
        label->setText(text);
        return;
    }
    label->setMinimumSize(0, 0);
    label->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    label->setText(text);
    // Room for the widest digit in place of each digit, so the next number of this length fits.
    const QFontMetrics fm = label->fontMetrics();
    int widestDigit = 0;
    for (char16_t d = u'0'; d <= u'9'; ++d)
        widestDigit = std::max(widestDigit, fm.horizontalAdvance(QChar(d)));
    QSize size = label->sizeHint();
    for (const QChar c : text)
        if (c >= u'0' && c <= u'9')
            size.rwidth() += widestDigit - fm.horizontalAdvance(c);
    label->setFixedSize(size);
}

QString SiteListDelegate::originNote(const QModelIndex& index) {
    const QString origin = index.data(OriginRole).toString();
    return origin.isEmpty() ? QString() : u"crawls "_s + origin;
}

void SiteListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    const QString note = originNote(index);
    if (note.isEmpty())
        return;
    const QFontMetrics fm(option.font);
    const int gap = fm.averageCharWidth() * 3;
    const QRect area = option.rect.adjusted(0, 0, -gap / 2, 0);
    const int textWidth = fm.horizontalAdvance(index.data(Qt::DisplayRole).toString());
    if (textWidth + gap + fm.horizontalAdvance(note) > area.width())
        return; // no room: the tool tip still says it
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText
                                                  : QPalette::PlaceholderText));
    painter->drawText(area, Qt::AlignRight | Qt::AlignVCenter, note);
    painter->restore();
}

QSize SiteListDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QString note = originNote(index);
    if (!note.isEmpty())
        size.rwidth() += QFontMetrics(option.font).averageCharWidth() * 3 +
                         QFontMetrics(option.font).horizontalAdvance(note);
    return size;
}

void DropDownComboBox::showPopup() {
    Q_EMIT aboutToDropDown();
    // Wide enough for what the entries draw (a project's origin beside its site), within the
    // screen.
    const int wanted = view()->sizeHintForColumn(0) + 2 * view()->frameWidth() +
                       view()->verticalScrollBar()->sizeHint().width();
    const int screenWidth = screen() ? screen()->availableGeometry().width() : wanted;
    view()->setMinimumWidth(std::min(std::max(width(), wanted), screenWidth * 9 / 10));
    QComboBox::showPopup();
}

} // namespace veltrane

namespace veltrane {

void setUpPageLimitField(QSpinBox* pageLimit) {
    pageLimit->setRange(kMinPageLimit, kMaxPageLimit);
    pageLimit->setGroupSeparatorShown(true);
    pageLimit->setSingleStep(1000);
    pageLimit->setToolTip(
        QStringLiteral("The most pages a run downloads. One sitemap file holds up to 50,000 URLs; above "
                       "that, Save XML Sitemap writes a sitemap index and numbered parts."));
}

} // namespace veltrane
