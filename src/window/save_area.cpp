#include "window/save_area.h"

SaveArea::SaveArea(QWidget *parent, std::function<int()> row) : QScrollArea(parent), row(std::move(row))
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    viewport()->setAutoFillBackground(false);
}

QSize SaveArea::sizeHint() const
{
    return widget()->sizeHint();
}

QSize SaveArea::minimumSizeHint() const
{
    return {widget()->minimumSizeHint().width(), row()};
}
