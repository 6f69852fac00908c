/*
 * Wraps a column of widgets in a scroll area that passes on the column's own size hints until
 * fitHeight() turns scrolling on, which nothing here turns off again. Size changes of the area and
 * of the column both end in resized(), which reports a cut column before that switch and brings
 * the kept widget into view after it.
 */
#include "window/column_area.h"

#include <QEvent>
#include <QScrollBar>

ColumnArea::ColumnArea(QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    setWidget(new QWidget);
}

void ColumnArea::fitHeight(int room)
{
    if (scrolling || minimumSizeHint().height() <= room)
        return;
    // Set before updateGeometry(), so that a layout asking again gets the hints that count the
    // scroll bar.
    scrolling = true;
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    updateGeometry();
    resized();
}

QSize ColumnArea::sizeHint() const
{
    const QSize own = column()->sizeHint();
    // The bar's width counts even while it is hidden: a column 300 wide with a bar of 15 asks for
    // 315.
    return scrolling ? QSize(own.width() + verticalScrollBar()->sizeHint().width(), own.height()) : own;
}

QSize ColumnArea::minimumSizeHint() const
{
    if (!scrolling)
        return column()->minimumSizeHint();
    return {sizeHint().width(), verticalScrollBar()->minimumSizeHint().height()};
}

void ColumnArea::keepInView(QWidget *widget, int margin)
{
    // A QPointer turns null when the widget is deleted, and resized() then skips it.
    kept = widget;
    keptMargin = margin;
    resized();
}

// The scroll area watches its column already; the scroll bar's new range comes first.
bool ColumnArea::eventFilter(QObject *watched, QEvent *e)
{
    const bool taken = QScrollArea::eventFilter(watched, e);
    if (watched == widget() && e->type() == QEvent::Resize)
        resized();
    return taken;
}

void ColumnArea::resizeEvent(QResizeEvent *e)
{
    QScrollArea::resizeEvent(e);
    resized();
}

void ColumnArea::resized()
{
    if (!scrolling) {
        // The area keeps the column at its least size and cuts it. Hidden, it has no size yet.
        if (isVisible() && (column()->width() > viewport()->width() || column()->height() > viewport()->height()))
            emit squeezed();
    } else if (kept) {
        ensureWidgetVisible(kept, 0, keptMargin);
    }
}
