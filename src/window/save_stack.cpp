/*
 * Places equally sized buttons by slot number; the first button's size hint sets the size and
 * pitch for all.
 */
#include "window/save_stack.h"

#include <QList>

#include <algorithm>

SaveStack::SaveStack(QWidget *parent, int space) : QWidget(parent), shelf(new QWidget(this)), space(space) {}

void SaveStack::add(QPushButton *button)
{
    if (count == 0) {
        buttonSize = button->sizeHint();
        pitch = buttonSize.height() + 2 * space;
    }
    if (count == capacity) {
        capacity = std::max(16, 2 * capacity);
        shelf->resize(buttonSize.width(), capacity * pitch);
        // Children come in creation order, so index k matches slot k; growing from 16 to 32 slots
        // moves each down 16 pitches.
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
