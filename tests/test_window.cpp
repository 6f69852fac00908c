#include "decoders.h"
#include "scratch.h"
#include "window/generator.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDrag>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <QFontMetrics>
#include <QStyle>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

// The "Zapisz" buttons from the lowest up, which is the order they were made in.
QList<QPushButton *> saveButtons(Generator &generator)
{
    QList<QPushButton *> found;
    for (QPushButton *b : generator.window()->findChildren<QPushButton *>()) {
        if (b->text() == QStringLiteral("Zapisz"))
            found << b;
    }
    std::sort(found.begin(), found.end(), [](QWidget *a, QWidget *b) { return a->y() > b->y(); });
    return found;
}

// Lets the event loop lay the window out anew, as it does between a press and the next paint.
void settle() { QCoreApplication::processEvents(); }

// Pastes `text` over whatever the entry holds and presses "Generuj!", as a user does.
void generate(Generator &generator, const QString &text)
{
    QApplication::clipboard()->setText(text);
    generator.entry()->selectAll();
    generator.entry()->paste();
    QTest::mouseClick(generator.generateButton(), Qt::LeftButton);
    settle();
}

// Perceived brightness in [0, 255].
int lightness(QRgb c) { return (299 * qRed(c) + 587 * qGreen(c) + 114 * qBlue(c)) / 1000; }

QImage picturePixels(const Generator &generator) { return plainPixels(generator.picture().toImage()); }

// What the label shows where the picture lies, pixel for pixel at device resolution. A label
// is a whole number of logical pixels, so on a scaled display it may be one device pixel wider.
QImage shownPicture(Generator &generator)
{
    const QImage shown = plainPixels(generator.pictureLabel()->grab().toImage());
    const QSize picture = generator.picture().isNull() ? shown.size() : generator.picture().size();
    return shown.copy(QRect(QPoint(0, 0), picture));
}

// Where `w` lies in its window.
QRect inWindow(const QWidget *w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

bool centred(const QWidget *w)
{
    const QRect r = inWindow(w);
    const int left = r.x(), right = w->window()->width() - (r.right() + 1);
    return std::abs(left - right) <= 1;
}

void showAndWait(Generator &generator)
{
    generator.show();
    QVERIFY(QTest::qWaitForWindowExposed(generator.window()));
}

// Shown and active, so that keys and shortcuts reach it.
void showActive(Generator &generator)
{
    showAndWait(generator);
    generator.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(generator.window()));
}

// Whether the whole of `w` lies inside the visible part of the scroll area `area`.
bool inView(const QAbstractScrollArea *area, const QWidget *w)
{
    const QWidget *viewport = area->viewport();
    return viewport->rect().contains(QRect(w->mapTo(viewport, QPoint(0, 0)), w->size()));
}

// The picture as the whole window shows it, in device pixels: the box of pure white, which only
// the symbol has, cut out of the window's own rendering.
QImage pictureInWindow(Generator &generator)
{
    const QImage window = plainPixels(generator.window()->grab().toImage());
    QRect box;
    for (int y = 0; y < window.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(window.constScanLine(y));
        for (int x = 0; x < window.width(); ++x) {
            if ((line[x] & 0xffffff) == 0xffffff)
                box |= QRect(x, y, 1, 1);
        }
    }
    return window.copy(box);
}

QSize roundedUp(QSizeF size)
{
    return QSize(int(std::ceil(size.width() - 1e-9)), int(std::ceil(size.height() - 1e-9)));
}

// A window working in a fresh directory, for the cases that save.
struct SavingWindow {
    ScratchDir dir;
    InWorkingDir cwd{dir};
    Generator generator;

    QString file() const { return dir.filePath(QStringLiteral("kodqr.gif")); }
    // Presses the `index`-th "Zapisz" from the bottom, the oldest being 0.
    void save(int index) { QTest::mouseClick(saveButtons(generator)[index], Qt::LeftButton); }
    // The content of the symbol in kodqr.gif, as ZXing reads it.
    QByteArray saved() const { return readWithZxing(readGif(file()).image).bytes; }
};

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void startsWithFourWidgetsAndNoSave();
    void isDarkOnALightDesktop();
    void stacksWidgetsToThePixel();
    void showsTheSymbolOfTheWholeText_data();
    void showsTheSymbolOfTheWholeText();
    void enterGeneratesLikeTheButton();
    void eachGenerateAddsASaveButtonAtTheBottom();
    void newTextReplacesThePicture();
    void refusedTextChangesNothing_data();
    void refusedTextChangesNothing();
    void saveWritesThePictureShown();
    void everySaveButtonSavesTheCurrentPicture();
    void failedSaveKeepsTheOldFileAndTheWindow();
    void warningShowsNamesAsTheyAre_data();
    void warningShowsNamesAsTheyAre();
    void neverTallerThanTheScreen();
    void growsBackWhenShrunkPastThePicture();
    void tabGoesDownTheScreen();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void movesToAScreenOfAnotherScale();
    void showsEveryDevicePixelWhereverItStands_data();
    void keepsThePictureWholeOnAnyScreen_data();
    void keepsThePictureWholeOnAnyScreen();
    void showsEveryDevicePixelWhereverItStands();
    void tellsAScreenReaderWhatItShows();
    void copiesThePictureAlone_data();
    void copiesThePictureAlone();
    void dragCarriesThePicture();
};

