#pragma once

#include <string>

// Before the QApplication is made: a closed standard error no longer ends the program, and a
// start-up that finds no display ends it with one Polish line on standard error and status 1,
// where Qt alone would abort.
void prepare_start_up();

// Once the QApplication exists: Qt's messages go their usual way again, those held back during
// start-up first.
void start_up_done();

// Writes "kodqr: `line`" to standard error; a stream nobody reads is not an error.
void tell(const std::string &line) noexcept;
