#include "window/generator.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Generator generator;
    generator.show();
    return QApplication::exec();
}
