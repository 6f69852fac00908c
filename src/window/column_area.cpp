#include "window/column_area.h"

#include <QEvent>
#include <QScrollBar>

ColumnArea::ColumnArea(QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
}

QSize ColumnArea::sizeHint() const
{
    if (!widget())
        return QScrollArea::sizeHint();
    const QSize column = widget()->sizeHint();
    return {column.width() + verticalScrollBar()->sizeHint().width(), column.height()};
}

QSize ColumnArea::minimumSizeHint() const
{
    if (!widget())
        return QScrollArea::minimumSizeHint();
    return {sizeHint().width(), verticalScrollBar()->minimumSizeHint().height()};
}

void ColumnArea::keepInView(QWidget *widget, int margin)
{
    kept = widget;
    keptMargin = margin;
    showKept();
}

// The scroll area watches its column already; the scroll bar's new range comes first.
bool ColumnArea::eventFilter(QObject *watched, QEvent *e)
{
    const bool taken = QScrollArea::eventFilter(watched, e);
    if (watched == widget() && e->type() == QEvent::Resize)
        showKept();
    return taken;
}

void ColumnArea::resizeEvent(QResizeEvent *e)
{
    QScrollArea::resizeEvent(e);
    showKept();
}

void ColumnArea::showKept()
{
    if (kept)
        ensureWidgetVisible(kept, 0, keptMargin);
}
