#include "decoders.h"
#include "encoder/qr_encoder.h"

#include <QSet>
#include <QTest>

#include <qrencode.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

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

QString repeated(const char *piece, int times) { return QString::fromUtf8(piece).repeated(times); }

bool isAscii(const QByteArray &utf8)
{
    return std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Segments for libqrencode, with the bits they take in a symbol.
struct Split {
    int bits = 0;
    std::vector<std::pair<QRencodeMode, QByteArray>> segments;
};

// The split of `utf8` into numeric, alphanumeric and 8-bit segments that takes the fewest bits in
// a symbol of `version` in [1, 40], tried over every place where a segment may begin and end.
Split cheapestSplit(const QByteArray &utf8, int version)
{
    const QRencodeMode modes[3] = {QR_MODE_NUM, QR_MODE_AN, QR_MODE_8};
    const int group = version <= 9 ? 0 : version <= 26 ? 1 : 2;
    constexpr int countBits[3][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}};
    const auto n = static_cast<int>(utf8.size());
    // best[end]: fewest bits of the first `end` bytes, whose last segment begins at begin[end].
    std::vector<int> best(n + 1, INT_MAX), begin(n + 1), mode(n + 1);
    best[0] = 0;
    for (int end = 1; end <= n; ++end) {
        bool numeric = true, alnum = true;
        for (int b = end - 1; b >= 0; --b) {
            const char c = utf8[b];
            numeric = numeric && c >= '0' && c <= '9';
            alnum =
                alnum && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c != 0 && std::strchr(" $%*+-./:", c)));
            const int length = end - b;
            const int lastDigits[3] = {0, 4, 7}; // bits of the 0, 1 or 2 digits after the last group of three
            const int data[3] = {numeric ? 10 * (length / 3) + lastDigits[length % 3] : -1,
                                 alnum ? 11 * (length / 2) + 6 * (length % 2) : -1, 8 * length};
            for (int m = 0; m < 3; ++m) {
                const int bits = data[m] < 0 ? INT_MAX : best[b] + 4 + countBits[m][group] + data[m];
                if (bits < best[end]) {
                    best[end] = bits;
                    begin[end] = b;
                    mode[end] = m;
                }
            }
        }
    }
    Split split;
    split.bits = best[n];
    for (int end = n; end > 0; end = begin[end])
        split.segments.insert(split.segments.begin(), {modes[mode[end]], utf8.mid(begin[end], end - begin[end])});
    return split;
}

// The version of the symbol that libqrencode makes of `split` when asked for `version` at
// `level`, with an ECI header naming UTF-8 before it where `eci`; 0 when it makes none.
int libqrencodeMakes(const Split &split, int version, int level, bool eci)
{
    QRinput *input = QRinput_new2(version, QRecLevel(level));
    if (!input)
        return 0;
    bool appended = !eci || QRinput_appendECIheader(input, 26) == 0;
    for (const auto &[mode, bytes] : split.segments) {
        appended = appended && QRinput_append(input, mode, static_cast<int>(bytes.size()),
                                              reinterpret_cast<const unsigned char *>(bytes.constData())) == 0;
    }
    QRcode *code = appended ? QRcode_encodeInput(input) : nullptr;
    const int made = code ? code->version : 0;
    QRcode_free(code);
    QRinput_free(input);
    return made;
}

// The symbol that the encoder's rule gives a text that is not empty: the smallest version that
// holds its cheapest split at M (at L where none does); an ECI header naming UTF-8 before the
// segments where the text has a non-ASCII byte and that version holds the header too at that
// level; and the strongest level at which the version holds what the symbol carries. Whether a
// version holds it is what libqrencode makes of it.
struct Symbol {
    int version = 0;
    int level = 0;
    bool eci = false;
};
Symbol ruleSymbol(const QByteArray &utf8)
{
    const std::array<Split, 3> splits{cheapestSplit(utf8, 1), cheapestSplit(utf8, 10), cheapestSplit(utf8, 27)};
    const auto splitFor = [&splits](int version) -> const Split & {
        return splits[version <= 9 ? 0 : version <= 26 ? 1 : 2];
    };
    Symbol symbol;
    for (const int level : {QR_ECLEVEL_M, QR_ECLEVEL_L}) {
        for (int version = 1; version <= 40 && symbol.version == 0; ++version) {
            if (splitFor(version).bits <= qr_capacity_bits(version, QrLevel(level)))
                symbol = {version, level, false};
        }
        if (symbol.version != 0)
            break;
    }
    const Split &split = splitFor(symbol.version);
    const int least = symbol.level;
    symbol.eci = !isAscii(utf8) && libqrencodeMakes(split, symbol.version, least, true) == symbol.version;
    for (int level = QR_ECLEVEL_H; level > least; --level) {
        if (libqrencodeMakes(split, symbol.version, level, symbol.eci) == symbol.version) {
            symbol.level = level;
            break;
        }
    }
    return symbol;
}

