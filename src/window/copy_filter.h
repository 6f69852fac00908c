#pragma once

#include <QObject>

// Installed on a QLineEdit: Ctrl+C copies its selected text, as always; with nothing selected
// the entry lets the window's copy of the picture have it.
class CopyFilter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;
};
