#pragma once

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include <exception>

// The program's one window, `okno`, with its widgets and its two actions.
//
// "Generuj!" (or Enter in the entry) runs kodqr(), which shows the entry's text as a QR Code and
// adds a "Zapisz" button; every "Zapisz" runs zapis(), which writes the picture shown to
// kodqr.gif in the working directory. A failed action changes nothing it had not finished and is
// reported on standard error and in a warning over the window, which stays usable; the next
// action that succeeds closes the warning.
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

    QWidget *window() { return &okno; }
    QLineEdit *entry() { return linkqr; }
    QPushButton *generateButton() { return przycisk; }
    QLabel *pictureLabel() { return qr_label; }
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

    QWidget okno;
    QVBoxLayout *top = nullptr;
    QBoxLayout *bottom = nullptr;
    QLabel *etykieta = nullptr;
    QLineEdit *linkqr = nullptr;
    QPushButton *przycisk = nullptr;
    QLabel *qr_label = nullptr;
    QMessageBox *ostrzezenie = nullptr;
    QPixmap obrazek;
};
