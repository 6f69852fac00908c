#include "decoders.h"

#include <QColorSpace>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include <gif_lib.h>

#include <memory>

QImage plainPixels(const QImage &image)
{
    QImage plain = image.convertToFormat(QImage::Format_RGB32);
    plain.setDevicePixelRatio(1);
    plain.setColorSpace(QColorSpace());
    return plain;
}

namespace {

// ZXing-C++ 2 renamed DecodeHints, keeping the old name as a deprecated alias.
#if __has_include(<ZXing/ReaderOptions.h>)
using ReaderOptions = ZXing::ReaderOptions;
#else
using ReaderOptions = ZXing::DecodeHints;
#endif

ZXing::Result zxingResult(const QImage &picture)
{
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(grey.bytesPerLine()));
    ReaderOptions options;
    options.setFormats(ZXing::BarcodeFormat::QRCode);
    return ZXing::ReadBarcode(view, options);
}

// `picture` as a PNG file in `dir`, for READER, a program of its own; empty, failing the calling
// test, when it cannot be written.
QString pictureFile(const QTemporaryDir &dir, const QImage &picture, const char *reader)
{
    const QString file = dir.filePath(QStringLiteral("symbol.png"));
    if (picture.save(file))
        return file;
    QTest::qFail(qPrintable(QStringLiteral("cannot write the picture for ") + QLatin1String(reader)), __FILE__,
                 __LINE__);
    return {};
}

struct ZbarRun {
    bool found;
    QByteArray output;
};

// zbarimg, quiet and raw with `options`, on `picture`: whether it found a symbol and what it
// wrote; nothing, failing the calling test, when it could not run.
std::optional<ZbarRun> runZbar(const QImage &picture, const QStringList &options)
{
    QTemporaryDir dir;
    const QString file = pictureFile(dir, picture, "zbarimg");
    if (file.isEmpty())
        return std::nullopt;
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"),
               QStringList{QStringLiteral("--quiet"), QStringLiteral("--raw")} + options + QStringList{file});
    // zbarimg ends with 0 when it found a symbol, 4 when it found none.
    constexpr int kNoSymbol = 4;
    if (!zbar.waitForFinished(60000) || zbar.exitStatus() != QProcess::NormalExit ||
        (zbar.exitCode() != 0 && zbar.exitCode() != kNoSymbol)) {
        QTest::qFail(
            qPrintable(QStringLiteral("zbarimg did not run: ") + QString::fromLocal8Bit(zbar.readAllStandardError())),
            __FILE__, __LINE__);
        return std::nullopt;
    }
    return ZbarRun{zbar.exitCode() == 0, zbar.readAllStandardOutput()};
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
        reading.text = QByteArray::fromStdString(result.text());
        reading.ecLevel = QString::fromStdString(result.ecLevel());
        reading.eci = result.hasECI();
    }
    return reading;
}

bool zxingReportsEmptyContent()
{
#if __has_include(<ZXing/ReaderOptions.h>)
    return false;
#else
    return true;
#endif
}