void WindowTest::startsWithFourWidgetsAndNoSave()
{
    Generator generator;
    QCOMPARE(generator.window()->windowTitle(), QStringLiteral("Dozedevor EVEriv"));
    // The four widgets, and the place for "Zapisz" buttons, empty, in one column.
    const auto *column = generator.window()->findChild<QWidget *>(QStringLiteral("column"));
    QVERIFY(column);
    QCOMPARE(column->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size(), 5);
    // Each found by its name, as what it is.
    const std::pair<const char *, const char *> named[] = {{"etykieta", "QLabel"},
                                                           {"linkqr", "QLineEdit"},
                                                           {"przycisk", "QPushButton"},
                                                           {"qr_label", "PictureLabel"},
                                                           {"saves", "SaveArea"}};
    for (const auto &[name, kind] : named) {
        const auto *w = column->findChild<QWidget *>(QLatin1String(name), Qt::FindDirectChildrenOnly);
        QVERIFY2(w, name);
        QCOMPARE(w->metaObject()->className(), kind);
    }
    QVERIFY(saveButtons(generator).isEmpty());
    QVERIFY(generator.picture().isNull());
    QVERIFY(generator.pictureLabel()->text().isEmpty());
    QVERIFY(generator.pictureLabel()->pixmap().isNull());
    QVERIFY(generator.entry()->text().isEmpty());
    QVERIFY(generator.entry()->placeholderText().isEmpty());
    QCOMPARE(generator.generateButton()->text(), QStringLiteral("Generuj!"));

    auto *label = generator.window()->findChildren<QLabel *>().constFirst();
    QCOMPARE(label->text(), QString::fromUtf8("Wklej link w pole poni\u017cej:"));
    QVERIFY(QFontMetrics(label->font()).inFont(QChar(0x17C)));

    showAndWait(generator);
    QCOMPARE(generator.entry()->width(), 80);
    // Top to bottom: instruction, entry, button, picture.
    QVERIFY(label->y() < generator.entry()->y());
    QVERIFY(generator.entry()->y() < generator.generateButton()->y());
    QVERIFY(generator.generateButton()->y() < generator.pictureLabel()->y());
    QCOMPARE(generator.saveArea()->height(), 0);
}

void WindowTest::isDarkOnALightDesktop()
{
    // What a light desktop hands the application.
    QApplication::setPalette(QPalette(Qt::white));
    QVERIFY(lightness(QApplication::palette().color(QPalette::Window).rgb()) > 200);

    Generator generator;
    showAndWait(generator);
    QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    const QImage screen = generator.window()->grab().toImage();
    // The margin, the entry and the button face are dark, the texts light.
    QVERIFY(lightness(screen.pixel(5, 5)) < 60);
    const QRect entry = generator.entry()->geometry();
    QVERIFY(lightness(screen.pixel(entry.center())) < 60);
    const QPalette palette = generator.window()->palette();
    QVERIFY(lightness(palette.color(QPalette::Button).rgb()) < 60);
    QVERIFY(lightness(palette.color(QPalette::WindowText).rgb()) > 200);
    QVERIFY(lightness(palette.color(QPalette::ButtonText).rgb()) > 200);
}

