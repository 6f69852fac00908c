#include "decoders.h"

#include <QColorSpace>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include <gif_lib.h>

QImage plainPixels(const QImage &image)
{
    QImage plain = image.convertToFormat(QImage::Format_RGB32);
    plain.setDevicePixelRatio(1);
    plain.setColorSpace(QColorSpace());
    return plain;
}

namespace {

ZXing::Result zxingResult(const QImage &picture)
{
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    return ZXing::ReadBarcode(view, hints);
}

} // namespace

Reading readWithZxing(const QImage &picture)
{
    ZXing::Result result = zxingResult(picture);
    // ZXing-C++ 1.4 misses version-40 symbols drawn with 2-pixel modules at their own size (zbar
    // reads them); a camera sees a screen larger than that, so look again at twice the size.
    if (!result.isValid() && measuredModule(picture) == 2)
        result = zxingResult(picture.scaled(picture.size() * 2));
    Reading reading;
    reading.found = result.isValid();
    if (reading.found) {
        const ZXing::ByteArray &bytes = result.bytes();
        reading.bytes = QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        reading.ecLevel = QString::fromStdString(result.ecLevel());
        reading.eci = result.hasECI();
    }
    return reading;
}

QByteArray readWithZbar(const QImage &picture)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("symbol.png"));
    if (!picture.save(file)) {
        QTest::qFail("cannot write the picture for zbarimg", __FILE__, __LINE__);
        return {};
    }
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"),
                                           QStringLiteral("-Sbinary"), file});
    if (!zbar.waitForFinished(60000) || zbar.exitStatus() != QProcess::NormalExit) {
        QTest::qFail("zbarimg did not run", __FILE__, __LINE__);
        return {};
    }
    return zbar.readAllStandardOutput();
}

int measuredModule(const QImage &picture)
{
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *row = grey.constScanLine(y);
        int x = 0;
        while (x < grey.width() && row[x] >= 128)
            ++x;
        if (x == grey.width())
            continue;
        int run = 0;
        while (x + run < grey.width() && row[x + run] < 128)
            ++run;
        return run % 7 == 0 ? run / 7 : 0;
    }
    return 0;
}

int measuredVersion(const QImage &picture)
{
    const int module = measuredModule(picture);
    if (module == 0 || picture.width() % module != 0)
        return 0;
    const int modules = picture.width() / module - 8;
    if (modules < 21 || (modules - 17) % 4 != 0)
        return 0;
    return (modules - 17) / 4;
}

GifReading readGif(const QString &path)
{
    GifReading reading;
    int error = 0;
    GifFileType *gif = DGifOpenFileName(QFile::encodeName(path).constData(), &error);
    if (!gif) {
        reading.error = QString::fromUtf8(GifErrorString(error));
        return reading;
    }
    if (DGifSlurp(gif) != GIF_OK) {
        reading.error = QString::fromUtf8(GifErrorString(gif->Error));
    } else if (gif->ImageCount < 1 || !gif->SColorMap) {
        reading.error = QStringLiteral("no image or no global colour table");
    } else {
        reading.images = gif->ImageCount;
        reading.paletteSize = gif->SColorMap->ColorCount;
        for (int i = 0; i < gif->ImageCount; ++i) {
            GraphicsControlBlock control;
            if (DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK && control.TransparentColor != NO_TRANSPARENT_COLOR)
                reading.transparent = true;
        }
        const SavedImage &first = gif->SavedImages[0];
        const ColorMapObject *map = first.ImageDesc.ColorMap ? first.ImageDesc.ColorMap : gif->SColorMap;
        QImage image(gif->SWidth, gif->SHeight, QImage::Format_RGB32);
        image.fill(Qt::magenta);
        for (int y = 0; y < first.ImageDesc.Height; ++y) {
            for (int x = 0; x < first.ImageDesc.Width; ++x) {
                const GifColorType c = map->Colors[first.RasterBits[y * first.ImageDesc.Width + x]];
                image.setPixel(first.ImageDesc.Left + x, first.ImageDesc.Top + y, qRgb(c.Red, c.Green, c.Blue));
            }
        }
        reading.image = image;
    }
    DGifCloseFile(gif, &error);
    return reading;
}