Reading readWithZbar(const QImage &picture)
{
    const std::optional<ZbarRun> run = runZbar(picture, {QStringLiteral("-Sbinary")});
    if (!run)
        return {};
    Reading reading;
    reading.found = run->found;
    reading.bytes = run->output;
    return reading;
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

QString measuredLevel(const QImage &picture)
{
    const int module = measuredModule(picture);
    if (module == 0)
        return {};
    // The 15 bits run down column 8 (rows 0-5, 7, 8) and on leftwards along row 8 (columns 7,
    // 5-0), each dark module a 1, counted from the symbol's corner inside its 4-module quiet zone.
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    const auto dark = [&](int x, int y) {
        const int px = (4 + x) * module + module / 2;
        const int py = (4 + y) * module + module / 2;
        return px < grey.width() && py < grey.height() && grey.constScanLine(py)[px] < 128;
    };
    int read = 0;
    for (int i = 0; i < 15; ++i) {
        const int x = i <= 7 ? 8 : (i == 8 ? 7 : 14 - i);
        const int y = i <= 5 ? i : (i <= 7 ? i + 1 : 8);
        read |= int(dark(x, y)) << i;
    }
    // The 5 data bits (level, mask) with their BCH(15,5) check, masked by 0x5412; the level's
    // two bits are 01 for L, 00 for M, 11 for Q and 10 for H.
    for (int data = 0; data < 32; ++data) {
        int check = data << 10;
        for (int bit = 14; bit >= 10; --bit) {
            if (check & (1 << bit))
                check ^= 0x537 << (bit - 10);
        }
        if (((data << 10 | check) ^ 0x5412) == read)
            return QString(QLatin1Char("MLHQ"[data >> 3]));
    }
    return {};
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

std::optional<QByteArray> readWithZbarText(const QImage &picture)
{
    // In text mode zbarimg ends each symbol with a newline.
    std::optional<ZbarRun> run = runZbar(picture, {});
    if (!run || !run->found || !run->output.endsWith('\n'))
        return std::nullopt;
    run->output.chop(1);
    return run->output;
}

namespace {

// node with the npm decoders, started once for the whole test program: starting it and loading
// them for each picture took most of the test's time.
class NpmServer {
public:
    ~NpmServer() { end(); }

    // The running server, started when there is none; nullptr, with what went wrong in `error`,
    // when it could not be started.
    QProcess *running(QByteArray &error)
    {
        if (!node_) {
            node_ = std::make_unique<QProcess>();
            node_->start(QStringLiteral(KODQR_NPM_READER), {QStringLiteral("--serve")});
            if (!node_->waitForStarted()) {
                error = node_->errorString().toLocal8Bit() + '\n';
                error += end();
                return nullptr;
            }
            // Ended while QProcess still has the application's event dispatcher; the destructor
            // covers a program without an application object.
            static const bool registered = (qAddPostRoutine([] { npmServer().end(); }), true);
            Q_UNUSED(registered);
        }
        return node_.get();
    }

    // Ends and reaps the server, which stops when its stdin does; what it wrote to stderr and
    // was not read yet, whole once it has gone.
    QByteArray end()
    {
        if (!node_)
            return {};
        node_->closeWriteChannel();
        if (node_->state() != QProcess::NotRunning && !node_->waitForFinished(30000)) {
            node_->kill();
            node_->waitForFinished();
        }
        const QByteArray stderrLeft = node_->readAllStandardError();
        node_.reset();
        return stderrLeft;
    }

    static NpmServer &npmServer()
    {
        static NpmServer server;
        return server;
    }

private:
    std::unique_ptr<QProcess> node_;
};

int remaining(const QDeadlineTimer &deadline) { return static_cast<int>(deadline.remainingTime()); }

} // namespace

NpmReadings readWithNpm(const QImage &picture)
{
    NpmReadings readings;
    // Once they could not run, the next symbols fail at once rather than wait for npm again.
    static QByteArray unavailable;
    if (!unavailable.isEmpty()) {
        QTest::qFail(unavailable.constData(), __FILE__, __LINE__);
        return readings;
    }
    QTemporaryDir dir;
    const QString file = pictureFile(dir, picture, "the npm decoders");
    if (file.isEmpty())
        return readings;
    NpmServer &server = NpmServer::npmServer();
    QByteArray error;
    QProcess *node = server.running(error);
    // The first answer waits for the decoders' install, or for npm's registry for a while before failing.
    const QDeadlineTimer deadline(600000);
    bool answered = false;
    if (node && node->state() == QProcess::Running) {
        node->write(QFile::encodeName(file) + '\n');
        answered = node->waitForBytesWritten(remaining(deadline));
        while (answered && !node->canReadLine())
            answered = node->waitForReadyRead(remaining(deadline));
        // A server that died right after its last answer has written it whole.
        answered = answered || node->canReadLine();
    }
    if (!answered) {
        unavailable = "the npm decoders did not run: " + (node ? server.end() : error);
        QTest::qFail(unavailable.constData(), __FILE__, __LINE__);
        return readings;
    }
    const QByteArray line = node->readLine();
    QJsonParseError parsed;
    const QJsonObject found = QJsonDocument::fromJson(line, &parsed).object();
    // Anything else than the answer for this file leaves the next answers in doubt: a new server reads them.
    if (parsed.error != QJsonParseError::NoError || found.value(QLatin1String("file")).toString() != file) {
        const QByteArray garbage = "the npm decoders gave no reading: " + line.trimmed() + "\n" + server.end();
        QTest::qFail(garbage.constData(), __FILE__, __LINE__);
        return readings;
    }
    // A good reading's stderr is dropped, as it was when node ended after each picture.
    node->readAllStandardError();
    const auto bytes = [&found](const char *decoder) -> std::optional<QByteArray> {
        const QJsonValue hex = found.value(QLatin1String(decoder));
        if (!hex.isString())
            return std::nullopt;
        return QByteArray::fromHex(hex.toString().toLatin1());
    };
    readings.jsqr = bytes("jsqr");
    readings.jsqrText = bytes("jsqrText");
    readings.zxing = bytes("zxing");
    readings.zxingText = bytes("zxingText");
    readings.nuintun = bytes("nuintun");
    readings.qrcodeReader = bytes("qrcodeReader");
    return readings;
}