// Margins of 40, 10 above and below the instruction, the button and the picture, none around
// the entry; neighbours' spaces add up; every widget centred.
void WindowTest::stacksWidgetsToThePixel()
{
    Generator generator;
    showAndWait(generator);
    QWidget *okno = generator.window();
    auto *label = okno->findChildren<QLabel *>().constFirst();

    const auto checkTop = [&] {
        QCOMPARE(label->y(), 40 + 10);
        QCOMPARE(generator.entry()->y(), label->geometry().bottom() + 1 + 10);
        QCOMPARE(generator.generateButton()->y(), generator.entry()->geometry().bottom() + 1 + 10);
        QCOMPARE(generator.pictureLabel()->y(), generator.generateButton()->geometry().bottom() + 1 + 20);
        for (QWidget *w :
             {static_cast<QWidget *>(label), static_cast<QWidget *>(generator.entry()),
              static_cast<QWidget *>(generator.generateButton()), static_cast<QWidget *>(generator.pictureLabel())})
            QVERIFY2(centred(w), w->metaObject()->className());
    };
    checkTop();
    QCOMPARE(okno->height(), generator.pictureLabel()->geometry().bottom() + 1 + 10 + 40);

    for (const char *text : {"pierwszy", "drugi", "trzeci"})
        generate(generator, QString::fromUtf8(text));
    checkTop();
    // The picture at its own size, one picture pixel per device pixel, in a label of whole
    // logical pixels that holds all of it.
    const QPixmap &shown = generator.pictureLabel()->pixmap();
    QCOMPARE(generator.pictureLabel()->size(), roundedUp(shown.deviceIndependentSize()));
    QCOMPARE(shown.devicePixelRatio(), okno->devicePixelRatioF());
    QCOMPARE(shownPicture(generator), picturePixels(generator));

    // "Zapisz" buttons from the bottom up, 20 apart, the top one 20 below the picture.
    const QList<QPushButton *> saves = saveButtons(generator);
    QCOMPARE(saves.size(), 3);
    QCOMPARE(inWindow(saves[0]).bottom() + 1, okno->height() - 40 - 10);
    for (int i = 1; i < saves.size(); ++i)
        QCOMPARE(inWindow(saves[i]).bottom() + 1, inWindow(saves[i - 1]).y() - 20);
    QCOMPARE(inWindow(saves.last()).y(), generator.pictureLabel()->geometry().bottom() + 1 + 20);
    for (QPushButton *b : saves)
        QVERIFY(centred(b));
    QCOMPARE(okno->width(), generator.pictureLabel()->width() + 80);
}

void WindowTest::showsTheSymbolOfTheWholeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("link wider than the entry") << QStringLiteral("https://www.example.com/a/long/path/to/scroll?x=1");
    QTest::newRow("spaces at both ends") << QStringLiteral("  dwie spacje  ");
    QTest::newRow("no link at all") << QStringLiteral("Ala ma kota, kot ma Alę.");
    QTest::newRow("empty") << QString();
    QTest::newRow("emoji") << QStringLiteral("😀 ż");
    QTest::newRow("version 40") << QString(2900, QLatin1Char('x'));
}

// The picture shown holds the entry's whole text, unchanged, and one "Zapisz" comes with it.
void WindowTest::showsTheSymbolOfTheWholeText()
{
    QFETCH(QString, text);
    Generator generator;
    showAndWait(generator);
    generate(generator, text);
    QCOMPARE(generator.entry()->text(), text);

    // Read by both readers, but by zbar alone where ZXing-C++ reports no symbol of empty content.
    const QImage shown = shownPicture(generator);
    const Reading zbar = readWithZbar(shown);
    QVERIFY(zbar.found);
    QCOMPARE(QString::fromUtf8(zbar.bytes), text);
    const Reading zxing = readWithZxing(shown);
    if (!text.isEmpty() || zxingReportsEmptyContent()) {
        QVERIFY(zxing.found);
        QCOMPARE(QString::fromUtf8(zxing.bytes), text);
    }
    QCOMPARE(saveButtons(generator).size(), 1);
    QVERIFY(generator.report() == nullptr);
}

void WindowTest::enterGeneratesLikeTheButton()
{
    Generator generator;
    showAndWait(generator);
    generator.entry()->setFocus();
    QTest::keyClicks(generator.entry(), QStringLiteral("enter"));
    QTest::keyClick(generator.entry(), Qt::Key_Return);
    settle();
    QCOMPARE(QString::fromUtf8(readWithZxing(shownPicture(generator)).bytes), QStringLiteral("enter"));
    QCOMPARE(saveButtons(generator).size(), 1);
}

void WindowTest::eachGenerateAddsASaveButtonAtTheBottom()
{
    Generator generator;
    showAndWait(generator);
    QImage first;
    for (int press = 1; press <= 3; ++press) {
        generate(generator, QStringLiteral("https://example.com/"));
        if (first.isNull())
            first = picturePixels(generator);
        QCOMPARE(picturePixels(generator), first);
        QCOMPARE(saveButtons(generator).size(), press);
    }
}

