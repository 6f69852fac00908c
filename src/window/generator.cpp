#include "window/generator.h"

#include "encoder/qr_encoder.h"
#include "window/start_up.h"
#include "writer/picture_writer.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

#include <exception>
#include <limits>

namespace {

constexpr int kMargin = 40;
constexpr int kSpace = 10;

// Stacks `widget` in `side`, centred, with `space` pixels above and below it; neighbours' spaces
// add up, so two widgets placed with 10 each stand 20 apart.
void place(QBoxLayout *side, QWidget *widget, int space)
{
    if (space > 0)
        side->addSpacing(space);
    side->addWidget(widget, 0, Qt::AlignHCenter);
    if (space > 0)
        side->addSpacing(space);
}

// Switches the whole application to Fusion with a dark palette, whatever the desktop prefers.
void useDarkAppearance()
{
    const QColor window(43, 43, 43), base(30, 30, 30), button(53, 53, 53);
    // Text stays short of pure white so that the symbol's white is the only white on screen.
    const QColor text(230, 230, 230), dimmed(128, 128, 128), highlight(42, 130, 218);

    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, button);
    p.setColor(QPalette::ToolTipBase, button);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, dimmed);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(255, 90, 90));
    p.setColor(QPalette::Light, QColor(75, 75, 75));
    p.setColor(QPalette::Midlight, QColor(64, 64, 64));
    p.setColor(QPalette::Mid, QColor(40, 40, 40));
    p.setColor(QPalette::Dark, QColor(25, 25, 25));
    p.setColor(QPalette::Shadow, QColor(10, 10, 10));
    p.setColor(QPalette::Link, QColor(90, 170, 255));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, QColor(250, 250, 250));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, dimmed);

    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(p);
}

} // namespace

Generator::Generator()
{
    okno.setWindowTitle(QStringLiteral("Dozedevor EVEriv"));
    auto *column = new QVBoxLayout(&okno);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(0);

    useDarkAppearance();

    // Widgets placed at the top go downwards in order; "Zapisz" buttons, placed at the bottom,
    // go upwards from the window's lower edge, the newest above the older ones.
    top = new QVBoxLayout;
    top->setSpacing(0);
    bottom = new QBoxLayout(QBoxLayout::BottomToTop);
    bottom->setSpacing(0);
    column->addLayout(top);
    column->addStretch(1);
    column->addLayout(bottom);

    etykieta = new QLabel(QStringLiteral("Wklej link w pole poniżej:"), &okno);
    place(top, etykieta, kSpace);

    linkqr = new QLineEdit(&okno);
    linkqr->setFixedWidth(80);
    linkqr->setMaxLength(std::numeric_limits<int>::max());
    place(top, linkqr, 0);

    przycisk = new QPushButton(QStringLiteral("Generuj!"), &okno);
    place(top, przycisk, kSpace);
    bind(przycisk, &QPushButton::clicked, &Generator::kodqr);
    bind(linkqr, &QLineEdit::returnPressed, &Generator::kodqr);

    qr_label = new QLabel(QString(), &okno);
    place(top, qr_label, kSpace);
}

void Generator::show()
{
    okno.show();
}

void Generator::kodqr()
{
    const QString dane = linkqr->text();
    QImage qrobrazek = qr_picture(dane);

    QPixmap converted = QPixmap::fromImage(std::move(qrobrazek));
    if (converted.isNull())
        throw std::runtime_error("Nie udało się przygotować obrazka do wyświetlenia.");
    // One picture pixel per device pixel, so that modules stay sharp on a scaled display.
    converted.setDevicePixelRatio(okno.devicePixelRatioF());
    obrazek = std::move(converted);
    qr_label->setPixmap(obrazek);

    auto *zapisz = new QPushButton(QStringLiteral("Zapisz"), &okno);
    bind(zapisz, &QPushButton::clicked, &Generator::zapis);
    place(bottom, zapisz, kSpace);
}

void Generator::zapis()
{
    const QImage obrazekzapis = obrazek.toImage();
    save_picture(obrazekzapis, QStringLiteral("kodqr.gif"));
}

template <typename Sender, typename Signal>
void Generator::bind(Sender *sender, Signal signal, void (Generator::*action)())
{
    QObject::connect(sender, signal, &okno, [this, action] { run(action); });
}

void Generator::run(void (Generator::*action)()) noexcept
{
    try {
        (this->*action)();
        // What an earlier failure said is no longer true.
        if (ostrzezenie)
            ostrzezenie->hide();
    } catch (const std::exception &e) {
        showFailure(e);
    } catch (...) {
        showFailure(std::runtime_error("Nieznany błąd."));
    }
}

void Generator::showFailure(const std::exception &failure) noexcept
{
    try {
        const QString message = QString::fromUtf8(failure.what());
        // The system's own words, where the failure carries them, go to standard error only.
        std::string detail;
        try {
            std::rethrow_if_nested(failure);
        } catch (const std::exception &cause) {
            detail = std::string(" (") + cause.what() + ")";
        } catch (...) {
        }
        tell(message.toStdString() + detail);

        // Modeless, so the window stays usable while the warning is up; one box is reused.
        if (!ostrzezenie) {
            ostrzezenie = new QMessageBox(QMessageBox::Warning, QStringLiteral("Błąd"), QString(),
                                          QMessageBox::Ok, &okno);
            ostrzezenie->setWindowModality(Qt::NonModal);
        }
        ostrzezenie->setText(message);
        ostrzezenie->show();
        ostrzezenie->raise();
    } catch (...) {
        // Nothing is left to report with; the line on standard error is already out.
    }
}
