#include "window/save_area.h"

#include <QList>
#include <QPushButton>

#include <algorithm>

// The buttons inside the area, standing at its bottom when there is more room than they need.
// They sit on a shelf with room for more: a new button moves the shelf, not every button before
// it, and the shelf is rebuilt only when it doubles.
class SaveStack : public QWidget {
    Q_OBJECT
public:
    SaveStack(QWidget *parent, int space) : QWidget(parent), shelf(new QWidget(this)), space(space) {}

    QWidget *buttonParent() const { return shelf; }

    void add(QPushButton *button)
    {
        if (count == 0) {
            buttonSize = button->sizeHint();
            pitch = buttonSize.height() + 2 * space;
        }
        if (count == capacity) {
            capacity = std::max(16, 2 * capacity);
            shelf->resize(buttonSize.width(), capacity * pitch);
            const QList<QPushButton *> older = shelf->findChildren<QPushButton *>(Qt::FindDirectChildrenOnly);
            for (int k = 0; k < count; ++k)
                older[k]->move(0, slot(k));
        }
        button->setGeometry(0, slot(count), buttonSize.width(), buttonSize.height());
        ++count;
        button->show();
        placeShelf();
        updateGeometry();
    }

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

SaveArea::SaveArea(QWidget *parent, int space) : QScrollArea(parent), stack(new SaveStack(this, space))
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    viewport()->setAutoFillBackground(false);
    stack->setObjectName(QStringLiteral("stack"));
    setWidget(stack);
}

QWidget *SaveArea::buttonParent() const { return stack->buttonParent(); }

void SaveArea::add(QPushButton *button)
{
    stack->add(button);
    updateGeometry(); // the area asks for the stack's size, which its layout cannot see
}

QSize SaveArea::sizeHint() const { return stack->sizeHint(); }

QSize SaveArea::minimumSizeHint() const { return {stack->minimumSizeHint().width(), stack->row()}; }

#include "save_area.moc"
