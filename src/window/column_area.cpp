#include "window/column_area.h"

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
