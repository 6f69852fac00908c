'use strict';
// Reads the QR Code in each PNG file named on the command line with the QR Code readers from npm,
// and prints one line of JSON a file: what each found, as the hex of its bytes (of its text in
// UTF-8 for a text), or null where it found no symbol.
// With --serve alone it reads one path a line from stdin instead and answers each with that line,
// until stdin ends, so that a test program starts node and the readers only once.
//   jsqr         jsQR's binaryData: the content's bytes, whatever their character set
//   jsqrText     jsQR's text
//   zxing        @zxing/library told that a symbol without ECI holds UTF-8: its text
//   zxingText    @zxing/library left to guess the character set: its text
//   nuintun      @nuintun/qrcode's text, as it reads a character set by default
//   qrcodeReader qrcode-reader's text
const fs = require('fs');
const { PNG } = require('pngjs');
const jsQR = require('jsqr');
const ZXing = require('@zxing/library');
const Nuintun = require('@nuintun/qrcode');
const QrcodeReader = require('qrcode-reader');

function utf8Hex(text) {
    return Buffer.from(text, 'utf8').toString('hex');
}

// The picture turned by 90 degrees clockwise: RGBA pixels of `width` x `height`.
function turned({ width, height, data }) {
    const out = Buffer.alloc(data.length);
    for (let y = 0; y < height; ++y) {
        for (let x = 0; x < width; ++x)
            data.copy(out, 4 * (x * height + (height - 1 - y)), 4 * (y * width + x), 4 * (y * width + x) + 4);
    }
    return { width: height, height: width, data: out };
}

function luminance({ width, height, data }) {
    const out = new Uint8ClampedArray(width * height);
    for (let i = 0; i < width * height; ++i)
        out[i] = (data[4 * i] * 299 + data[4 * i + 1] * 587 + data[4 * i + 2] * 114) / 1000;
    return out;
}

// Its detector misses some symbols drawn on a plain background (the grid check of the finder
// patterns' estimate fails), so a picture it does not find is read again as a pure symbol.
function zxingRead(picture, charset) {
    for (const pure of [false, true]) {
        // Its mere presence asks for a pure symbol, whatever its value.
        const hints = new Map(pure ? [[ZXing.DecodeHintType.PURE_BARCODE, true]] : []);
        if (charset)
            hints.set(ZXing.DecodeHintType.CHARACTER_SET, charset);
        const source = new ZXing.RGBLuminanceSource(luminance(picture), picture.width, picture.height);
        try {
            const result = new ZXing.QRCodeReader().decode(new ZXing.BinaryBitmap(new ZXing.HybridBinarizer(source)), hints);
            return utf8Hex(result.getText());
        } catch (e) {
            if (!(e instanceof ZXing.NotFoundException || e instanceof ZXing.ChecksumException ||
                  e instanceof ZXing.FormatException))
                throw e;
        }
    }
    return null;
}

// Every region its detector offers, until one decodes.
function nuintunRead({ width, height, data }) {
    const luminances = Nuintun.grayscale({ width, height, data: new Uint8ClampedArray(data) });
    const regions = new Nuintun.Detector().detect(Nuintun.binarize(luminances, width, height));
    const decoder = new Nuintun.Decoder();
    for (let region = regions.next(); !region.done;) {
        let decoded = null;
        try {
            decoded = decoder.decode(region.value.matrix);
        } catch (e) {
            // not a symbol after all: the next region
        }
        if (decoded)
            return utf8Hex(decoded.content);
        region = regions.next(false);
    }
    return null;
}

// It throws a string or an Error where it finds or decodes no symbol, and a URIError where the
// bytes are no UTF-8, which it reads them as.
function qrcodeReaderRead({ width, height, data }) {
    const reader = new QrcodeReader();
    reader.decode({ width, height, data });
    return reader.result ? utf8Hex(reader.result.result) : null;
}

// @zxing/library and qrcode-reader miss some symbols (qrcode-reader's detector most often) that
// they read turned by a quarter or a half, as a camera held otherwise would give them. Only a
// picture in which a reader found no symbol, or none it could decode, is read again, turned a
// quarter further each time, so a wrong reading is never replaced by a right one.
function readTurnedIfMissed(read, picture) {
    let found = read(picture);
    for (let turns = 1; found === null && turns < 4; ++turns) {
        picture = turned(picture);
        found = read(picture);
    }
    return found;
}

function reading(file) {
    const picture = PNG.sync.read(fs.readFileSync(file));
    const { width, height, data } = picture;
    const found = jsQR(new Uint8ClampedArray(data.buffer, data.byteOffset, data.length), width, height,
                       { inversionAttempts: 'dontInvert' });
    return JSON.stringify({
        file,
        jsqr: found ? Buffer.from(found.binaryData).toString('hex') : null,
        jsqrText: found ? utf8Hex(found.data) : null,
        zxing: readTurnedIfMissed((p) => zxingRead(p, 'UTF-8'), picture),
        zxingText: readTurnedIfMissed((p) => zxingRead(p, null), picture),
        nuintun: nuintunRead(picture),
        qrcodeReader: readTurnedIfMissed(qrcodeReaderRead, picture),
    });
}

const args = process.argv.slice(2);
if (args.length === 1 && args[0] === '--serve') {
    // One answer a line, in order; a picture that cannot be read ends node with its error on
    // stderr, as it does on the command line. stdout is a pipe, written synchronously on Linux.
    const lines = require('readline').createInterface({ input: process.stdin, crlfDelay: Infinity });
    lines.on('line', (file) => console.log(reading(file)));
} else {
    for (const file of args)
        console.log(reading(file));
}
