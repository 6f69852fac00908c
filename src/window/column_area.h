#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QSize>

// The window's whole column of widgets, in a scroll area that fills the window. Until the
// window's room cannot hold the least of the column (fitHeight), it is as if there were no
// scrolling: the area asks for the column's own sizes and shows no scroll bar. From then on the
// column scrolls inside the window: the area asks for room beside it for a scroll bar, which it
// shows only when needed, and can be as short as that bar. It has no frame and no background of
// its own, so that the window stays dark.
class ColumnArea : public QScrollArea {
    Q_OBJECT
public:
    // With an empty column(), for the widgets and their layout.
    explicit ColumnArea(QWidget *parent);

    QWidget *column() const { return widget(); }

    // Where `room` logical pixels of height cannot hold the least of the column, scrolls it from
    // now on.
    void fitHeight(int room);
    bool scrolls() const { return scrolling; }

    // While the column scrolls, keeps `widget`, inside it, in view with `margin` pixels around it,
    // now and after each later change of the area's or the column's size until another widget is
    // named: the window's new size comes from the window system some time after it is asked for.
    void keepInView(QWidget *widget, int margin);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Given less room than the column needs while it does not scroll: a window made smaller by
    // hand where nothing stops it (Wayland), or the window system's rounding.
    void squeezed();

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void resized();

    bool scrolling = false;
    QPointer<QWidget> kept;
    int keptMargin = 0;
};
