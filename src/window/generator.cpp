#include "window/generator.h"

#include "encoder/qr_encoder.h"
#include "window/start_up.h"
#include "writer/picture_writer.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>

#include <algorithm>
#include <cmath>
#include <functional>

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

// The "Zapisz" buttons, the newest on top and the oldest at the bottom, each with kSpace pixels
// above and below, standing at the bottom when there is more room than they need. They sit on
// a shelf with room for more: a new button moves the shelf, not every button before it, and
// the shelf is rebuilt only when it doubles.
class Generator::SaveStack : public QWidget {
public:
    explicit SaveStack(QWidget *parent) : QWidget(parent), shelf(new QWidget(this)) {}

    // Where a new button goes, as its parent.
    QWidget *buttonParent() const { return shelf; }

    // Puts `button`, a child of buttonParent(), above all the others.
    void add(QPushButton *button)
    {
        if (count == 0) {
            buttonSize = button->sizeHint();
            pitch = buttonSize.height() + 2 * kSpace;
        }
        if (count == capacity) {
            capacity = std::max(16, 2 * capacity);
            shelf->resize(buttonSize.width(), capacity * pitch);
            const QList<QPushButton *> older = shelf->findChildren<QPushButton *>(Qt::FindDirectChildrenOnly);
            for (int k = 0; k < count; ++k)
                older[k]->move(0, slot(k));
        }
        button->setGeometry(0, slot(count), buttonSize.width(), buttonSize.height());
        ++count;
        button->show();
        placeShelf();
        updateGeometry();
    }

    // One button with its spaces; 0 before the first.
    int row() const { return pitch; }

    QSize sizeHint() const override { return {count ? buttonSize.width() : 0, count * pitch}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *) override { placeShelf(); }

private:
    // Top of the `k`-th button made, the oldest being 0, on the shelf.
    int slot(int k) const { return (capacity - 1 - k) * pitch + kSpace; }
    // Its lowest place at the bottom, the part above the newest button out of sight.
    void placeShelf() { shelf->move((width() - shelf->width()) / 2, height() - capacity * pitch); }

    QWidget *shelf;
    QSize buttonSize;
    int pitch = 0;
    int count = 0;
    int capacity = 0;
};

namespace {

// The stack of "Zapisz" buttons, scrolled when the window cannot be as tall as all of them.
// While they fit it asks for exactly their height, so the window looks as if there were no
// scrolling; at least one button stays in view.
class SaveArea : public QScrollArea {
public:
    SaveArea(QWidget *parent, std::function<int()> row) : QScrollArea(parent), row(std::move(row))
    {
        setFrameShape(QFrame::NoFrame);
        setFocusPolicy(Qt::NoFocus);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setWidgetResizable(true);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        viewport()->setAutoFillBackground(false);
    }

    QSize sizeHint() const override { return widget()->sizeHint(); }
    QSize minimumSizeHint() const override { return {widget()->minimumSizeHint().width(), row()}; }

private:
    std::function<int()> row;
};

// The label of the picture. Its size is the picture's in logical pixels rounded up, so that no
// device pixel of the picture is cut on a display of a fractional scale; on a screen of another
// scale it asks for the picture again; a drag from it carries the picture as an image.
class PictureLabel : public QLabel {
public:
    PictureLabel(QWidget *parent, std::function<void()> rescale, std::function<std::unique_ptr<QMimeData>()> data)
        : QLabel(QString(), parent), rescale(std::move(rescale)), data(std::move(data))
    {
    }

    QSize sizeHint() const override
    {
        const QPixmap shown = pixmap();
        if (shown.isNull())
            return QLabel::sizeHint();
        const QSizeF size = shown.deviceIndependentSize();
        return QSize(int(std::ceil(size.width() - 1e-6)), int(std::ceil(size.height() - 1e-6)));
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Whole, at its own size: the style's way rounds the picture's logical size and can leave
    // out its last row and column of device pixels.
    void paintEvent(QPaintEvent *e) override
    {
        const QPixmap shown = pixmap();
        if (shown.isNull())
            return QLabel::paintEvent(e);
        QPainter painter(this);
        painter.drawPixmap(QPointF(contentsRect().topLeft()), shown);
    }

    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::ScreenChangeInternal
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
            || e->type() == QEvent::DevicePixelRatioChange
#endif
        ) {
            // Later, once the window has its size on the new screen: the system keeps its size in
            // device pixels, which on a screen of larger scale is too small for the picture.
            QMetaObject::invokeMethod(this, [this] {
                if (!pixmap().isNull() && !qFuzzyCompare(pixmap().devicePixelRatio(), devicePixelRatioF()))
                    rescale();
            }, Qt::QueuedConnection);
        }
        return QLabel::event(e);
    }

    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton)
            pressedAt = e->position().toPoint();
        QLabel::mousePressEvent(e);
    }

    void mouseMoveEvent(QMouseEvent *e) override
    {
        const bool far = (e->position().toPoint() - pressedAt).manhattanLength() >= QApplication::startDragDistance();
        if (!(e->buttons() & Qt::LeftButton) || !far)
            return QLabel::mouseMoveEvent(e);
        std::unique_ptr<QMimeData> image = data();
        if (!image)
            return;
        auto *drag = new QDrag(this);
        const QPixmap shown = pixmap();
        drag->setPixmap(shown.scaled(shown.size() / 4, Qt::KeepAspectRatio, Qt::FastTransformation));
        drag->setMimeData(image.release());
        drag->exec(Qt::CopyAction);
        drag->deleteLater();
    }

