#include "writer/picture_writer.h"

#include "writer/replace_file.h"

#include <QFileInfo>

#include <gif_lib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kMaxColours = 256;
constexpr int kMaxSide = 65535;

// A picture as palette indices with its colours in order of first appearance.
struct IndexedPicture {
    std::vector<GifPixelType> pixels;
    std::vector<QRgb> colours;
};

// Index of `c` in `colours`, added when new.
[[gnu::noinline]] GifPixelType colourIndex(std::vector<QRgb> &colours, QRgb c, const QString &path)
{
    auto found = std::find(colours.begin(), colours.end(), c);
    if (found == colours.end()) {
        if (colours.size() == kMaxColours)
            throw std::length_error("Obrazka nie można zapisać jako GIF " + quoted_path(path) +
                                    ": ma więcej niż 256 kolorów.");
        found = colours.insert(colours.end(), c);
    }
    return static_cast<GifPixelType>(found - colours.begin());
}

IndexedPicture toIndexed(const QImage &image, const QString &path)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const int width = rgb.width(), height = rgb.height();
    IndexedPicture out;
    out.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    // Pictures are runs of one colour, mostly alternating between two: a pixel is looked up
    // only when it is neither the colour before it nor the one before that.
    QRgb last = reinterpret_cast<const QRgb *>(rgb.constScanLine(0))[0], other = last;
    GifPixelType lastIndex = colourIndex(out.colours, last, path), otherIndex = lastIndex;
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        GifPixelType *indices = out.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) {
            const QRgb c = row[x];
            if (c != last) {
                std::swap(last, other);
                std::swap(lastIndex, otherIndex);
                if (c != last) [[unlikely]] {
                    lastIndex = colourIndex(out.colours, c, path);
                    last = c;
                }
            }
            indices[x] = lastIndex;
        }
    }
    return out;
}

int appendToBuffer(GifFileType *gif, const GifByteType *data, int size)
{
    static_cast<QByteArray *>(gif->UserData)->append(reinterpret_cast<const char *>(data), size);
    return size;
}

struct ColourMapDeleter {
    void operator()(ColorMapObject *m) const { GifFreeMapObject(m); }
};

// giflib's own words, in English, are nested; the message says in Polish which of its errors.
[[noreturn]] void gifFailure(const QString &path, int error)
{
    try {
        throw std::runtime_error(GifErrorString(error) ? GifErrorString(error) : "unknown giflib error");
    } catch (...) {
        std::throw_with_nested(std::runtime_error("Nie udało się zakodować pliku GIF " + quoted_path(path) +
                                                  ": błąd biblioteki giflib nr " + std::to_string(error) + "."));
    }
}

QByteArray encodeGif(const QImage &image, const QString &path)
{
    // Palette: the picture's own colours, padded to the power of two that GIF requires.
    const IndexedPicture picture = toIndexed(image, path);
    const int bits = GifBitSize(static_cast<int>(picture.colours.size()));
    std::unique_ptr<ColorMapObject, ColourMapDeleter> map(GifMakeMapObject(1 << bits, nullptr));
    if (!map)
        throw std::bad_alloc();
    for (size_t i = 0; i < picture.colours.size(); ++i) {
        const QRgb c = picture.colours[i];
        map->Colors[i] = {static_cast<GifByteType>(qRed(c)), static_cast<GifByteType>(qGreen(c)),
                          static_cast<GifByteType>(qBlue(c))};
    }

    // Stream: screen, one image of the whole picture, then the trailer when the file is closed.
    QByteArray bytes;
    int error = 0;
    GifFileType *gif = EGifOpen(&bytes, appendToBuffer, &error);
    if (!gif)
        gifFailure(path, error);
    const int width = image.width(), height = image.height();
    bool ok = EGifPutScreenDesc(gif, width, height, bits, 0, map.get()) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < height; ++y) {
        auto *row = const_cast<GifPixelType *>(picture.pixels.data() + static_cast<size_t>(y) * width);
        ok = EGifPutLine(gif, row, width) == GIF_OK;
    }
    if (!ok)
        error = gif->Error;
    // Closing frees the encoder on every path, also when it reports a failure.
    int closeError = 0;
    if (EGifCloseFile(gif, &closeError) != GIF_OK && ok) {
        ok = false;
        error = closeError;
    }
    if (!ok)
        gifFailure(path, error);
    return bytes;
}

} // namespace

void save_picture(const QImage &image, const QString &path)
{
    // Format from the name.
    const QString extension = QFileInfo(path).suffix();
    if (extension.compare(QLatin1String("gif"), Qt::CaseInsensitive) != 0) {
        throw std::invalid_argument("Nie można zapisać pliku " + quoted_path(path) + ": nieznany format „." +
                                    extension.toStdString() + "” (znany jest tylko .gif).");
    }
    if (image.isNull())
        throw std::invalid_argument("Nie można zapisać pliku " + quoted_path(path) + ": obrazek jest pusty.");
    if (image.width() > kMaxSide || image.height() > kMaxSide) {
        throw std::length_error("Obrazka nie można zapisać jako GIF " + quoted_path(path) +
                                ": bok większy niż 65535 pikseli.");
    }

    const QByteArray bytes = encodeGif(image, path);

    replace_file(path, bytes);
}