// `head` followed by copies of `piece` and then by 'a's, as long as the cheapest split leaves at
// least `free` bits of a symbol of `version` at `level` unused: fewer than `free` + 8.
QString leavingFree(const char *head, const char *piece, int version, QRecLevel level, int free)
{
    const int most = qr_capacity_bits(version, QrLevel(level)) - free;
    const auto fits = [&](const QString &text) { return cheapestSplit(text.toUtf8(), version).bits <= most; };
    // The most copies that fit, and then the most 'a's, each found by halving.
    const auto longest = [&fits](const QString &before, const QString &more) {
        int fitting = 0, failing = 1;
        while (fits(before + more.repeated(failing)))
            fitting = failing, failing *= 2;
        while (failing - fitting > 1) {
            const int middle = (fitting + failing) / 2;
            (fits(before + more.repeated(middle)) ? fitting : failing) = middle;
        }
        return before + more.repeated(fitting);
    };
    const QString pieces = longest(QString::fromUtf8(head), QString::fromUtf8(piece));
    return longest(pieces, QStringLiteral("a"));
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
    void readersShowTheText_data();
    void readersShowTheText();
};

void EncoderTest::readsBackExactly_data()
{
    QTest::addColumn<QString>("text");

    const QString url300 =
        QStringLiteral("https://example.com/sciezka?") + repeated("parametr=wartosc&", 16) + QStringLiteral("koniec=1");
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

// The readers get back the very bytes of the text, from a two-colour picture whose version, level
// and ECI header follow the rule, and which is no larger than libqrencode's own split needs.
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
        QCOMPARE(zxing.ecLevel, measured);
    }

    // Version, level and header by the rule, and no larger than libqrencode's own split needs.
    const int level = static_cast<int>(std::strchr(kLevels, measured.at(0).toLatin1()) - kLevels);
    if (utf8.isEmpty()) {
        QCOMPARE(version, 1);
        QCOMPARE(measured, QStringLiteral("H"));
        return;
    }
    const Symbol rule = ruleSymbol(utf8);
    QCOMPARE(version, rule.version);
    QCOMPARE(measured, QString(QLatin1Char(kLevels[rule.level])));
    QCOMPARE(zxing.eci, rule.eci);
    const int reference = libqrencodeVersion(utf8, QRecLevel(level));
    QVERIFY2(reference != 0 && version <= reference,
             qPrintable(QStringLiteral("version %1, libqrencode %2").arg(version).arg(reference)));
}

void EncoderTest::refusesWhatFitsNoSymbol_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("limit");

    QTest::newRow("2954 bytes") << repeated("kodqr", 590) + QStringLiteral("abcd") << "ma 2954 bajty w UTF-8,"
                                << "2953 bajty";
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
        QVERIFY2(message.contains(QStringLiteral("bajt")) == limit.contains(QStringLiteral("bajt")),
                 qPrintable(message));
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
    const int most = (qr_capacity_bits(version, QrLevel(level)) - 4 - countBits) / 8;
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

// What a row's symbol carries before the text's bytes, and so which readers show the text.
namespace carries {
// An ECI header naming UTF-8: every reader shows the text in its default mode.
const QString eci = QStringLiteral("ECI header");
// No header, but a split of the text that zbar's guess of the character set reads as UTF-8: the
// version at its level has no room for the header, or libqrencode makes it larger with one.
const QString zbarSplit = QStringLiteral("split for zbar");
// Neither: ASCII text, which every reader shows alike, or text that has no room for either, or
// for which no split makes zbar guess UTF-8 (Big5-looking letters alone, or a non-ASCII letter
// before any capital, digit, space or one of $%*+-./:).
const QString plain = QStringLiteral("plain segments");
} // namespace carries

