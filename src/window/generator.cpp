#include "window/generator.h"

#include "encoder/qr_encoder.h"
#include "window/column_area.h"
#include "window/copy_filter.h"
#include "window/dark_appearance.h"
#include "window/picture_label.h"
#include "window/save_area.h"
#include "window/start_up.h"
#include "window/title_bar.h"
#include "window/window_fit.h"
#include "writer/picture_writer.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>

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

// No least size for the window on Wayland, where its layout would tell the compositor one:
// mutter 43, told one as the window grew, mostly kept the window's frame at its first size, the
// rest of the larger picture drawn outside it. A window made too small by hand is fitted again
// (ColumnArea::squeezed).
void keepNoLeastSize(QLayout *layout)
{
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        layout->setSizeConstraint(QLayout::SetNoConstraint);
}

} // namespace

Generator::Generator()
{
    okno.setWindowTitle(QStringLiteral("Dozedevor EVEriv"));
    okno.setObjectName(QStringLiteral("okno"));

    useDarkAppearance();
    keepTitleBarsDark();

    // The column fills the window; it scrolls only where the screen cannot hold it.
    auto *whole = new QVBoxLayout(&okno);
    keepNoLeastSize(whole);
    whole->setContentsMargins(0, 0, 0, 0);
    columnArea = new ColumnArea(&okno);
    columnArea->setObjectName(QStringLiteral("columnArea"));
    whole->addWidget(columnArea);
    QWidget *column = columnArea->column();
    column->setObjectName(QStringLiteral("column"));

    etykieta = new QLabel(QStringLiteral("Wklej link w pole poniżej:"), column);
    etykieta->setObjectName(QStringLiteral("etykieta"));

    linkqr = new QLineEdit(column);
    linkqr->setObjectName(QStringLiteral("linkqr"));
    linkqr->setFixedWidth(80);
    linkqr->setMaxLength(std::numeric_limits<int>::max());
    linkqr->installEventFilter(new CopyFilter(linkqr));
    etykieta->setBuddy(linkqr);

    przycisk = new QPushButton(QStringLiteral("Generuj!"), column);
    przycisk->setObjectName(QStringLiteral("przycisk"));
    przycisk->setAutoDefault(true); // Enter presses the focused button, as Space does
    bind(przycisk, &QPushButton::clicked, &Generator::kodqr);
    bind(linkqr, &QLineEdit::returnPressed, &Generator::kodqr);

    fitting = new WindowFit(okno);
    QObject::connect(fitting, &WindowFit::screenChanged, &okno, [this] { refit(); });

    // A column cut by a window made too small, by hand or by the window system's rounding, is
    // fitted again later, once that resize is over; before the first picture nothing must stay whole.
    QObject::connect(
        columnArea, &ColumnArea::squeezed, &okno,
        [this] {
            if (!obrazek.isNull())
                refit();
        },
        Qt::QueuedConnection);

    qr_label = new PictureLabel(column, [this] { return pictureData(); });
    qr_label->setObjectName(QStringLiteral("qr_label"));
    qr_label->setAccessibleName(QStringLiteral("Kod QR"));
    qr_label->setFocusPolicy(Qt::ClickFocus);

    copy = new QAction(QStringLiteral("Kopiuj obraz"), qr_label);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WindowShortcut);
    copy->setEnabled(false);
    // Not through run(): a copy that works leaves the warning of an earlier failure as it is.
    QObject::connect(copy, &QAction::triggered, &okno, [this] {
        try {
            copyPicture();
        } catch (const std::exception &e) {
            showFailure(e);
        }
    });
    qr_label->addAction(copy);
    qr_label->setContextMenuPolicy(Qt::ActionsContextMenu);

    saves = new SaveArea(column, kSpace);
    saves->setObjectName(QStringLiteral("saves"));
    placeColumn();

    // A widget reached with Tab is scrolled into view, a button with its spaces.
    QObject::connect(qApp, &QApplication::focusChanged, &okno, [this](QWidget *, QWidget *now) {
        if (now && saves->widget()->isAncestorOf(now))
            saves->ensureWidgetVisible(now, 0, kSpace);
        if (now && columnArea->scrolls() && columnArea->column()->isAncestorOf(now))
            columnArea->ensureWidgetVisible(now, 0, kSpace);
    });
}

