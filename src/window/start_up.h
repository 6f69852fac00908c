#pragma once

#include <string>

// Linked into the program, this part also opens the null device on each of the descriptors 0, 1
// and 2 that is closed when the program starts, before any library's initialisers run, so that
// no file or connection opened later takes the place of standard input, output or error.

// Before the QApplication is made: a closed standard error no longer ends the program, and a
// start-up that finds no display ends it with one Polish line on standard error and status 1,
// where Qt alone would abort.
void prepare_start_up();

// Once the QApplication exists: Qt's messages go their usual way again, those held back during
// start-up first.
void start_up_done();

// Once the event loop has returned `status`: on Wayland the program ends here, with `status`,
// without Qt's tear-down of the connection, which can wait for ever for a reading thread that
// was slow to wake (Qt 6.4 to 6.8); the compositor frees what the program held as the
// connection closes. Elsewhere returns `status`, for the usual tear-down.
int finish(int status);

// Writes "kodqr: `line`" to standard error; a stream nobody reads is not an error.
void tell(const std::string &line) noexcept;