private:
    std::function<void()> rescale;
    std::function<std::unique_ptr<QMimeData>()> data;
    QPoint pressedAt;
};

// Ctrl+C in the entry copies its selected text, as always; with nothing selected the entry lets
// the window's copy of the picture have it.
class CopyWithoutSelection : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(e)->matches(QKeySequence::Copy)) {
            if (!static_cast<QLineEdit *>(watched)->hasSelectedText())
                return true; // not accepted, so the shortcut goes to the window
        }
        return false;
    }
};

} // namespace

Generator::Generator()
{
    okno.setWindowTitle(QStringLiteral("Dozedevor EVEriv"));
    auto *column = new QVBoxLayout(&okno);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(0);

    useDarkAppearance();

    // Widgets placed at the top go downwards in order; "Zapisz" buttons, placed at the bottom,
    // go upwards from the window's lower edge, the newest above the older ones (SaveStack).
    top = new QVBoxLayout;
    top->setSpacing(0);
    column->addLayout(top);
    column->addStretch(1);

    etykieta = new QLabel(QStringLiteral("Wklej link w pole poniżej:"), &okno);
    place(top, etykieta, kSpace);

    linkqr = new QLineEdit(&okno);
    linkqr->setFixedWidth(80);
    linkqr->setMaxLength(std::numeric_limits<int>::max());
    linkqr->installEventFilter(new CopyWithoutSelection(linkqr));
    etykieta->setBuddy(linkqr);
    place(top, linkqr, 0);

    przycisk = new QPushButton(QStringLiteral("Generuj!"), &okno);
    przycisk->setAutoDefault(true); // Enter presses the focused button, as Space does
    place(top, przycisk, kSpace);
    bind(przycisk, &QPushButton::clicked, &Generator::kodqr);
    bind(linkqr, &QLineEdit::returnPressed, &Generator::kodqr);

    qr_label = new PictureLabel(
        &okno,
        [this] {
            obrazek.setDevicePixelRatio(okno.devicePixelRatioF());
            qr_label->setPixmap(obrazek);
            fitToScreen();
        },
        [this] { return pictureData(); });
    qr_label->setAccessibleName(QStringLiteral("Kod QR"));
    qr_label->setFocusPolicy(Qt::ClickFocus);
    place(top, qr_label, kSpace);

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

    saves = new SaveArea(&okno, [this] { return stack->row(); });
    stack = new SaveStack(saves);
    saves->setWidget(stack);
    column->addWidget(saves);

    // A button reached with Tab is scrolled into view, with its spaces.
    QObject::connect(qApp, &QApplication::focusChanged, &okno, [this](QWidget *, QWidget *now) {
        if (now && stack->isAncestorOf(now))
            saves->ensureWidgetVisible(now, 0, kSpace);
    });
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
    qr_label->setAccessibleDescription(QStringLiteral("Zawiera tekst: %1").arg(dane));
    copy->setEnabled(true);

    auto *zapisz = new QPushButton(QStringLiteral("Zapisz"), stack->buttonParent());
    zapisz->setAutoDefault(true);
    bind(zapisz, &QPushButton::clicked, &Generator::zapis);
    stack->add(zapisz);
    // Tab goes down the screen: "Generuj!", then the newest "Zapisz", which is the top one.
    QWidget::setTabOrder(przycisk, zapisz);
    fitToScreen();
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

void Generator::fitToScreen()
{
    saves->updateGeometry(); // its size follows the stack inside it, which the column cannot see
    okno.layout()->activate();
    QSize size = okno.sizeHint().expandedTo(okno.size());
    const QScreen *screen = okno.screen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    if (screen)
        size.setHeight(std::min(size.height(), room.height() - (okno.frameGeometry().height() - okno.height())));
    okno.resize(size);
    // Grown past the screen's lower edge: up again, as far as its upper edge.
    const int below = okno.frameGeometry().bottom() - room.bottom();
    if (screen && okno.isVisible() && below > 0)
        okno.move(okno.x(), std::max(room.top(), okno.y() - below));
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
