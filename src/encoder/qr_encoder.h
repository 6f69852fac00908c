#pragma once

#include <QImage>
#include <QString>

// Turns a text into the picture of a QR Code symbol that holds exactly that text.
//
// The symbol carries the text's UTF-8 bytes, split into numeric, alphanumeric and byte segments
// so that it needs as few bits as possible. The version is the smallest that holds them; the
// error-correction level is at least M, raised to Q or H while the data still fits the same
// version, and lowered to L only for data that fits no version at M.
// Readers that follow ISO/IEC 18004 take byte data as ISO 8859-1 unless an ECI header names
// another character set, and others guess it. So text with a non-ASCII character gets the 12-bit
// header naming UTF-8 (ECI 26) before its segments wherever that version holds it at M (at L for
// data that fits no version at M) as libqrencode counts it, which 4.1.1 does as 28 bits, and the
// level is raised with the header counted; the symbol never grows a version for it. Where it
// does not fit, the text is split, where the same version at the same level holds it, so that
// zbar's guess of the character set, which decides what zbarimg, zbarcam and the scanner apps
// built on zbar show, falls on UTF-8: a pure-ASCII byte segment ended by another mode before the
// first non-ASCII byte, and no byte run that looks like Big5 to zbar. Both splits come from one
// search over one cost table. ASCII text carries no header.

// Picture of the symbol for `text`, black modules on white with a quiet zone of 4 modules.
// Each module is a square of qr_module_pixels(version) pixels, so a side is 274 to 399 pixels.
// The image is Format_RGB32 with exactly two colours. Any text is accepted, the empty one and
// one holding U+0000 included; throws std::length_error when the text fits no symbol at level L.
QImage qr_picture(const QString &text);

// Side of one module in pixels for a symbol of `version` in the range [1, 40].
int qr_module_pixels(int version);

// The error-correction levels, from the least redundancy (L, about 7 % of the codewords
// recoverable) to the most (H, about 30 %).
enum class QrLevel { L, M, Q, H };

// Bits that the data segments, headers included, may take in a symbol of `version` in the range
// [1, 40] at `level`: the data codewords times 8.
int qr_capacity_bits(int version, QrLevel level);
