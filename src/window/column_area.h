#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QSize>

// The window's whole column, scrolled inside the window where its screen cannot hold the least
// of it. It asks for the column's own size, and for room beside it for its scroll bar, which it
// shows only when needed; it lets the column be no narrower than the column's least width and
// has no frame and no background of its own, so that the window stays dark.
class ColumnArea : public QScrollArea {
    Q_OBJECT
public:
    // Empty; setWidget() gives it the column.
    explicit ColumnArea(QWidget *parent);

    // Scrolls `widget`, inside the column, into view with `margin` pixels around it, now and after
    // each later change of the area's or the column's size until another widget is named: the
    // window's new size comes from the window system some time after it is asked for.
    void keepInView(QWidget *widget, int margin);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void showKept();

    QPointer<QWidget> kept;
    int keptMargin = 0;
};
