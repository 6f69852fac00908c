#include "window/copy_filter.h"

#include <QKeyEvent>
#include <QLineEdit>

bool CopyFilter::eventFilter(QObject *watched, QEvent *e)
{
    if (e->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(e)->matches(QKeySequence::Copy)) {
        if (!static_cast<QLineEdit *>(watched)->hasSelectedText())
            return true; // not accepted, so the shortcut goes to the window
    }
    return false;
}
