#include "decoders.h"
#include "encoder/qr_encoder.h"
#include "scratch.h"
#include "writer/picture_writer.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <stdexcept>

namespace {

// A picture of `colours` distinct colours, each in a band of its own.
QImage bands(int colours, int width = 300, int height = 20)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int x = 0; x < width; ++x) {
        const int i = x * colours / width;
        const QRgb c = qRgb(i & 0xff, (i >> 8) * 40, 255 - (i & 0xff));
        for (int y = 0; y < height; ++y)
            image.setPixel(x, y, c);
    }
    return image;
}

} // namespace

class WriterTest : public QObject {
    Q_OBJECT

private slots:
    void readsBackPixelForPixel_data();
    void readsBackPixelForPixel();
    void replacesAnOldFile();
    void refusesWhatItCannotWrite_data();
    void refusesWhatItCannotWrite();
    void failedWriteLeavesTheOldFile_data();
    void failedWriteLeavesTheOldFile();
};

void WriterTest::readsBackPixelForPixel_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("palette");
    QTest::addColumn<QString>("name");

    QTest::newRow("QR Code, version 1") << qr_picture(QStringLiteral("kodqr")) << 2 << "kodqr.gif";
    QTest::newRow("QR Code, version 40") << qr_picture(QString(2953, QLatin1Char('x'))) << 2 << "kodqr.gif";
    QImage white(7, 5, QImage::Format_RGB32);
    white.fill(Qt::white);
    QTest::newRow("one colour") << white << 2 << "kodqr.gif";
    QTest::newRow("three colours") << bands(3) << 4 << "kodqr.gif";
    QTest::newRow("256 colours") << bands(256) << 256 << "kodqr.gif";
    QImage dot(1, 1, QImage::Format_RGB32);
    dot.fill(qRgb(10, 20, 30));
    QTest::newRow("one pixel") << dot << 2 << "kodqr.gif";
    QTest::newRow("upper-case extension") << bands(2) << 2 << "KODQR.GIF";
}

// giflib and ImageMagick both read back exactly the pixels, from one image with a colour table
// of the picture's colours padded to a power of two, and no transparency.
void WriterTest::readsBackPixelForPixel()
{
    QFETCH(QImage, image);
    QFETCH(int, palette);
    QFETCH(QString, name);
    ScratchDir dir;
    const QString file = dir.filePath(name);

    save_picture(image, file);

    const GifReading gif = readGif(file);
    QVERIFY2(gif.error.isEmpty(), qPrintable(gif.error));
    QCOMPARE(gif.images, 1);
    QCOMPARE(gif.paletteSize, palette);
    QVERIFY(!gif.transparent);
    QCOMPARE(gif.image, plainPixels(image));
    QVERIFY(fileContents(file).startsWith("GIF8"));
    QCOMPARE(dir.entries(), QStringList{name});

    QProcess convert;
    convert.start(QStringLiteral("convert"), {file, dir.filePath(QStringLiteral("again.png"))});
    QVERIFY(convert.waitForFinished(60000));
    QVERIFY2(convert.exitCode() == 0, convert.readAllStandardError().constData());
    QCOMPARE(plainPixels(QImage(dir.filePath(QStringLiteral("again.png")))), plainPixels(image));
}

void WriterTest::replacesAnOldFile()
{
    ScratchDir dir;
    const QString file = dir.filePath(QStringLiteral("kodqr.gif"));
    save_picture(qr_picture(QStringLiteral("pierwszy")), file);
    const QByteArray first = fileContents(file);
    save_picture(qr_picture(QStringLiteral("drugi")), file);
    QVERIFY(fileContents(file) != first);
    QCOMPARE(readWithZxing(readGif(file).image).bytes, QByteArray("drugi"));
    QCOMPARE(dir.entries(), QStringList{QStringLiteral("kodqr.gif")});
}

void WriterTest::refusesWhatItCannotWrite_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");

    const QImage symbol = qr_picture(QStringLiteral("kodqr"));
    QTest::newRow("PNG") << symbol << "kodqr.png" << "nieznany format „.png”";
    QTest::newRow("no extension") << symbol << "kodqr" << "nieznany format „.”";
    QTest::newRow("GIF inside the name only") << symbol << "kodqr.gif.bak" << "nieznany format „.bak”";
    QTest::newRow("257 colours") << bands(257) << "kodqr.gif" << "więcej niż 256 kolorów";
    QTest::newRow("empty image") << QImage() << "kodqr.gif" << "obrazek jest pusty";
}

// Refused before anything is written: an old file of the name stays as it was.
void WriterTest::refusesWhatItCannotWrite()
{
    QFETCH(QImage, image);
    QFETCH(QString, name);
    QFETCH(QString, message);
    ScratchDir dir;
    const QString file = dir.filePath(name);
    {
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old contents");
    }

    try {
        save_picture(image, file);
        QFAIL("the picture was written");
    } catch (const std::invalid_argument &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
    } catch (const std::length_error &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
    }
    QCOMPARE(fileContents(file), QByteArray("old contents"));
    QCOMPARE(dir.entries(), QStringList{name});
}

void WriterTest::failedWriteLeavesTheOldFile_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("directory without write right") << false;
    QTest::newRow("full disk") << true;
}

// A write that fails leaves the old file byte for byte and nothing beside it, says which file
// and why, and the same write succeeds once the cause is gone.
void WriterTest::failedWriteLeavesTheOldFile()
{
    QFETCH(bool, full);
    ScratchDir dir(256 * 1024);
    const QString file = dir.filePath(QStringLiteral("kodqr.gif"));
    save_picture(qr_picture(QStringLiteral("stary")), file);
    const QByteArray old = fileContents(file);
    const QImage fresh = qr_picture(QString(2000, QLatin1Char('n')));

    QString message;
    const auto attempt = [&] {
        try {
            save_picture(fresh, file);
            message = QStringLiteral("written");
        } catch (const std::runtime_error &e) {
            message = QString::fromUtf8(e.what());
        }
    };
    if (full)
        dir.whenFull(attempt);
    else
        dir.withoutWriteRight(attempt);

    QVERIFY2(message.contains(QStringLiteral("kodqr.gif")), qPrintable(message));
    QCOMPARE(fileContents(file), old);
    QCOMPARE(dir.entries(), QStringList{QStringLiteral("kodqr.gif")});

    save_picture(fresh, file);
    QCOMPARE(readGif(file).image, plainPixels(fresh));
}

QTEST_GUILESS_MAIN(WriterTest)
#include "test_writer.moc"
