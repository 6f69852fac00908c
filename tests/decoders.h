#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

// The pixels of `image` alone, as Format_RGB32 without a display scale or colour space, so that
// pictures from different sources compare by their pixels.
QImage plainPixels(const QImage &image);

// What an independent reader finds in a picture of a QR Code symbol.
struct Reading {
    bool found = false;
    QByteArray bytes; // the content exactly as stored, without any character set applied
    QByteArray text;  // the content as the reader shows it by default, in UTF-8 (ZXing-C++ only)
    QString ecLevel;  // "L", "M", "Q" or "H"
    bool eci = false; // whether the symbol names a character set
};

// Reads the one QR Code in `picture` with ZXing-C++.
Reading readWithZxing(const QImage &picture);

// Whether this ZXing-C++ reports a symbol whose content is empty: 1.x does, with 0 bytes; 2.x
// (2.3 at least) reports no symbol at all.
bool zxingReportsEmptyContent();

// Reads the QR Code in `picture` with zbarimg, as raw bytes; only `found` and `bytes` are filled.
// Fails the calling test when zbarimg cannot be run.
Reading readWithZbar(const QImage &picture);

// Module side in pixels, measured on the top-left finder pattern of a symbol drawn with its
// quiet zone: its first row holds a black run of 7 modules. 0 when there is none.
int measuredModule(const QImage &picture);

// Symbol version measured from the picture's side and module, in [1, 40]; 0 when it does not fit.
int measuredVersion(const QImage &picture);

// Error-correction level read from the format information beside the top-left finder pattern:
// "L", "M", "Q" or "H"; empty when the module cannot be measured or the bits are no valid format.
QString measuredLevel(const QImage &picture);

// What giflib reads back from a GIF file.
struct GifReading {
    QString error;            // empty when the file was read
    QImage image;             // the first image, Format_RGB32
    int images = 0;           // images in the file
    int paletteSize = 0;      // entries of the global colour table
    bool transparent = false; // whether any graphics control block names a transparent colour
};

// Reads the GIF file at `path` with giflib.
GifReading readGif(const QString &path);

// Reads the QR Code in `picture` with zbarimg in its default text mode, which guesses the
// character set of byte data as zbarcam and the scanner apps built on zbar do: the text in
// UTF-8, or nothing when zbarimg finds no symbol. Fails the calling test when zbarimg cannot be run.
std::optional<QByteArray> readWithZbarText(const QImage &picture);

// What the npm decoders find in a picture: the content's bytes or a text in UTF-8, or nothing
// where one finds no symbol (or, qrcode-reader, no UTF-8 in it).
struct NpmReadings {
    std::optional<QByteArray> jsqr;         // jsQR's bytes, whatever their character set
    std::optional<QByteArray> jsqrText;     // jsQR's text
    std::optional<QByteArray> zxing;        // @zxing/library told that data without ECI is UTF-8: its text
    std::optional<QByteArray> zxingText;    // @zxing/library left to guess the character set: its text
    std::optional<QByteArray> nuintun;      // @nuintun/qrcode's text: data without ECI read as ISO 8859-1
    std::optional<QByteArray> qrcodeReader; // qrcode-reader's text: any data read as UTF-8
};

// Reads the QR Code in `picture` with jsQR, @zxing/library, @nuintun/qrcode and qrcode-reader
// under Debian's node, installing them from npm into the cache on first use; fails the calling
// test when they cannot be run. One node reads every picture of the program and is ended with the
// application object.
NpmReadings readWithNpm(const QImage &picture);
