#pragma once

#include <QScrollArea>
#include <QSize>

class QPushButton;
class SaveStack;

// The "Zapisz" buttons, the newest on top and the oldest at the bottom, each with `space` pixels
// above and below, scrolled when the window cannot be as tall as all of them. While they fit it
// asks for exactly their height, so the window looks as if there were no scrolling; at least one
// button with its spaces stays in view.
class SaveArea : public QScrollArea {
    Q_OBJECT
public:
    // Empty; `space` is in the range [0, 1000] logical pixels.
    SaveArea(QWidget *parent, int space);

    // Where a new button goes, as its parent.
    QWidget *buttonParent() const;
    // Puts `button`, a child of buttonParent(), above all the others.
    void add(QPushButton *button);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    SaveStack *stack;
};
