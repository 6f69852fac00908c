'use strict';
// Reads the QR Code in each PNG file named on the command line with jsQR and with ZXing's
// JavaScript port, and prints one line of JSON a file: the bytes each found, in hex, or null.
//   jsqr      jsQR's binaryData: the content's bytes, whatever their character set
//   zxing     @zxing/library told that a symbol without ECI holds UTF-8, its text as UTF-8
//   zxingText @zxing/library left to guess the character set, its text as UTF-8
const fs = require('fs');
const { PNG } = require('pngjs');
const jsQR = require('jsqr');
const ZXing = require('@zxing/library');

// Its detector misses some symbols drawn on a plain background (the grid check of the finder
// patterns' estimate fails), so a picture it does not find is read again as a pure symbol.
function zxingRead(luminance, width, height, charset) {
    for (const pure of [false, true]) {
        // Its mere presence asks for a pure symbol, whatever its value.
        const hints = new Map(pure ? [[ZXing.DecodeHintType.PURE_BARCODE, true]] : []);
        if (charset)
            hints.set(ZXing.DecodeHintType.CHARACTER_SET, charset);
        const source = new ZXing.RGBLuminanceSource(luminance, width, height);
        try {
            const result = new ZXing.QRCodeReader().decode(new ZXing.BinaryBitmap(new ZXing.HybridBinarizer(source)), hints);
            return Buffer.from(result.getText(), 'utf8').toString('hex');
        } catch (e) {
            if (!(e instanceof ZXing.NotFoundException || e instanceof ZXing.ChecksumException ||
                  e instanceof ZXing.FormatException))
                throw e;
        }
    }
    return null;
}

for (const file of process.argv.slice(2)) {
    const png = PNG.sync.read(fs.readFileSync(file));
    const { width, height, data } = png;
    const luminance = new Uint8ClampedArray(width * height);
    for (let i = 0; i < width * height; ++i)
        luminance[i] = (data[4 * i] * 299 + data[4 * i + 1] * 587 + data[4 * i + 2] * 114) / 1000;
    const found = jsQR(new Uint8ClampedArray(data.buffer, data.byteOffset, data.length), width, height,
                       { inversionAttempts: 'dontInvert' });
    console.log(JSON.stringify({
        file,
        jsqr: found ? Buffer.from(found.binaryData).toString('hex') : null,
        zxing: zxingRead(luminance, width, height, 'UTF-8'),
        zxingText: zxingRead(luminance, width, height, null),
    }));
}
