#include "decoders.h"
#include "encoder/qr_encoder.h"

#include <QSet>
#include <QTest>

#include <qrencode.h>

#include <stdexcept>

namespace {

const char *const kLevels = "LMQH";

// The smallest version libqrencode itself reaches for `utf8` at `level`, with its own split of
// the text into modes and with plain 8-bit data; 0 when neither fits or the text is empty.
int libqrencodeVersion(const QByteArray &utf8, QRecLevel level)
{
    int best = 0;
    const auto consider = [&best](QRcode *code) {
        if (code) {
            best = best == 0 ? code->version : std::min(best, code->version);
            QRcode_free(code);
        }
    };
    if (utf8.isEmpty())
        return 0;
    if (!utf8.contains('\0'))
        consider(QRcode_encodeString(utf8.constData(), 0, level, QR_MODE_8, 1));
    consider(QRcode_encodeData(static_cast<int>(utf8.size()), reinterpret_cast<const unsigned char *>(utf8.constData()),
                               0, level));
    return best;
}

QString repeated(const char *piece, int times)
{
    return QString::fromUtf8(piece).repeated(times);
}

} // namespace

class EncoderTest : public QObject {
    Q_OBJECT

private slots:
    void readsBackExactly_data();
    void readsBackExactly();
    void refusesWhatFitsNoSymbol_data();
    void refusesWhatFitsNoSymbol();
    void capacityMatchesLibqrencode_data();
    void capacityMatchesLibqrencode();
};

void EncoderTest::readsBackExactly_data()
{
    QTest::addColumn<QString>("text");

    const QString url300 = QStringLiteral("https://example.com/sciezka?") + repeated("parametr=wartosc&", 16) +
                           QStringLiteral("koniec=1");
    QTest::newRow("url") << QStringLiteral("https://www.example.com/produkty?id=42&lang=pl#opis");
    QTest::newRow("url of 300 characters") << url300.left(300);
    QTest::newRow("polish letters") << QStringLiteral("Zażółć gęślą jaźń. ŻÓŁW, ĄĘĆŃŚŹ!");
    QTest::newRow("emoji") << QStringLiteral("Kod 😀🇵🇱 gotowy");
    QTest::newRow("spaces at both ends") << QStringLiteral("   https://example.com/  ");
    QTest::newRow("empty") << QString();
    QTest::newRow("NUL inside") << QString::fromUtf8("przed\0po", 8);
    QTest::newRow("control characters") << QString::fromUtf8("\t\r\n\x01\x1b[0m\x7f");
    QTest::newRow("digits, capitals and bytes mixed")
        << QStringLiteral("ZAMÓWIENIE NR ABC-123/XYZ: 12345678901234567890123456 sztuk, cena 99.90 zł");
    QTest::newRow("upper-case alphanumerics") << QStringLiteral("HTTPS://EXAMPLE.COM/KOD-QR/$%*+");
    QTest::newRow("2953 bytes, the most of any text") << repeated("kodqr", 590) + QStringLiteral("abc");
    QTest::newRow("7089 digits, the most digits") << repeated("0123456789", 708) + QStringLiteral("012345678");
    QTest::newRow("4296 alphanumerics, the most") << repeated("KOD QR-", 613) + QStringLiteral("HTTPS");
    QTest::newRow("1476 Polish letters, 2952 bytes") << repeated("ż", 1476);
}