void WindowTest::newTextReplacesThePicture()
{
    Generator generator;
    showAndWait(generator);
    generate(generator, QStringLiteral("pierwszy tekst"));
    generate(generator, QStringLiteral("drugi tekst, dłuższy niż pierwszy"));
    QCOMPARE(QString::fromUtf8(readWithZxing(shownPicture(generator)).bytes),
             QStringLiteral("drugi tekst, dłuższy niż pierwszy"));
    QCOMPARE(shownPicture(generator), picturePixels(generator));
    QCOMPARE(saveButtons(generator).size(), 2);
}

void WindowTest::refusedTextChangesNothing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("size");
    QTest::newRow("one byte past the limit") << QString(2954, QLatin1Char('x')) << "2954 bajty";
    QTest::newRow("past the entry's usual 32767 characters") << QString(40000, QLatin1Char('x')) << "40000 bajtów";
}

// A text no symbol holds leaves picture, buttons and size as they were, is reported, and the
// next text is generated as usual.
void WindowTest::refusedTextChangesNothing()
{
    QFETCH(QString, text);
    QFETCH(QString, size);
    Generator generator;
    showAndWait(generator);
    generate(generator, QStringLiteral("przed"));
    const QImage before = picturePixels(generator);
    const QSize windowSize = generator.window()->size();

    generate(generator, text);
    QCOMPARE(generator.entry()->text().size(), text.size());
    QCOMPARE(picturePixels(generator), before);
    QCOMPARE(shownPicture(generator), before);
    QCOMPARE(saveButtons(generator).size(), 1);
    QCOMPARE(generator.window()->size(), windowSize);
    QVERIFY(generator.report() != nullptr);
    QVERIFY(generator.report()->isVisible());
    QVERIFY2(generator.report()->text().contains(size), qPrintable(generator.report()->text()));

    // The next text is generated, and the warning, no longer true, goes.
    generate(generator, QStringLiteral("po"));
    QCOMPARE(QString::fromUtf8(readWithZxing(shownPicture(generator)).bytes), QStringLiteral("po"));
    QCOMPARE(saveButtons(generator).size(), 2);
    QVERIFY(!generator.report()->isVisible());
}

// The file is the picture on screen: same size and pixels, the same symbol.
void WindowTest::saveWritesThePictureShown()
{
    SavingWindow w;
    showAndWait(w.generator);
    generate(w.generator, QStringLiteral("https://example.com/zapis"));
    w.save(0);

    const GifReading gif = readGif(w.file());
    QVERIFY2(gif.error.isEmpty(), qPrintable(gif.error));
    QCOMPARE(gif.image, shownPicture(w.generator));
    QCOMPARE(QString::fromUtf8(readWithZxing(gif.image).bytes), QStringLiteral("https://example.com/zapis"));
    QCOMPARE(w.dir.entries(), QStringList{QStringLiteral("kodqr.gif")});
    QVERIFY(w.generator.report() == nullptr);
}

// Older buttons save the newest picture, and saving again rewrites the file.
void WindowTest::everySaveButtonSavesTheCurrentPicture()
{
    SavingWindow w;
    showAndWait(w.generator);
    generate(w.generator, QStringLiteral("A"));
    w.save(0);
    QCOMPARE(w.saved(), QByteArray("A"));

    generate(w.generator, QStringLiteral("B, drugi"));
    w.save(0);
    QCOMPARE(w.saved(), QByteArray("B, drugi"));
    QCOMPARE(readGif(w.file()).image, picturePixels(w.generator));

    generate(w.generator, QStringLiteral("C"));
    w.save(1);
    w.save(1);
    QCOMPARE(w.saved(), QByteArray("C"));
}

// A directory the user may not write to: the old file stays byte for byte, nothing is left
// beside it, the failure is reported with the file's full path, and once the right is back the
// same button saves and the warning goes.
void WindowTest::failedSaveKeepsTheOldFileAndTheWindow()
{
    SavingWindow w;
    showAndWait(w.generator);
    generate(w.generator, QStringLiteral("stary"));
    w.save(0);
    const QByteArray oldBytes = fileContents(w.file());
    QVERIFY(!oldBytes.isEmpty());
    generate(w.generator, QStringLiteral("nowy"));

    w.dir.withoutWriteRight([&] { w.save(1); });

    QCOMPARE(fileContents(w.file()), oldBytes);
    QCOMPARE(w.dir.entries(), QStringList{QStringLiteral("kodqr.gif")});
    QVERIFY(w.generator.report() != nullptr && w.generator.report()->isVisible());
    QVERIFY2(w.generator.report()->text().contains(QStringLiteral("„%1”").arg(w.file())),
             qPrintable(w.generator.report()->text()));
    QCOMPARE(QString::fromUtf8(readWithZxing(shownPicture(w.generator)).bytes), QStringLiteral("nowy"));

    w.save(1);
    QCOMPARE(w.saved(), QByteArray("nowy"));
    QVERIFY(!w.generator.report()->isVisible());
}

