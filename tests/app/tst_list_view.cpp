#include "app/list_view.h"
#include "app/main.h"
#include "tests/support/test_main.h"
#include "tests/support/window_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace veltrane;
using veltrane::test::WindowFixture;

namespace {

QString url(int i) { return u"https://www.example.com/section-%1/page-%2.html"_s.arg(i % 13).arg(i); }

QStringList urls(int count) {
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i)
        lines.append(url(i));
    return lines;
}

// The rows a model shows, as text.
QStringList rows(const QAbstractItemModel& model) {
    QStringList shown;
    for (int row = 0; row < model.rowCount(); ++row)
        shown.append(model.index(row, 0).data().toString());
    return shown;
}

} // namespace

class ListViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void millionUrls() {
        // The list a run of a million pages leaves, in the window as the crawl fills it.
        WindowFixture f;
        TsiteCrawler* w = f.main();
        w->welcomeText->hide();
        w->PageControl1->show();
        w->PageControl1->setCurrentWidget(w->TabSheet2);
        constexpr int kLines = 1000000;
        const QStringList lines = urls(kLines);
        w->setRunList(RunList::ProcessedLinks, lines);
        UrlListView* view = w->processedLinks;
        QCOMPARE(view->lineCount(), kLines);
        QCOMPARE(view->lineModel()->rowCount(), kLines);
        QCOMPARE(view->lineModel()->index(kLines - 1).data().toString(), url(kLines - 1));

        // The last rows, scrolled to: the gutter has room for the seven digits of their numbers.
        view->scrollToBottom();
        QCoreApplication::processEvents();
        const int bottom = view->viewport()->height() - 2;
        QCOMPARE(view->rowAt(bottom), kLines - 1);
        QHeaderView* gutter = view->verticalHeader();
        QCOMPARE(gutter->logicalIndexAt(bottom), kLines - 1);
        QVERIFY(gutter->width() >= view->fontMetrics().horizontalAdvance(u"1000000"_s));
        QVERIFY(gutter->width() > view->fontMetrics().horizontalAdvance(u"100000"_s));

