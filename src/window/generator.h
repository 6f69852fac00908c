#pragma once

#include <QPixmap>
#include <QWidget>

#include <exception>
#include <memory>

class ColumnArea;
class QAction;
class QLabel;
class QLineEdit;
class QMessageBox;
class QMimeData;
class QPushButton;
class QScrollArea;
class SaveArea;
class WindowFit;

// The program's one window, `okno`, with its widgets and its two actions.
//
// "Generuj!" (or Enter in the entry) runs kodqr(), which shows the entry's text as a QR Code and
// adds a "Zapisz" button; every "Zapisz" runs zapis(), which writes the picture shown to
// kodqr.gif in the working directory. A failed action changes nothing it had not finished and is
// reported on standard error and in a warning over the window, which stays usable; the next
// action that succeeds closes the warning.
//
// The window is never taller than the screen it is on (WindowFit): when the "Zapisz" buttons do
// not fit, they scroll under the picture, and on a screen too small for the picture with one of
// them the whole column scrolls inside the window; the picture itself is never cut or squeezed.
// The picture is shown at one picture pixel per device pixel on every screen, and can be copied
// ("Kopiuj obraz", Ctrl+C) or dragged out as an image.
class Generator {
public:
    // Builds the window and switches the whole application to the dark appearance; a
    // QApplication must exist. The window is not shown yet.
    Generator();

    Generator(const Generator &) = delete;
    Generator &operator=(const Generator &) = delete;

    // Shows the window at its natural size.
    void show();

    // Encodes the entry's whole text, shows the picture and adds one "Zapisz" button. Throws
    // std::length_error for a text no symbol holds, leaving the window as it was.
    void kodqr();

    // Writes the current picture to kodqr.gif in the working directory, replacing the file
    // atomically. Throws std::runtime_error when it cannot, leaving any old file as it was.
    void zapis();

    // Puts the current picture on the clipboard as an image and nothing else; does nothing
    // before the first successful kodqr().
    void copyPicture();

    // The current picture as data for the clipboard or a drag: an image of its pixels alone;
    // null before the first successful kodqr().
    std::unique_ptr<QMimeData> pictureData() const;

    QWidget *window() { return &okno; }
    QLineEdit *entry() { return linkqr; }
    QPushButton *generateButton() { return przycisk; }
    QLabel *pictureLabel() { return qr_label; }
    QScrollArea *saveArea();
    QAction *copyAction() { return copy; }
    // The picture shown; null before the first successful kodqr().
    const QPixmap &picture() const { return obrazek; }
    // The warning of the last failed action; null before the first failure.
    QMessageBox *report() { return ostrzezenie; }

private:
    // Runs an action and reports its failure, so that no exception reaches the event loop.
    void run(void (Generator::*action)()) noexcept;
    template <typename Sender, typename Signal>
    void bind(Sender *sender, Signal signal, void (Generator::*action)());
    void showFailure(const std::exception &failure) noexcept;
    // Lays out the column of widgets in the column area.
    void placeColumn();
    // On a new screen or scale, or with the picture given less room than it needs: the picture
    // again at one picture pixel per device pixel, and the window fitted to its screen.
    void refit();
    // Grows the window to show what it holds, never past the height of its screen.
    void fitToScreen();

    QWidget okno;
    QLabel *etykieta = nullptr;
    QLineEdit *linkqr = nullptr;
    QPushButton *przycisk = nullptr;
    QLabel *qr_label = nullptr;
    SaveArea *saves = nullptr;
    ColumnArea *columnArea = nullptr;
    QAction *copy = nullptr;
    QMessageBox *ostrzezenie = nullptr;
    WindowFit *fitting = nullptr;
    QPixmap obrazek;
};