// Both readers get back the very bytes of the text, from a two-colour picture whose version and
// level follow the rules: no larger than libqrencode needs, and as strong as that size allows.
void EncoderTest::readsBackExactly()
{
    QFETCH(QString, text);
    const QByteArray utf8 = text.toUtf8();

    const QImage picture = qr_picture(text);

    // The picture: two colours, a square of 274 to 399 pixels, modules of at least 2 pixels.
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            colours.insert(picture.pixel(x, y));
    }
    QCOMPARE(colours, (QSet<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}));
    QCOMPARE(picture.width(), picture.height());
    QVERIFY2(picture.width() >= 274 && picture.width() <= 399, qPrintable(QString::number(picture.width())));
    const int version = measuredVersion(picture);
    QVERIFY(version >= 1);
    QVERIFY(measuredModule(picture) >= 2);
    QCOMPARE(picture.pixel(4 * measuredModule(picture), 4 * measuredModule(picture)), qRgb(0, 0, 0));
    QCOMPARE(picture.pixel(4 * measuredModule(picture) - 1, 4 * measuredModule(picture)), qRgb(255, 255, 255));

    // The content, read back by two independent readers; ZXing-C++ 2 reports no symbol of empty
    // content, which zbar then proves alone.
    const Reading zbar = readWithZbar(picture);
    QVERIFY(zbar.found);
    QCOMPARE(zbar.bytes, utf8);
    const Reading zxing = readWithZxing(picture);
    const QString measured = measuredLevel(picture);
    QVERIFY(!measured.isEmpty());
    if (utf8.isEmpty() && !zxingReportsEmptyContent()) {
        QVERIFY(!zxing.found || zxing.bytes.isEmpty());
        qInfo("this ZXing-C++ reports no symbol of empty content: zbar alone read it");
    } else {
        QVERIFY(zxing.found);
        QCOMPARE(zxing.bytes, utf8);
        QVERIFY(!zxing.eci);
        QCOMPARE(zxing.ecLevel, measured);
    }

    // Version and level against libqrencode's own choice.
    const int level = static_cast<int>(std::strchr(kLevels, measured.at(0).toLatin1()) - kLevels);
    if (utf8.isEmpty()) {
        QCOMPARE(version, 1);
        QCOMPARE(measured, QStringLiteral("H"));
        return;
    }
    const bool fitsAtM = libqrencodeVersion(utf8, QR_ECLEVEL_M) != 0;
    QCOMPARE(level >= QR_ECLEVEL_M, fitsAtM);
    const int reference = libqrencodeVersion(utf8, QRecLevel(level));
    QVERIFY2(reference != 0 && version <= reference,
             qPrintable(QStringLiteral("version %1, libqrencode %2").arg(version).arg(reference)));
    for (int stronger = level + 1; stronger <= QR_ECLEVEL_H; ++stronger) {
        const int needs = libqrencodeVersion(utf8, QRecLevel(stronger));
        QVERIFY2(needs == 0 || needs > version,
                 qPrintable(QStringLiteral("level %1 also fits version %2").arg(kLevels[stronger]).arg(version)));
    }
}

void EncoderTest::refusesWhatFitsNoSymbol_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("limit");

    QTest::newRow("2954 bytes") << repeated("kodqr", 590) + QStringLiteral("abcd") << "ma 2954 bajty w UTF-8," << "2953 bajty";
    QTest::newRow("7090 digits") << repeated("0123456789", 709) << "ma 7090 cyfr," << "7089 cyfr";
    QTest::newRow("4297 alphanumerics") << repeated("KOD QR-", 613) + QStringLiteral("HTTPS:") << "ma 4297 znaków,"
                                        << "4296 znaków";
    QTest::newRow("1477 Polish letters") << repeated("ż", 1477) << "2954 bajty" << "2953 bajty";
    QTest::newRow("100000 bytes") << repeated("x", 100000) << "100000 bajtów" << "2953 bajty";
}

// A refusal is a length_error whose message gives the text's size and the largest that fits, in
// one unit: bytes are named only where the limit is in bytes.
void EncoderTest::refusesWhatFitsNoSymbol()
{
    QFETCH(QString, text);
    QFETCH(QString, size);
    QFETCH(QString, limit);
    try {
        qr_picture(text);
        QFAIL("the text was encoded");
    } catch (const std::length_error &e) {
        const QString message = QString::fromUtf8(e.what());
        QVERIFY2(message.contains(size) && message.contains(limit), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("bajt")) == limit.contains(QStringLiteral("bajt")), qPrintable(message));
    }
}

void EncoderTest::capacityMatchesLibqrencode_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("level");
    for (int version = 1; version <= 40; ++version) {
        for (int level = QR_ECLEVEL_L; level <= QR_ECLEVEL_H; ++level)
            QTest::addRow("%d-%c", version, kLevels[level]) << version << level;
    }
}

// The capacity that decides version and level is the one libqrencode encodes with: the most
// 8-bit bytes it allows fit that version there, and one more byte does not.
void EncoderTest::capacityMatchesLibqrencode()
{
    QFETCH(int, version);
    QFETCH(int, level);
    const int countBits = version <= 9 ? 8 : 16;
    const int most = (qr_capacity_bits(version, QRecLevel(level)) - 4 - countBits) / 8;
    const QByteArray data(most + 1, 'x');
    const auto versionFor = [&](int size) {
        QRcode *code = QRcode_encodeData(size, reinterpret_cast<const unsigned char *>(data.constData()), version,
                                         QRecLevel(level));
        const int got = code ? code->version : 41;
        QRcode_free(code);
        return got;
    };
    QCOMPARE(versionFor(most), version);
    QVERIFY(versionFor(most + 1) > version);
}

QTEST_GUILESS_MAIN(EncoderTest)
#include "test_encoder.moc"
