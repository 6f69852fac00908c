/*
 * Brackets the QApplication constructor with two start-up calls, then runs one window's event
 * loop.
 */
#include "window/generator.h"
#include "window/start_up.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    prepare_start_up();
    QApplication app(argc, argv);
    start_up_done();
    Generator generator;
    generator.show();
    return finish(QApplication::exec());
}
