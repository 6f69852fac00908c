#include "decoders.h"
#include "encoder/qr_encoder.h"

#include <QSet>
#include <QTest>

#include <qrencode.h>

#include <optional>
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

// The symbol that the encoder's rule gives with libqrencode's own split of the text, which is
// never smaller than the encoder's own: the smallest version at M (at L when none holds the
// text at M), at the strongest level that version holds it at.
struct Symbol {
    int version;
    int level;
};
Symbol libqrencodeSymbol(const QByteArray &utf8)
{
    Symbol symbol{libqrencodeVersion(utf8, QR_ECLEVEL_M), QR_ECLEVEL_M};
    if (symbol.version == 0)
        symbol = {libqrencodeVersion(utf8, QR_ECLEVEL_L), QR_ECLEVEL_L};
    for (int stronger = QR_ECLEVEL_H; stronger > symbol.level; --stronger) {
        if (libqrencodeVersion(utf8, QRecLevel(stronger)) == symbol.version) {
            symbol.level = stronger;
            break;
        }
    }
    return symbol;
}

// `head` followed by copies of `piece` and then by 'a's, as many bytes as one byte segment
// holds in a symbol of `version` at `level`, less `short_`.
QString fillingBytes(const char *head, const char *piece, int version, QRecLevel level, int short_)
{
    const int bytes = (qr_capacity_bits(version, level) - 4 - (version <= 9 ? 8 : 16)) / 8 - short_;
    QString text = QString::fromUtf8(head);
    while (text.toUtf8().size() + qsizetype(qstrlen(piece)) <= bytes)
        text += QString::fromUtf8(piece);
    while (text.toUtf8().size() < bytes)
        text += QLatin1Char('a');
    return text;
}