void EncoderTest::readersShowTheText_data()
{
    using namespace carries;
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("carried");

    // Polish sentences.
    QTest::newRow("sentence with a number") << QStringLiteral("ID 5501 Małgorzata Wiśniewska") << eci;
    QTest::newRow("address") << QStringLiteral("Kod pocztowy 00-950 Warszawa, ul. Świętokrzyska 31/33") << eci;
    QTest::newRow("invoice with a dash")
        << QStringLiteral("Faktura VAT nr FV/2024/05/117 – termin płatności 14 dni") << eci;
    QTest::newRow("price") << QStringLiteral("Cena: 1299,99 zł brutto") << zbarSplit;
    QTest::newRow("digits first") << QStringLiteral("12345 zł do zapłaty") << eci;
    QTest::newRow("emoji") << QStringLiteral("Kod 😀 gotowy") << eci;
    QTest::newRow("pangram") << QStringLiteral("Zażółć gęślą jaźń") << zbarSplit;
    QTest::newRow("sentence") << QStringLiteral("Pchnąć w tę łódź jeża lub ośm skrzyń fig.") << eci;
    QTest::newRow("greeting") << QStringLiteral("Dzień dobry, zapraszam na spotkanie o 15:30.") << eci;

    // Links.
    QTest::newRow("search link") << QStringLiteral("https://example.pl/szukaj?q=źdźbło+trawy") << eci;
    QTest::newRow("map link") << QStringLiteral("https://www.google.com/maps/search/Łódź+Piotrkowska") << eci;
    QTest::newRow("shop link")
        << QStringLiteral("https://sklep.example.pl/koszyk?produkt=żółta-koszulka&rozmiar=XL") << eci;
    QTest::newRow("link with Big5-looking and other letters")
        << QStringLiteral("https://pl.wikipedia.org/wiki/Kraków_Główny_Osobowy") << eci;
    QTest::newRow("the same, filling level Q without a header")
        << QStringLiteral("https://pl.wikipedia.org/wiki/Kraków_Główny") << eci;
    QTest::newRow("link whose digits would part Big5-looking letters from others")
        << QStringLiteral("https://example.pl/Kraków?ean=5901234123457&miasto=Łódź") << eci;
    QTest::newRow("the same, near the end of version 4 at M")
        << QStringLiteral("https://sklep.example.pl/Kraków?ean=5901234123457&miasto=Łódź") << plain;
    QTest::newRow("Czech link") << QStringLiteral("https://www.seznam.cz/hledat?q=Třeboň") << eci;
    QTest::newRow("French link") << QStringLiteral("https://fr.wikipedia.org/wiki/Élysée") << eci;
    QTest::newRow("Kraków") << QStringLiteral("https://pl.wikipedia.org/wiki/Kraków") << eci;
    QTest::newRow("Zürich") << QStringLiteral("https://de.wikipedia.org/wiki/Zürich") << eci;
    QTest::newRow("réadressage") << QStringLiteral("https://www.laposte.fr/réadressage") << eci;
    QTest::newRow("Köln to Düsseldorf")
        << QStringLiteral("https://www.bahn.de/buchung/fahrplan?von=Köln&nach=Düsseldorf") << eci;
    QTest::newRow("ASCII link") << QStringLiteral("https://www.example.com/produkty?id=42&lang=pl#opis") << plain;

    // E-mail links.
    QTest::newRow("mailto with a body")
        << QStringLiteral("mailto:biuro@firma.pl?subject=Zapytanie ofertowe&body=Dzień dobry, proszę o wycenę.") << eci;
    QTest::newRow("mailto with a Polish subject")
        << QStringLiteral("mailto:jan.kowalski@example.pl?subject=Zamówienie nr 42&body=Dzień dobry") << eci;
    QTest::newRow("mailto, Big5-looking") << QStringLiteral("mailto:zofia.wójcik@example.pl") << eci;

    // Wi-Fi.
    QTest::newRow("Wi-Fi") << QStringLiteral("WIFI:T:WPA;S:Dom Łukasza;P:hasło123;;") << eci;
    QTest::newRow("Wi-Fi, letters in both fields")
        << QStringLiteral("WIFI:T:WPA;S:Kawiarnia Pod Różą;P:zażółć2024;;") << eci;
    QTest::newRow("Wi-Fi, Big5-looking") << QStringLiteral("WIFI:T:WPA;S:Café Zürich;P:geheim;;") << eci;
    QTest::newRow("Wi-Fi, ASCII") << QStringLiteral("WIFI:T:WPA;S:Biuro;P:haslo123;;") << plain;

    // Other languages and scripts.
    QTest::newRow("Russian") << QStringLiteral("Привет мир") << eci;
    QTest::newRow("Greek") << QStringLiteral("Καλημέρα κόσμε") << eci;
    QTest::newRow("Japanese") << QStringLiteral("こんにちは世界") << eci;
    QTest::newRow("German greeting") << QStringLiteral("Grüße aus München") << eci;
    QTest::newRow("French appointment") << QStringLiteral("Rendez-vous à 14h30 au café « Le Procope », Paris") << eci;
    QTest::newRow("French appointment, filling level Q without a header")
        << QStringLiteral("Rendez-vous à 14h30 au café « Le Procope »") << eci;
    QTest::newRow("French question") << QStringLiteral("Où est la bibliothèque ? À côté de la gare.") << eci;
    QTest::newRow("Czech address") << QStringLiteral("Brno, náměstí Svobody 12") << eci;
    QTest::newRow("Czech address, filling version 2") << QStringLiteral("Brno, náměstí Svobody 1") << plain;
    QTest::newRow("Czech pangram") << QStringLiteral("Příliš žluťoučký kůň úpěl ďábelské ódy") << eci;
    QTest::newRow("Spanish") << QStringLiteral("Mañana en Málaga") << eci;

    // Beginning with a non-ASCII letter.
    QTest::newRow("Łódź first") << QStringLiteral("Łódź Kaliska – dworzec") << eci;
    QTest::newRow("Żółw first") << QStringLiteral("Żółw idzie powoli") << eci;
    QTest::newRow("Öffnungszeiten first") << QStringLiteral("Öffnungszeiten: Mo-Fr 9-18 Uhr") << eci;
    QTest::newRow("École first") << QStringLiteral("École élémentaire") << eci;
    // 24 bytes leave version 2 at M 20 bits, which libqrencode needs 28 of for the header.
    QTest::newRow("German street, 20 bits free") << QStringLiteral("Straße 12, 10115 Berlin") << plain;

    // Near a version's capacity: the header fits, or libqrencode makes the symbol larger with it
    // (12 to 27 bits free), or it does not fit (fewer than 12); then the split for zbar fits, as
    // where its digits end an ASCII byte segment anyway, or costs more than is free.
    QTest::newRow("link leaving 36 bits of version 5 at M")
        << leavingFree("https://example.pl/", "źdźbło/", 5, QR_ECLEVEL_M, 36) << eci;
    QTest::newRow("link leaving 28 bits of version 5 at M")
        << leavingFree("https://example.pl/", "źdźbło/", 5, QR_ECLEVEL_M, 28) << eci;
    QTest::newRow("link leaving 20 bits of version 5 at M")
        << leavingFree("https://example.pl/", "źdźbło/", 5, QR_ECLEVEL_M, 20) << zbarSplit;
    QTest::newRow("link leaving 12 bits of version 5 at M")
        << leavingFree("https://example.pl/", "źdźbło/", 5, QR_ECLEVEL_M, 12) << plain;
    QTest::newRow("link leaving 4 bits of version 5 at M")
        << leavingFree("https://example.pl/", "źdźbło/", 5, QR_ECLEVEL_M, 4) << plain;
    QTest::newRow("order leaving 22 bits of version 4 at M")
        << leavingFree("nr 5901234123457 ", "żółta koszulka ", 4, QR_ECLEVEL_M, 22) << zbarSplit;
    QTest::newRow("order leaving 6 bits of version 4 at M")
        << leavingFree("nr 5901234123457 ", "żółta koszulka ", 4, QR_ECLEVEL_M, 6) << zbarSplit;
    QTest::newRow("link leaving 36 bits of version 12 at M")
        << leavingFree("https://example.pl/", "źdźbło/", 12, QR_ECLEVEL_M, 36) << eci;
    QTest::newRow("link leaving 20 bits of version 12 at M")
        << leavingFree("https://example.pl/", "źdźbło/", 12, QR_ECLEVEL_M, 20) << plain;
    QTest::newRow("order leaving 12 bits of version 12 at M")
        << leavingFree("nr 5901234123457 ", "żółta koszulka ", 12, QR_ECLEVEL_M, 12) << zbarSplit;
    // libqrencode picks no version beyond 40, so there it keeps the header in the last 12 bits.
    QTest::newRow("link leaving 12 bits of version 40 at L")
        << leavingFree("https://example.pl/", "źdźbło/", 40, QR_ECLEVEL_L, 12) << eci;
    QTest::newRow("link leaving 4 bits of version 40 at L")
        << leavingFree("https://example.pl/", "źdźbło/", 40, QR_ECLEVEL_L, 4) << plain;
}

