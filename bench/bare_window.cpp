#include "bare_window.h"

#include <QApplication>
#include <QPixmap>
#include <QStyle>

#include <cstring>

namespace {

void place(QBoxLayout *side, QWidget *widget, int space)
{
    side->addSpacing(space);
    side->addWidget(widget, 0, Qt::AlignHCenter);
    side->addSpacing(space);
}

} // namespace

BareWindow::BareWindow()
{
    window.setWindowTitle(QStringLiteral("Dozedevor EVEriv"));
    // Qt's own light palette even beside the program's window, which darkens the whole application.
    window.setPalette(QApplication::style()->standardPalette());
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(0);
    auto *top = new QVBoxLayout;
    top->setSpacing(0);
    bottom = new QBoxLayout(QBoxLayout::BottomToTop);
    bottom->setSpacing(0);
    column->addLayout(top);
    column->addStretch(1);
    column->addLayout(bottom);

    place(top, new QLabel(QStringLiteral("Wklej link w pole poniżej:"), &window), 10);
    entry = new QLineEdit(&window);
    entry->setFixedWidth(80);
    top->addWidget(entry, 0, Qt::AlignHCenter);
    place(top, new QPushButton(QStringLiteral("Generuj!"), &window), 10);
    picture = new QLabel(QString(), &window);
    place(top, picture, 10);
}

void BareWindow::addPictureAndButton(const QImage &image)
{
    picture->setPixmap(QPixmap::fromImage(image));
    place(bottom, new QPushButton(QStringLiteral("Zapisz"), &window), 10);
}

#ifdef BARE_WINDOW_MAIN
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    BareWindow bare;
    bare.show();
    return QApplication::exec();
}
#endif