// jsQR and @zxing/library read back exactly `utf8` from `picture`; their readings go to `npm`.
void npmReadExactly(const QImage &picture, const QByteArray &utf8, NpmReadings &npm)
{
    npm = readWithNpm(picture);
    QVERIFY2(npm.jsqr.has_value(), "jsQR found no symbol");
    QCOMPARE(*npm.jsqr, utf8);
    QVERIFY2(npm.zxing.has_value(), "@zxing/library found no symbol");
    QCOMPARE(*npm.zxing, utf8);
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
    void zbarTextModeReadsTheText_data();
    void zbarTextModeReadsTheText();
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
    QTest::newRow("NUL among capitals") << QString::fromUtf8("KOD QR\0NR 12345678", 19);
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
    NpmReadings npm;
    npmReadExactly(picture, utf8, npm);
    if (QTest::currentTestFailed())
        return;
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

// What zbar's text mode gives for a row: the text itself, or why it cannot.
namespace textmode {
const QString exact = QStringLiteral("exact");
// Every run of bytes holding the letters passes zbar's Big5 test, however the text is split.
const QString big5 = QStringLiteral("Big5-looking");
// No byte segment can end at an alphanumeric character before the first non-ASCII letter.
const QString noAsciiRun = QStringLiteral("no ASCII run to end");
// The split that zbar reads as UTF-8 needs a larger version or weaker correction.
const QString larger = QStringLiteral("larger symbol or weaker correction");
} // namespace textmode

void EncoderTest::zbarTextModeReadsTheText_data()
{
    using namespace textmode;
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("zbarText");

    // Polish sentences.
    QTest::newRow("sentence with a number") << QStringLiteral("ID 5501 Małgorzata Wiśniewska") << exact;
    QTest::newRow("address") << QStringLiteral("Kod pocztowy 00-950 Warszawa, ul. Świętokrzyska 31/33") << exact;
    QTest::newRow("invoice with a dash") << QStringLiteral("Faktura VAT nr FV/2024/05/117 – termin płatności 14 dni")
                                         << exact;
    QTest::newRow("price") << QStringLiteral("Cena: 1299,99 zł brutto") << exact;
    QTest::newRow("digits first") << QStringLiteral("12345 zł do zapłaty") << exact;
    QTest::newRow("emoji") << QStringLiteral("Kod 😀 gotowy") << exact;
    QTest::newRow("pangram") << QStringLiteral("Zażółć gęślą jaźń") << exact;
    QTest::newRow("sentence") << QStringLiteral("Pchnąć w tę łódź jeża lub ośm skrzyń fig.") << exact;
    QTest::newRow("greeting") << QStringLiteral("Dzień dobry, zapraszam na spotkanie o 15:30.") << exact;

    // Links.
    QTest::newRow("search link") << QStringLiteral("https://example.pl/szukaj?q=źdźbło+trawy") << exact;
    QTest::newRow("map link") << QStringLiteral("https://www.google.com/maps/search/Łódź+Piotrkowska") << exact;
    QTest::newRow("shop link") << QStringLiteral("https://sklep.example.pl/koszyk?produkt=żółta-koszulka&rozmiar=XL")
                               << exact;
    QTest::newRow("link with Big5-looking and other letters")
        << QStringLiteral("https://pl.wikipedia.org/wiki/Kraków_Główny_Osobowy") << exact;
    QTest::newRow("the same, filling level Q") << QStringLiteral("https://pl.wikipedia.org/wiki/Kraków_Główny") << larger;
    QTest::newRow("link whose digits would part Big5-looking letters from others")
        << QStringLiteral("https://example.pl/Kraków?ean=5901234123457&miasto=Łódź") << exact;
    QTest::newRow("the same, near the end of version 4 at M")
        << QStringLiteral("https://sklep.example.pl/Kraków?ean=5901234123457&miasto=Łódź") << larger;
    QTest::newRow("Czech link") << QStringLiteral("https://www.seznam.cz/hledat?q=Třeboň") << exact;
    QTest::newRow("French link") << QStringLiteral("https://fr.wikipedia.org/wiki/Élysée") << exact;
    QTest::newRow("Kraków") << QStringLiteral("https://pl.wikipedia.org/wiki/Kraków") << big5;
    QTest::newRow("Zürich") << QStringLiteral("https://de.wikipedia.org/wiki/Zürich") << big5;
    QTest::newRow("Köln to Düsseldorf")
        << QStringLiteral("https://www.bahn.de/buchung/fahrplan?von=Köln&nach=Düsseldorf") << big5;

    // E-mail links.
    QTest::newRow("mailto with a body")
        << QStringLiteral("mailto:biuro@firma.pl?subject=Zapytanie ofertowe&body=Dzień dobry, proszę o wycenę.")
        << exact;
    QTest::newRow("mailto with a Polish subject")
        << QStringLiteral("mailto:jan.kowalski@example.pl?subject=Zamówienie nr 42&body=Dzień dobry") << exact;
    QTest::newRow("mailto, Big5-looking") << QStringLiteral("mailto:zofia.wójcik@example.pl") << big5;

    // Wi-Fi.
    QTest::newRow("Wi-Fi") << QStringLiteral("WIFI:T:WPA;S:Dom Łukasza;P:hasło123;;") << exact;
    QTest::newRow("Wi-Fi, letters in both fields") << QStringLiteral("WIFI:T:WPA;S:Kawiarnia Pod Różą;P:zażółć2024;;")
                                                   << exact;
    QTest::newRow("Wi-Fi, Big5-looking") << QStringLiteral("WIFI:T:WPA;S:Café Zürich;P:geheim;;") << big5;

    // German, French, Czech, Spanish.
    QTest::newRow("German street") << QStringLiteral("Straße 12, 10115 Berlin") << noAsciiRun;
    QTest::newRow("German greeting") << QStringLiteral("Grüße aus München") << noAsciiRun;
    QTest::newRow("French appointment") << QStringLiteral("Rendez-vous à 14h30 au café « Le Procope », Paris")
                                        << exact;
    QTest::newRow("French appointment, filling level Q")
        << QStringLiteral("Rendez-vous à 14h30 au café « Le Procope »") << larger;
    QTest::newRow("French question") << QStringLiteral("Où est la bibliothèque ? À côté de la gare.") << exact;
    QTest::newRow("Czech address") << QStringLiteral("Brno, náměstí Svobody 12") << exact;
    QTest::newRow("Czech address, filling version 2") << QStringLiteral("Brno, náměstí Svobody 1") << larger;
    QTest::newRow("Czech pangram") << QStringLiteral("Příliš žluťoučký kůň úpěl ďábelské ódy") << exact;
    QTest::newRow("Spanish") << QStringLiteral("Mañana en Málaga") << big5;

    // Beginning with a non-ASCII letter.
    QTest::newRow("Łódź first") << QStringLiteral("Łódź Kaliska – dworzec") << exact;
    QTest::newRow("Żółw first") << QStringLiteral("Żółw idzie powoli") << noAsciiRun;
    QTest::newRow("Öffnungszeiten first") << QStringLiteral("Öffnungszeiten: Mo-Fr 9-18 Uhr") << noAsciiRun;
    QTest::newRow("École first") << QStringLiteral("École élémentaire") << noAsciiRun;

    // Near a version's capacity: the extra segments fit, or would cost a larger symbol.
    QTest::newRow("link 4 bytes short of filling version 5 at M")
        << fillingBytes("https://example.pl/", "źdźbło/", 5, QR_ECLEVEL_M, 4) << exact;
    QTest::newRow("link filling version 5 at M")
        << fillingBytes("https://example.pl/", "źdźbło/", 5, QR_ECLEVEL_M, 0) << larger;
    QTest::newRow("link 4 bytes short of filling version 12 at M")
        << fillingBytes("https://example.pl/", "źdźbło/", 12, QR_ECLEVEL_M, 4) << exact;
    QTest::newRow("link filling version 12 at M")
        << fillingBytes("https://example.pl/", "źdźbło/", 12, QR_ECLEVEL_M, 0) << larger;
    QTest::newRow("link 4 bytes short of filling version 40 at L")
        << fillingBytes("https://example.pl/", "źdźbło/", 40, QR_ECLEVEL_L, 4) << exact;
    QTest::newRow("link filling version 40 at L")
        << fillingBytes("https://example.pl/", "źdźbło/", 40, QR_ECLEVEL_L, 0) << larger;
}

// Where a split of the text lets zbar's text mode, which guesses the character set, read it as
// UTF-8 at no cost in version or level, it does, and the readers that take the bytes as they
// are still get the very bytes; where no such split exists, the row says why.
void EncoderTest::zbarTextModeReadsTheText()
{
    QFETCH(QString, text);
    QFETCH(QString, zbarText);
    const QByteArray utf8 = text.toUtf8();

    const QImage picture = qr_picture(text);

    // The bytes themselves, for every reader that does not guess.
    const Reading zbar = readWithZbar(picture);
    QVERIFY(zbar.found);
    QCOMPARE(zbar.bytes, utf8);
    const Reading zxing = readWithZxing(picture);
    QVERIFY(zxing.found);
    QCOMPARE(zxing.bytes, utf8);
    QVERIFY(!zxing.eci);
    NpmReadings npm;
    npmReadExactly(picture, utf8, npm);
    if (QTest::currentTestFailed())
        return;

    // No larger version and no weaker level than without the split.
    const Symbol today = libqrencodeSymbol(utf8);
    const QString level = measuredLevel(picture);
    QVERIFY(!level.isEmpty());
    const Symbol got{measuredVersion(picture), static_cast<int>(std::strchr(kLevels, level.at(0).toLatin1()) - kLevels)};
    QVERIFY2(got.version < today.version || (got.version == today.version && got.level >= today.level),
             qPrintable(QStringLiteral("%1-%2, without the split %3-%4")
                            .arg(got.version).arg(kLevels[got.level]).arg(today.version).arg(kLevels[today.level])));

    // What zbar's text mode shows.
    const std::optional<QByteArray> shown = readWithZbarText(picture);
    QVERIFY2(shown.has_value(), "zbar found no symbol in text mode");
    if (zbarText == textmode::exact) {
        QCOMPARE(QString::fromUtf8(*shown), text);
    } else {
        QVERIFY2(*shown != utf8, qPrintable(QStringLiteral("zbar reads it exactly, though the row says %1").arg(zbarText)));
        qInfo("zbar shows \"%s\": %s", shown->constData(), qPrintable(zbarText));
    }
    if (npm.zxingText != utf8)
        qInfo("@zxing/library's own guess shows \"%s\"", npm.zxingText.value_or("(nothing)").constData());
}

QTEST_GUILESS_MAIN(EncoderTest)
#include "test_encoder.moc"