void WindowTest::warningShowsNamesAsTheyAre_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("tags") << QStringLiteral("a<b>bold<i>ital");
    QTest::newRow("entity") << QStringLiteral("x&lt;y");
}

// A folder whose name looks like markup is named in the warning letter for letter.
void WindowTest::warningShowsNamesAsTheyAre()
{
    QFETCH(QString, folder);
    ScratchDir dir;
    const QString inside = dir.filePath(folder);
    // A folder named kodqr.gif refuses the save, for any user.
    QVERIFY(QDir(dir.path()).mkpath(folder + QStringLiteral("/kodqr.gif")));
    InWorkingDir cwd(inside);
    Generator generator;
    showAndWait(generator);
    generate(generator, QStringLiteral("x"));
    QTest::mouseClick(saveButtons(generator)[0], Qt::LeftButton);

    QVERIFY(generator.report() != nullptr && generator.report()->isVisible());
    const auto *label = generator.report()->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(label);
    // What the label shows, as Qt reads it to a screen reader: rich text becomes its plain text.
    QAccessibleInterface *shown = QAccessible::queryAccessibleInterface(const_cast<QLabel *>(label));
    QVERIFY(shown);
    QCOMPARE(
        shown->text(QAccessible::Name),
        QStringLiteral("Nie udało się zapisać pliku „%1/kodqr.gif”: w tym miejscu jest folder o nazwie „kodqr.gif”.")
            .arg(inside));
}

// Presses enough to overflow any screen: the window stays within its screen, the top widgets and
// the picture in view, and Tab reaches every "Zapisz", newest first, each scrolled into view.
void WindowTest::neverTallerThanTheScreen()
{
    Generator generator;
    showActive(generator);
    QWidget *okno = generator.window();
    const int room = okno->screen()->availableGeometry().height();
    const int presses = room / 40;
    for (int i = 0; i < presses; ++i)
        generate(generator, QStringLiteral("naciśnięcie %1").arg(i));

    QVERIFY2(okno->frameGeometry().height() <= room, qPrintable(QString::number(okno->frameGeometry().height())));
    QVERIFY(okno->frameGeometry().top() >= okno->screen()->availableGeometry().top());
    const QRect saveArea = inWindow(generator.saveArea());
    QVERIFY(saveArea.bottom() < okno->height());
    QVERIFY(inWindow(generator.pictureLabel()).bottom() < saveArea.top());
    QVERIFY(generator.saveArea()->verticalScrollBar()->isVisible());
    QCOMPARE(shownPicture(generator), picturePixels(generator));

    const QList<QPushButton *> saves = saveButtons(generator);
    QCOMPARE(saves.size(), presses);
    generator.generateButton()->setFocus(Qt::TabFocusReason);
    for (int i = presses - 1; i >= 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), saves[i]);
        QVERIFY2(inView(generator.saveArea(), saves[i]), qPrintable(QStringLiteral("button %1 is out of view").arg(i)));
    }
    // And by the scroll bar: its ends show the newest and the oldest.
    QScrollBar *bar = generator.saveArea()->verticalScrollBar();
    bar->setValue(bar->minimum());
    QVERIFY(inView(generator.saveArea(), saves.last()));
    bar->setValue(bar->maximum());
    QVERIFY(inView(generator.saveArea(), saves.first()));
    // Back from the entry with Shift+Tab to the oldest, scrolled to from the other end.
    bar->setValue(bar->minimum());
    generator.entry()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(generator.entry(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), saves.first());
    QVERIFY(inView(generator.saveArea(), saves.first()));
}

