#pragma once

// Switches the whole application to Fusion with a dark palette, whatever the desktop prefers;
// a QApplication must exist.
void useDarkAppearance();
