#pragma once

#include <QBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

// The reference for the program's window: the same four widgets in the same column, with no
// dark appearance, no encoder and no actions. What it costs is what Qt costs.
class BareWindow {
public:
    BareWindow();
    void show() { window.show(); }
    // Shows `picture` and adds one button at the bottom, as a generate does.
    void addPictureAndButton(const QImage &picture);

    QWidget window;
    QLineEdit *entry = nullptr;

private:
    QBoxLayout *bottom = nullptr;
    QLabel *picture = nullptr;
};