void Generator::placeColumn()
{
    auto *column = new QVBoxLayout(columnArea->column());
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(0);

    // Widgets placed at the top go downwards in order; "Zapisz" buttons, placed at the bottom,
    // go upwards from the window's lower edge, the newest above the older ones (SaveArea).
    auto *top = new QVBoxLayout;
    top->setSpacing(0);
    column->addLayout(top);
    column->addStretch(1);
    place(top, etykieta, kSpace);
    place(top, linkqr, 0);
    place(top, przycisk, kSpace);
    place(top, qr_label, kSpace);
    column->addWidget(saves);
}

QScrollArea *Generator::saveArea() { return saves; }

void Generator::show()
{
    okno.show();
    fitting->shown();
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
    qr_label->setAccessibleDescription(QStringLiteral("Zawiera tekst: %1").arg(dane));
    copy->setEnabled(true);

    auto *zapisz = new QPushButton(QStringLiteral("Zapisz"), saves->buttonParent());
    zapisz->setObjectName(QStringLiteral("zapisz"));
    zapisz->setAutoDefault(true);
    bind(zapisz, &QPushButton::clicked, &Generator::zapis);
    saves->add(zapisz);
    // Tab goes down the screen: "Generuj!", then the newest "Zapisz", which is the top one.
    QWidget::setTabOrder(przycisk, zapisz);
    fitToScreen();
    // The new picture in view, also once the window and the scrolled column have their new size.
    columnArea->keepInView(qr_label, kSpace);
}

void Generator::zapis()
{
    const QImage obrazekzapis = obrazek.toImage();
    save_picture(obrazekzapis, QStringLiteral("kodqr.gif"));
}

std::unique_ptr<QMimeData> Generator::pictureData() const
{
    if (obrazek.isNull())
        return nullptr;
    QImage image = obrazek.toImage();
    image.setDevicePixelRatio(1);
    auto data = std::make_unique<QMimeData>();
    data->setImageData(image);
    return data;
}

void Generator::copyPicture()
{
    if (std::unique_ptr<QMimeData> data = pictureData())
        QGuiApplication::clipboard()->setMimeData(data.release());
}

void Generator::refit()
{
    if (!obrazek.isNull() && !qFuzzyCompare(obrazek.devicePixelRatio(), okno.devicePixelRatioF())) {
        obrazek.setDevicePixelRatio(okno.devicePixelRatioF());
        qr_label->setPixmap(obrazek);
    }
    fitToScreen();
}

void Generator::fitToScreen()
{
    // The column's layout is its own, which the window's does not reach: the area's size
    // follows the column.
    columnArea->column()->layout()->activate();
    columnArea->updateGeometry();
    okno.layout()->activate();
    // Where the screen cannot hold the least of the column, the picture with one "Zapisz", the
    // whole column scrolls rather than be squeezed, from now on.
    if (okno.screen()) {
        columnArea->fitHeight(fitting->room().height() - fitting->frameHeight());
        okno.layout()->activate();
    }
    fitting->fit(okno.sizeHint().expandedTo(okno.size()));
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
            ostrzezenie =
                new QMessageBox(QMessageBox::Warning, QStringLiteral("Błąd"), QString(), QMessageBox::Ok, &okno);
            ostrzezenie->setWindowModality(Qt::NonModal);
            // The message names files and folders, whose names may look like markup.
            ostrzezenie->setTextFormat(Qt::PlainText);
        }
        ostrzezenie->setText(message);
        ostrzezenie->show();
        ostrzezenie->raise();
    } catch (...) {
        // Nothing is left to report with; the line on standard error is already out.
    }
}
