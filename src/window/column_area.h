#pragma once

#include <QScrollArea>
#include <QSize>

// The window's whole column, scrolled inside the window where its screen cannot hold the least
// of it. It asks for the column's own size, and for room beside it for its scroll bar, which it
// shows only when needed; it lets the column be no narrower than the column's least width and
// has no frame and no background of its own, so that the window stays dark.
class ColumnArea : public QScrollArea {
public:
    // Empty; setWidget() gives it the column.
    explicit ColumnArea(QWidget *parent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};