// Each reader shows the text in its default mode where the symbol names its character set, zbar
// where the split steers its guess, and those that give bytes get the very bytes in every case.
// The symbol's version, level and header follow the rule, and the row says which it carries.
void EncoderTest::readersShowTheText()
{
    QFETCH(QString, text);
    QFETCH(QString, carried);
    const QByteArray utf8 = text.toUtf8();

    const QImage picture = qr_picture(text);
    const int version = measuredVersion(picture);

    // The bytes themselves, for every reader that gives them.
    const Reading zbar = readWithZbar(picture);
    QVERIFY(zbar.found);
    QCOMPARE(zbar.bytes, utf8);
    const Reading zxing = readWithZxing(picture);
    QVERIFY(zxing.found);
    QCOMPARE(zxing.bytes, utf8);
    NpmReadings npm;
    npmReadExactly(picture, utf8, npm);
    if (QTest::currentTestFailed())
        return;

    // What zbar's text mode shows.
    const std::optional<QByteArray> shown = readWithZbarText(picture);
    QVERIFY2(shown.has_value(), "zbar found no symbol in text mode");
    if (carried == carries::plain && !isAscii(utf8)) {
        QVERIFY2(*shown != utf8, "zbar reads it exactly, though nothing steers its guess");
        qInfo("zbar shows \"%s\"", shown->constData());
    } else {
        QCOMPARE(*shown, utf8);
    }

    // What the other readers show by default.
    if (carried == carries::eci || isAscii(utf8)) {
        QCOMPARE(zxing.text, utf8);
        QCOMPARE(npm.jsqrText.value_or("(nothing)"), utf8);
        QCOMPARE(npm.zxingText.value_or("(nothing)"), utf8);
        QCOMPARE(npm.nuintun.value_or("(nothing)"), utf8);
        // It reads the designator with the width of a byte segment's count, which is 16 bits from
        // version 10 on.
        if (carried == carries::eci && version >= 10)
            qInfo("qrcode-reader shows \"%s\"", npm.qrcodeReader.value_or("(nothing)").constData());
        else
            QCOMPARE(npm.qrcodeReader.value_or("(nothing)"), utf8);
    } else {
        qInfo("@zxing/library shows \"%s\", @nuintun/qrcode \"%s\"", npm.zxingText.value_or("(nothing)").constData(),
              npm.nuintun.value_or("(nothing)").constData());
    }

    // Version, level and header by the rule, and the header where the row says.
    const Symbol rule = ruleSymbol(utf8);
    const QString level = measuredLevel(picture);
    QCOMPARE(version, rule.version);
    QCOMPARE(level, QString(QLatin1Char(kLevels[rule.level])));
    QCOMPARE(zxing.eci, rule.eci);
    QCOMPARE(zxing.eci, carried == carries::eci);
}

QTEST_GUILESS_MAIN(EncoderTest)
#include "test_encoder.moc"
