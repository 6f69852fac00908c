#pragma once

// Asks Windows for a dark title bar on every top-level window the application shows, from now
// on, whatever the user's light or dark setting, and again after each theme or settings change
// that may have reset it; calling it again does nothing more. Does nothing on other systems. A
// QApplication must exist.
void keepTitleBarsDark();
