#include "decoders.h"
#include "scratch.h"
#include "window/generator.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QStyle>
#include <QTest>

#include <algorithm>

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
void settle()
{
    QCoreApplication::processEvents();
}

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
int lightness(QRgb c)
{
    return (299 * qRed(c) + 587 * qGreen(c) + 114 * qBlue(c)) / 1000;
}

QImage picturePixels(const Generator &generator)
{
    return plainPixels(generator.picture().toImage());
}

// What the label shows where the picture lies, pixel for pixel at device resolution. A label
// is a whole number of logical pixels, so on a scaled display it may be one device pixel wider.
QImage shownPicture(Generator &generator)
{
    const QImage shown = plainPixels(generator.pictureLabel()->grab().toImage());
    const QSize picture = generator.picture().isNull() ? shown.size() : generator.picture().size();
    return shown.copy(QRect(QPoint(0, 0), picture));
}

bool centred(const QWidget *w)
{
    const int left = w->x(), right = w->parentWidget()->width() - (w->x() + w->width());
    return std::abs(left - right) <= 1;
}

void showAndWait(Generator &generator)
{
    generator.show();
    QVERIFY(QTest::qWaitForWindowExposed(generator.window()));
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
};

void WindowTest::startsWithFourWidgetsAndNoSave()
{
    Generator generator;
    QCOMPARE(generator.window()->windowTitle(), QStringLiteral("Dozedevor EVEriv"));
    QCOMPARE(generator.window()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size(), 4);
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
        for (QWidget *w : {static_cast<QWidget *>(label), static_cast<QWidget *>(generator.entry()),
                           static_cast<QWidget *>(generator.generateButton()),
                           static_cast<QWidget *>(generator.pictureLabel())})
            QVERIFY2(centred(w), w->metaObject()->className());
    };
    checkTop();
    QCOMPARE(okno->height(), generator.pictureLabel()->geometry().bottom() + 1 + 10 + 40);

    for (const char *text : {"pierwszy", "drugi", "trzeci"})
        generate(generator, QString::fromUtf8(text));
    checkTop();
    // The picture at its own size, one picture pixel per device pixel.
    const QPixmap &shown = generator.pictureLabel()->pixmap();
    QCOMPARE(shown.deviceIndependentSize().toSize(), generator.pictureLabel()->size());
    QCOMPARE(shown.devicePixelRatio(), okno->devicePixelRatioF());
    QCOMPARE(shownPicture(generator), picturePixels(generator));

    // "Zapisz" buttons from the bottom up, 20 apart, the top one 20 below the picture.
    const QList<QPushButton *> saves = saveButtons(generator);
    QCOMPARE(saves.size(), 3);
    QCOMPARE(saves[0]->geometry().bottom() + 1, okno->height() - 40 - 10);
    for (int i = 1; i < saves.size(); ++i)
        QCOMPARE(saves[i]->geometry().bottom() + 1, saves[i - 1]->y() - 20);
    QCOMPARE(saves.last()->y(), generator.pictureLabel()->geometry().bottom() + 1 + 20);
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
}

// The picture shown holds the entry's whole text, unchanged, and one "Zapisz" comes with it.
void WindowTest::showsTheSymbolOfTheWholeText()
{
    QFETCH(QString, text);
    Generator generator;
    showAndWait(generator);
    generate(generator, text);
    QCOMPARE(generator.entry()->text(), text);

    const Reading reading = readWithZxing(shownPicture(generator));
    QVERIFY(reading.found);
    QCOMPARE(QString::fromUtf8(reading.bytes), text);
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

QTEST_MAIN(WindowTest)
#include "test_window.moc"
