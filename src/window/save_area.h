#pragma once

#include <QScrollArea>
#include <QSize>

#include <functional>

// The stack of "Zapisz" buttons, scrolled when the window cannot be as tall as all of them.
// While they fit it asks for exactly their height, so the window looks as if there were no
// scrolling; at least one button, `row()` pixels high, stays in view.
class SaveArea : public QScrollArea {
    Q_OBJECT
public:
    SaveArea(QWidget *parent, std::function<int()> row);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    std::function<int()> row;
};