        // A selection far down the list, from the keyboard, copied with Ctrl+C.
        view->setFocus();
        view->setCurrentIndex(view->lineModel()->index(kLines - 3));
        QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
        QApplication::clipboard()->clear();
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(),
                 url(kLines - 3) + u'\n' + url(kLines - 2) + u'\n' + url(kLines - 1));

        // The whole list through its button, as it was given.
        w->findChild<QPushButton*>(u"Button16"_s)->click();
        const QString all = QApplication::clipboard()->text();
        QCOMPARE(all.size(), lines.join(u'\n').size());
        QVERIFY(all == lines.join(u'\n'));
        QApplication::clipboard()->clear();
    }

    void appendsAreShownInOneInsertion() {
        // The crawl reports pages one by one; the views learn of them in one insertion.
        QStringList source = urls(3);
        LineListModel model;
        model.setSource(&source);
        QCOMPARE(model.rowCount(), 3);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        for (int i = 3; i < 1003; ++i) {
            source.append(url(i));
            model.linesAppended();
        }
        QCOMPARE(model.lineCount(), 1003);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(inserted.size(), 0);
        model.publish();
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted[0][1].toInt(), 3);
        QCOMPARE(inserted[0][2].toInt(), 1002);
        QCOMPARE(rows(model), source);
        model.publish();
        QCOMPARE(inserted.size(), 1);
    }

    void removalsKeepRowsAndLinesTogether_data() {
        QTest::addColumn<int>("shown");   // lines shown as rows before the removal
        QTest::addColumn<int>("removed"); // the line removed, of five
        QTest::addColumn<int>("rowsAfter");
        QTest::newRow("first, all shown") << 5 << 0 << 4;
        QTest::newRow("last, all shown") << 5 << 4 << 4;
        QTest::newRow("shown, others waiting") << 3 << 1 << 2;
        QTest::newRow("last shown, others waiting") << 3 << 2 << 2;
        QTest::newRow("waiting") << 3 << 4 << 3;
        QTest::newRow("first waiting") << 3 << 3 << 3;
        QTest::newRow("nothing shown yet") << 0 << 2 << 0;
    }
    void removalsKeepRowsAndLinesTogether() {
        QFETCH(int, shown);
        QFETCH(int, removed);
        QFETCH(int, rowsAfter);
        QStringList source = urls(shown);
        LineListModel model;
        model.setSource(&source);
        while (source.size() < 5) {
            source.append(url(int(source.size())));
            model.linesAppended();
        }
        source.removeAt(removed);
        model.lineRemoved(removed);
        QCOMPARE(model.rowCount(), rowsAfter);
        QCOMPARE(rows(model), source.mid(0, model.rowCount()));
        model.publish();
        QCOMPARE(rows(model), source);
    }

    void selectionCopiesLinesInListOrder() {
        UrlListView view;
        view.setLines({u"a"_s, u"  b"_s, u"c"_s, QString(), u"e"_s});
        QVERIFY(!view.hasSelection());
        QCOMPARE(view.selectedText(), QString());
        QItemSelectionModel* selection = view.selectionModel();
        const auto select = [&](int row) {
            selection->select(view.lineModel()->index(row),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        };
        // Picked from the bottom up, overlapping, an empty line among them.
        select(4);
        select(1);
        select(3);
        selection->select(QItemSelection(view.lineModel()->index(0), view.lineModel()->index(1)),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCOMPARE(view.selectedText(), u"a\n  b\n\ne"_s);
        QApplication::clipboard()->clear();
        view.copy();
        QCOMPARE(QApplication::clipboard()->text(), u"a\n  b\n\ne"_s);
        // Nothing selected: the clipboard keeps what it had.
        selection->clearSelection();
        view.copy();
        QCOMPARE(QApplication::clipboard()->text(), u"a\n  b\n\ne"_s);
        view.selectAll();
        QCOMPARE(view.selectedText(), u"a\n  b\nc\n\ne"_s);
        QApplication::clipboard()->clear();
    }

    void selectAllTakesLinesNotShownYet() {
        QStringList source = {u"one"_s};
        UrlListView view;
        view.lineModel()->setSource(&source);
        source.append(u"two"_s);
        view.lineModel()->linesAppended();
        view.selectAll();
        QCOMPARE(view.selectedText(), u"one\ntwo"_s);
    }

    void followingViewKeepsItsCaretOnTheNewestLine() {
        QStringList source;
        UrlListView view;
        view.resize(400, 200);
        view.lineModel()->setSource(&source);
        view.setFollowEnd(true);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.selectionModel()->select(view.lineModel()->index(0), QItemSelectionModel::Select);
        for (int i = 0; i < 500; ++i) {
            source.append(url(i));
            view.lineModel()->linesAppended();
        }
        view.lineModel()->publish();
        QCOMPARE(view.caretLine(), 499);
        QCOMPARE(view.rowAt(view.viewport()->height() - 2), 499);
        QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
        QVERIFY(view.verticalScrollBar()->value() > 0);
        // A list replaced (a project opened) shows its top.
        source = urls(400);
        view.lineModel()->linesReset();
        QCOMPARE(view.verticalScrollBar()->value(), 0);
        QCOMPARE(view.rowAt(1), 0);
    }

    void longestLineFitsItsColumn() {
        // Long URLs are shown whole: the view scrolls sideways to their end.
        UrlListView view;
        view.resize(300, 200);
        const QString longUrl = u"https://www.example.com/"_s + QString(400, u'x') + u"/end"_s;
        view.setLines({u"https://a.com/"_s, longUrl, u"https://b.com/"_s});
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(view.columnWidth(0) >= view.fontMetrics().horizontalAdvance(longUrl));
        QVERIFY(view.horizontalScrollBar()->maximum() > 0);
        // Without it the column is as wide as the view.
        view.lineModel()->removeLine(1);
        QCOMPARE(view.columnWidth(0), view.viewport()->width());
        view.clear();
        QCOMPARE(view.lineCount(), 0);
        QCOMPARE(view.columnWidth(0), view.viewport()->width());
    }

    void controlWheelZooms() {
        UrlListView view;
        view.setLines(urls(3));
        const qreal before = view.font().pointSizeF();
        const int rowBefore = view.rowHeight(0);
        QWheelEvent up(QPointF(5, 5), view.viewport()->mapToGlobal(QPointF(5, 5)), QPoint(),
                       QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase,
                       false);
        QApplication::sendEvent(view.viewport(), &up);
        QCOMPARE(view.font().pointSizeF(), before + 1);
        QVERIFY(view.rowHeight(0) > rowBefore);
    }
};

VELTRANE_TEST(ListViewTest)
#include "tst_list_view.moc"