// Where the window has no least size (as on Wayland), one made smaller than its picture by hand
// or by the window system's rounding squeezes the picture's label, and the window fits again.
void WindowTest::growsBackWhenShrunkPastThePicture()
{
    Generator generator;
    showActive(generator);
    generate(generator, QStringLiteral("https://example.pl/szukaj?q=źdźbło+trawy"));
    QWidget *okno = generator.window();
    QTRY_VERIFY(!okno->size().boundedTo(okno->sizeHint()).isEmpty());
    const QSize fitted = okno->size();
    okno->layout()->setSizeConstraint(QLayout::SetNoConstraint);
    okno->setMinimumSize(0, 0);
    const QSize shrunk = fitted / 2;
    okno->resize(shrunk);
    QCOMPARE(okno->size(), shrunk);
    QTRY_COMPARE(okno->size(), fitted);
    QCOMPARE(generator.pictureLabel()->size(), generator.pictureLabel()->sizeHint());
    QCOMPARE(shownPicture(generator), picturePixels(generator));
}

// Entry, "Generuj!", the "Zapisz" buttons from the top one down, and round to the entry again.
void WindowTest::tabGoesDownTheScreen()
{
    Generator generator;
    showActive(generator);
    for (const char *text : {"a", "b", "c"})
        generate(generator, QString::fromUtf8(text));
    const QList<QPushButton *> saves = saveButtons(generator);
    const QList<QWidget *> expected{generator.generateButton(), saves[2], saves[1], saves[0], generator.entry()};

    generator.entry()->setFocus(Qt::TabFocusReason);
    for (QWidget *next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void WindowTest::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
}

void WindowTest::enterPressesTheFocusedButton()
{
    QFETCH(int, key);
    SavingWindow w;
    showActive(w.generator);
    w.generator.entry()->setText(QStringLiteral("klawisz"));
    w.generator.generateButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.generator.generateButton(), Qt::Key(key));
    settle();
    QCOMPARE(QString::fromUtf8(readWithZxing(shownPicture(w.generator)).bytes), QStringLiteral("klawisz"));
    QCOMPARE(saveButtons(w.generator).size(), 1);

    QPushButton *zapisz = saveButtons(w.generator).first();
    zapisz->setFocus(Qt::TabFocusReason);
    QTest::keyClick(zapisz, Qt::Key(key));
    QCOMPARE(w.saved(), QByteArray("klawisz"));
    QCOMPARE(saveButtons(w.generator).size(), 1);
}

// Set on a screen of another scale and back: the same picture, whole and at one picture pixel per
// device pixel of the ratio the window then has, in a window grown to hold it; the picture itself,
// which Save writes, is the same pixels throughout. Qt 6.4's offscreen platform gives the window
// its new screen's ratio, Qt 6.8's keeps the first one: the move between scales itself is proven
// under X, in the two-monitor end-to-end test.
void WindowTest::movesToAScreenOfAnotherScale()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    QCOMPARE(screens.size(), 2);
    QVERIFY(screens[0]->devicePixelRatio() != screens[1]->devicePixelRatio());
    Generator generator;
    showAndWait(generator);
    QWidget *okno = generator.window();
    generate(generator, QString(2900, QLatin1Char('x')));
    const QImage pixels = picturePixels(generator);

    for (QScreen *screen : {screens[1], screens[0], screens[1]}) {
        okno->windowHandle()->setScreen(screen);
        settle();
        const qreal ratio = okno->devicePixelRatioF();
        QVERIFY2(qFuzzyCompare(ratio, screens[0]->devicePixelRatio()) ||
                     qFuzzyCompare(ratio, screens[1]->devicePixelRatio()),
                 qPrintable(QString::number(ratio)));
        const QPixmap shown = generator.pictureLabel()->pixmap();
        QCOMPARE(shown.devicePixelRatio(), ratio);
        QCOMPARE(generator.pictureLabel()->size(), roundedUp(shown.deviceIndependentSize()));
        QVERIFY(okno->height() >= okno->minimumSizeHint().height());
        QVERIFY(okno->width() >= generator.pictureLabel()->width() + 80);
        QCOMPARE(shownPicture(generator), pixels);
        QCOMPARE(picturePixels(generator), pixels);
    }
}

void WindowTest::showsEveryDevicePixelWhereverItStands_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("refused");
    const QList<std::pair<const char *, QString>> pictures{
        {"version 1", QStringLiteral("kod")},
        {"34-character link", QStringLiteral("https://example.org/kod?dla=ekranu")},
        {"version 40", QString(2900, QLatin1Char('x'))},
    };
    const QList<std::pair<const char *, QSize>> given{
        {"as asked", QSize(0, 0)},
        {"a pixel narrower", QSize(1, 0)},
        {"a pixel shorter", QSize(0, 1)},
        {"a pixel smaller each way", QSize(1, 1)},
    };
    for (const auto &[picture, text] : pictures) {
        for (const auto &[size, refused] : given)
            QTest::addRow("%s, %s", picture, size) << text << refused;
    }
}

