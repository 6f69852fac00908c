#pragma once

#include <QPushButton>
#include <QSize>
#include <QWidget>

// The "Zapisz" buttons, the newest on top and the oldest at the bottom, each with `space` pixels
// above and below, standing at the bottom when there is more room than they need. They sit on
// a shelf with room for more: a new button moves the shelf, not every button before it, and
// the shelf is rebuilt only when it doubles.
class SaveStack : public QWidget {
    Q_OBJECT
public:
    // An empty stack; `space` is in the range [0, 1000] logical pixels.
    SaveStack(QWidget *parent, int space);

    // Where a new button goes, as its parent.
    QWidget *buttonParent() const { return shelf; }

    // Puts `button`, a child of buttonParent(), above all the others.
    void add(QPushButton *button);

    // One button with its spaces; 0 before the first.
    int row() const { return pitch; }

    QSize sizeHint() const override { return {count ? buttonSize.width() : 0, count * pitch}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *) override { placeShelf(); }

private:
    // Top of the `k`-th button made, the oldest being 0, on the shelf.
    int slot(int k) const { return (capacity - 1 - k) * pitch + space; }
    // Its lowest place at the bottom, the part above the newest button out of sight.
    void placeShelf() { shelf->move((width() - shelf->width()) / 2, height() - capacity * pitch); }

    QWidget *shelf;
    int space;
    QSize buttonSize;
    int pitch = 0;
    int count = 0;
    int capacity = 0;
};
