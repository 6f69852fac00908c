#include "decoders.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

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