// Wherever the label stands, at a fractional scale mostly between device pixels, the window shows
// every device pixel of the picture, none lost or doubled; also where the system gives the window
// a little less than it asked for, as a window manager does that rounds a fractional scale's
// device pixels down to its size increment.
void WindowTest::showsEveryDevicePixelWhereverItStands()
{
    QFETCH(QString, text);
    QFETCH(QSize, refused);
    Generator generator;
    showAndWait(generator);
    generate(generator, text);
    const QImage pixels = picturePixels(generator);
    QWidget *okno = generator.window();
    QLabel *label = generator.pictureLabel();
    // Past the widget, which keeps to its least size, as a window manager does.
    okno->windowHandle()->resize(okno->size() - refused);
    QTRY_COMPARE(label->size(), roundedUp(label->pixmap().deviceIndependentSize()));
    QVERIFY(okno->width() >= label->width() + 80);

    const QPoint laidOut = label->pos();
    for (int dy = 0; dy < 4; ++dy) {
        for (int dx = 0; dx < 4; ++dx) {
            label->move(laidOut + QPoint(dx, dy));
            const QImage shown = pictureInWindow(generator);
            QVERIFY2(shown == pixels, qPrintable(QStringLiteral("at %1,%2 the window shows %3x%4 of %5x%6")
                                                     .arg(label->x())
                                                     .arg(label->y())
                                                     .arg(shown.width())
                                                     .arg(shown.height())
                                                     .arg(pixels.width())
                                                     .arg(pixels.height())));
        }
    }
}

void WindowTest::keepsThePictureWholeOnAnyScreen_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("version 1") << QStringLiteral("mały ekran");
    QTest::newRow("version 40") << QString(2900, QLatin1Char('x'));
}

// The picture is never squeezed and the window stays within its screen. Where the screen cannot
// hold the least of the column, the picture with one "Zapisz", the whole column scrolls inside
// the dark window and the new picture is in view, whole; elsewhere nothing scrolls but the
// "Zapisz" buttons.
void WindowTest::keepsThePictureWholeOnAnyScreen()
{
    QFETCH(QString, text);
    Generator generator;
    showAndWait(generator);
    QWidget *okno = generator.window();
    generate(generator, text);
    settle();
    QLabel *label = generator.pictureLabel();
    QCOMPARE(label->size(), roundedUp(label->pixmap().deviceIndependentSize()));
    const QRect room = okno->screen()->availableGeometry();
    QVERIFY2(okno->frameGeometry().height() <= room.height(),
             qPrintable(QString::number(okno->frameGeometry().height())));

    QScrollArea *column = nullptr;
    for (QScrollArea *area : okno->findChildren<QScrollArea *>()) {
        if (area->widget() && area->widget()->isAncestorOf(generator.entry()))
            column = area;
    }
    QVERIFY(column);
    // From the column's top: the picture, 20 to the "Zapisz" button, which has 10 and the margin
    // of 40 below it.
    const int least = label->geometry().bottom() + 1 + 20 + saveButtons(generator).first()->height() + 10 + 40;
    if (least <= room.height()) {
        // Nothing to scroll: the column is the window's whole inside, no bar beside it.
        QVERIFY(!column->verticalScrollBar()->isVisible());
        QCOMPARE(column->widget()->geometry(), okno->rect());
        return;
    }
    QVERIFY(column->verticalScrollBar()->isVisible());
    QCOMPARE(column->widget()->height(), least);
    QTRY_VERIFY(inView(column, label));
    const QImage window = okno->grab().toImage();
    QVERIFY(lightness(window.pixel(5, 5)) < 60);
    QCOMPARE(pictureInWindow(generator), picturePixels(generator));
    QCOMPARE(QString::fromUtf8(readWithZxing(pictureInWindow(generator)).bytes), text);
}

