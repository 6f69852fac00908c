#pragma once

#include <QObject>
#include <QRect>
#include <QSize>

#include <optional>

class QWidget;

// Fits a window to the screen it is on: as large as its content asks, but never taller than the
// room the screen gives it (windowRoom(), which makes up for what a Wayland desktop does not
// tell), whole in device pixels where a compositor would scale it otherwise, placed again or
// moved up where the system leaves a growing window past the screen's lower edge. It follows the
// window from screen to screen and from scale to scale.
class WindowFit : public QObject {
    Q_OBJECT
public:
    // Fits `window`, which outlives it.
    explicit WindowFit(QWidget &window);

    // Call right after the window is first shown: remembers where the system placed it, and
    // from then on follows the screen it is on.
    void shown();

    // The room on the window's screen for the whole window, frame included, in logical pixels;
    // null without a screen.
    QRect room() const;
    // Height of the frame that Qt reports around the window's client area, in logical pixels.
    int frameHeight() const;

    // Gives the window `wanted` (logical pixels, the frame left out), no taller than room().
    void fit(QSize wanted);

signals:
    // The window is on another screen or at another scale, and has its place there: its content
    // may need another size.
    void screenChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void changedLater();

    QWidget &window;
    // The height, frame included, at which a Wayland compositor placed the window for good.
    std::optional<int> placed;
};
