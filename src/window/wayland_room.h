#pragma once

#include <QRect>
#include <QSize>

#include <functional>
#include <optional>

class QScreen;
class QWidget;

// What a Wayland desktop does not tell a window, made up for. Natively a Wayland window cannot
// place itself, is not told where it is, and does not see the title bar and panels of the
// compositor; through XWayland it can move but may see no title bar either. On X11 and Windows
// windowRoom() and wholeDevicePixels() return what the system reports, unchanged.

// The height, frame included, at which `window` appears where a Wayland compositor places it for
// good, to be remembered and passed to the calls below; call it right after the window is shown.
// Nothing elsewhere.
std::optional<int> placementHeight(const QWidget &window);

// The part of `screen` that `window` (client area and the frame Qt reports) must stay within,
// in logical pixels. Natively on Wayland, from what the compositor announces: under mutter,
// which keeps a growing window on the screen, the screen as it lays windows out; under KWin,
// the same, the window being placed again where it would grow past the place KWin chose (see
// needsPlacingAgain()); elsewhere (sway), the height left below the place where the compositor
// centred the window at `placed` (placementHeight(); its present height if none). Each less
// room for a title bar and panels that nobody reports. Through XWayland with no frame reported:
// the available geometry less such a title bar and panels. Elsewhere: the screen's available
// geometry.
QRect windowRoom(const QWidget &window, const QScreen &screen, std::optional<int> placed);

// Whether `window`, at `size` (logical pixels, the frame Qt reports left out), would grow past
// the screen from where the compositor placed it at `placed` (placementHeight()), and is kept
// there: KWin centres a window when it is shown, at its size then, and leaves it where it is as
// it grows. Shown again at `size`, it is centred afresh. Always false but natively under KWin.
bool needsPlacingAgain(const QWidget &window, const QScreen &screen, QSize size, std::optional<int> placed);

// Resizes `window` to `size` (logical pixels, the frame Qt reports left out); with `again`
// (see needsPlacingAgain()), by hiding it and showing it again at `size` for the compositor to
// centre it afresh, keeping the focus where it was, and then calling `placed`. That waits until
// no frame of the window is pending with the compositor, as the next update request shows: Qt
// 6.4 frees a pending frame callback on hiding while its own thread may be freeing it, which
// aborts the program. Meanwhile the window draws nothing, and a further call only changes the
// size.
void resizeWindow(QWidget &window, QSize size, bool again, std::function<void()> placed);

// `size` (logical pixels, each side >= 1) made whole in device pixels at the window's scale,
// frame included, so that the compositor shows the window's buffer unscaled: each side grown
// by the fewest pixels that does it (at most 120), the height shrunk instead where growing it
// would pass `roomHeight` (windowRoom()'s). Only natively on Wayland with Qt 6.5 or later, where
// windows are drawn at fractional scales; elsewhere `size` unchanged.
QSize wholeDevicePixels(const QWidget &window, QSize size, int roomHeight);

// The least logical length >= `length` (0..2^24) whose length × `scale` (> 0) is a whole
// number of device pixels within 1e-6, or `length` if none is within 120 more pixels.
int wholeDeviceLengthUp(int length, double scale);
// The greatest logical length <= `length` (0..2^24) that is whole in device pixels at `scale`
// (> 0), or `length` if none is within 120 fewer pixels.
int wholeDeviceLengthDown(int length, double scale);