// The entry is named by its label, and the picture says what it is and what it holds.
void WindowTest::tellsAScreenReaderWhatItShows()
{
    Generator generator;
    showAndWait(generator);
    QAccessibleInterface *entry = QAccessible::queryAccessibleInterface(generator.entry());
    QVERIFY(entry);
    QCOMPARE(entry->text(QAccessible::Name), QStringLiteral("Wklej link w pole poniżej:"));
    const auto labels = entry->relations(QAccessible::Label);
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first().first->object(), generator.window()->findChildren<QLabel *>().constFirst());

    QAccessibleInterface *picture = QAccessible::queryAccessibleInterface(generator.pictureLabel());
    QVERIFY(picture);
    QCOMPARE(picture->text(QAccessible::Name), QStringLiteral("Kod QR"));
    for (const QString &text : {QStringLiteral("https://example.com/żółw"), QStringLiteral("drugi")}) {
        generate(generator, text);
        QCOMPARE(picture->role(), QAccessible::Graphic);
        QVERIFY2(picture->text(QAccessible::Description).contains(text),
                 qPrintable(picture->text(QAccessible::Description)));
    }
}

enum Focus { EntryFocus, PictureFocus, ButtonFocus, ContextMenu };

void WindowTest::copiesThePictureAlone_data()
{
    QTest::addColumn<int>("focus");
    QTest::addColumn<bool>("selection");
    QTest::newRow("Ctrl+C in the entry, nothing selected") << int(EntryFocus) << false;
    QTest::newRow("Ctrl+C in the entry, text selected") << int(EntryFocus) << true;
    QTest::newRow("Ctrl+C on the picture") << int(PictureFocus) << false;
    QTest::newRow("Ctrl+C on Generuj!") << int(ButtonFocus) << false;
    QTest::newRow("the picture's menu") << int(ContextMenu) << false;
}

// Before a picture nothing is copied; then the clipboard gets the picture's pixels as an image
// and no text, unless the entry has text selected, which Ctrl+C copies as always.
void WindowTest::copiesThePictureAlone()
{
    QFETCH(int, focus);
    QFETCH(bool, selection);
    Generator generator;
    showActive(generator);
    QClipboard *clipboard = QApplication::clipboard();
    const QList<QAction *> menu = generator.pictureLabel()->actions();
    QCOMPARE(generator.pictureLabel()->contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(menu.size(), 1);
    QCOMPARE(menu.first()->text(), QStringLiteral("Kopiuj obraz"));

    const auto copy = [&] {
        QWidget *target = focus == EntryFocus     ? static_cast<QWidget *>(generator.entry())
                          : focus == PictureFocus ? static_cast<QWidget *>(generator.pictureLabel())
                                                  : static_cast<QWidget *>(generator.generateButton());
        target->setFocus(Qt::MouseFocusReason);
        if (focus == ContextMenu)
            menu.first()->trigger();
        else
            QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
    };
    clipboard->setText(QStringLiteral("przed"));
    QVERIFY(!menu.first()->isEnabled());
    copy();
    QCOMPARE(clipboard->text(), QStringLiteral("przed"));

    generate(generator, QStringLiteral("https://example.com/kopia"));
    clipboard->setText(QStringLiteral("przed"));
    QVERIFY(menu.first()->isEnabled());
    if (selection)
        generator.entry()->setSelection(8, 7);
    copy();
    const QMimeData *data = clipboard->mimeData();
    QVERIFY(data);
    if (selection) {
        QCOMPARE(clipboard->text(), QStringLiteral("example"));
        return;
    }
    QVERIFY(data->hasImage());
    QVERIFY2(!data->hasText() && !data->formats().contains(QStringLiteral("text/plain")),
             qPrintable(data->formats().join(u' ')));
    QCOMPARE(plainPixels(qvariant_cast<QImage>(data->imageData())), picturePixels(generator));
}

// A drag from the picture carries its pixels as an image and nothing else, and writes no file.
void WindowTest::dragCarriesThePicture()
{
    SavingWindow w;
    showActive(w.generator);
    generate(w.generator, QStringLiteral("przeciągnij"));
    QLabel *label = w.generator.pictureLabel();

    QStringList formats;
    QImage image;
    // The drag runs an event loop of its own until it is dropped; look at it there and end it.
    QTimer::singleShot(0, label, [&] {
        if (const QDrag *drag = label->findChild<QDrag *>()) {
            formats = drag->mimeData()->formats();
            image = qvariant_cast<QImage>(drag->mimeData()->imageData());
        }
        QDrag::cancel();
    });
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseMove(label, QPoint(20 + 2 * QApplication::startDragDistance(), 20));
    settle();
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(20 + 2 * QApplication::startDragDistance(), 20));

    QCOMPARE(formats, QStringList{QStringLiteral("application/x-qt-image")});
    QCOMPARE(plainPixels(image), picturePixels(w.generator));
    QVERIFY(w.dir.entries().isEmpty());
}

QTEST_MAIN(WindowTest)
#include "test_window.moc"
