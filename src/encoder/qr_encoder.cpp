#include "encoder/qr_encoder.h"

#include <qrencode.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

constexpr int kMinVersion = 1;
constexpr int kMaxVersion = 40;
constexpr int kQuietZone = 4;

enum Mode { Byte, Alnum, Numeric, kModes };

constexpr QRencodeMode kLibMode[kModes] = {QR_MODE_8, QR_MODE_AN, QR_MODE_NUM};

// UTF-8's ECI designator, and the bits of its header: a 4-bit mode and the designator in 8 bits.
constexpr unsigned kUtf8Eci = 26;
constexpr int kEciHeaderBits = 12;

// Error-correction codewords per block and number of blocks, indexed by level (L, M, Q, H, as
// QrLevel and libqrencode's QRecLevel number them) and version; index 0 is unused.
// clang-format off: columns of the standard's tables
constexpr std::array<std::array<int, 41>, 4> kEccPerBlock{{
    {-1, 7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
}};
constexpr std::array<std::array<int, 41>, 4> kEccBlocks{{
    {-1, 1, 1, 1, 1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7,  8,
     8,  9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8,  10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
}};
// clang-format on

static_assert(int(QrLevel::L) == QR_ECLEVEL_L && int(QrLevel::M) == QR_ECLEVEL_M && int(QrLevel::Q) == QR_ECLEVEL_Q &&
              int(QrLevel::H) == QR_ECLEVEL_H);

} // namespace

int qr_capacity_bits(int version, QrLevel level)
{
    int modules = (16 * version + 128) * version + 64;
    if (version >= 2) {
        const int alignments = version / 7 + 2;
        modules -= (25 * alignments - 10) * alignments - 55;
        if (version >= 7)
            modules -= 36;
    }
    const int codewords = modules / 8 - kEccPerBlock[int(level)][version] * kEccBlocks[int(level)][version];
    return codewords * 8;
}

namespace {

// Versions 1-9, 10-26 and 27-40 share the widths of the character-count fields.
int versionGroup(int version) { return version <= 9 ? 0 : version <= 26 ? 1 : 2; }

int countBits(Mode mode, int group)
{
    static constexpr int bits[kModes][3] = {{8, 16, 16}, {9, 11, 13}, {10, 12, 14}};
    return bits[mode][group];
}

bool isNumeric(unsigned char c) { return c >= '0' && c <= '9'; }

// strchr() also finds a NUL, as the string's own end.
bool isAlnum(unsigned char c)
{
    return isNumeric(c) || (c >= 'A' && c <= 'Z') || (c != 0 && std::strchr(" $%*+-./:", c) != nullptr);
}

struct Segment {
    Mode mode;
    int begin;
    int length;
};

int segmentBits(const Segment &s, int group)
{
    int data = 0;
    switch (s.mode) {
    case Byte:
        data = 8 * s.length;
        break;
    case Alnum:
        data = 11 * (s.length / 2) + 6 * (s.length % 2);
        break;
    case Numeric:
        data = 10 * (s.length / 3) + (s.length % 3 == 0 ? 0 : s.length % 3 == 1 ? 4 : 7);
        break;
    case kModes:
        break;
    }
    return 4 + countBits(s.mode, group) + data;
}

struct Plan {
    std::vector<Segment> segments;
    int bits = 0;
};

// The segments of `modes`, the mode of each byte, with their bits for the count-field widths of
// `group`: runs of one mode become segments.
Plan runs(const std::vector<Mode> &modes, int group)
{
    Plan plan;
    const int n = static_cast<int>(modes.size());
    for (int i = 0; i < n;) {
        int j = i;
        while (j < n && modes[j] == modes[i])
            ++j;
        plan.segments.push_back({modes[i], i, j - i});
        plan.bits += segmentBits(plan.segments.back(), group);
        i = j;
    }
    return plan;
}

// Which splits a search may take: the states of a small automaton that reads the bytes, each
// state within a segment of one mode.
struct SplitRules {
    int states;
    const Mode *mode;                          // the mode of each state's segment
    std::array<int, kModes> first;             // the state of a first segment of each mode
    int (*taking)(int state, unsigned char c); // the state after `c`, or -1 where it is refused
    int (*opening)(int state, Mode next);      // a new segment's state after `state`, or -1
    bool (*mayEnd)(int state);                 // whether the last segment may end in `state`
};

constexpr int kMaxStates = 9;

// The split of `data` of fewest bits, for the count-field widths of `group`, that `rules` allow,
// if there is one. Costs are kept in sixths of a bit, which makes the per-character cost of every
// mode whole; a new segment rounds the running cost up to a whole bit before adding its header.
std::optional<Plan> cheapestSplit(const std::string &data, int group, const SplitRules &rules)
{
    const int n = static_cast<int>(data.size());
    if (n == 0)
        return Plan{};

    // Forward pass: cheapest cost of each prefix ending in each state, the state that took each
    // byte and the state it was taken from.
    constexpr int kNone = std::numeric_limits<int>::max();
    constexpr int perByte[kModes] = {48, 33, 20};
    std::array<int, kModes> head{};
    for (int m = 0; m < kModes; ++m)
        head[m] = (4 + countBits(Mode(m), group)) * 6;
    std::array<int, kMaxStates> prev;
    prev.fill(kNone);
    for (int m = 0; m < kModes; ++m) {
        if (rules.first[m] >= 0)
            prev[rules.first[m]] = head[m];
    }
    std::vector<std::array<signed char, kMaxStates>> takenFrom(n), takenIn(n);
    for (int i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        std::array<int, kMaxStates> took;
        took.fill(kNone);
        takenFrom[i].fill(-1);
        for (int s = 0; s < rules.states; ++s) {
            const int to = prev[s] == kNone ? -1 : rules.taking(s, c);
            if (to >= 0 && prev[s] + perByte[rules.mode[to]] < took[to]) {
                took[to] = prev[s] + perByte[rules.mode[to]];
                takenFrom[i][to] = static_cast<signed char>(s);
            }
        }
        // A new segment may start after this byte; a segment always holds at least one byte.
        std::array<int, kMaxStates> cur = took;
        takenIn[i].fill(-1);
        for (int s = 0; s < rules.states; ++s) {
            if (took[s] != kNone)
                takenIn[i][s] = static_cast<signed char>(s);
        }
        for (int s = 0; s < rules.states; ++s) {
            if (took[s] == kNone)
                continue;
            for (int m = 0; m < kModes; ++m) {
                const int to = rules.opening(s, Mode(m));
                const int cost = (took[s] + 5) / 6 * 6 + head[m];
                if (to >= 0 && cost < cur[to]) {
                    cur[to] = cost;
                    takenIn[i][to] = static_cast<signed char>(s);
                }
            }
        }
        prev = cur;
    }

    // The cheapest state a split may end in, then the state of each byte along that path.
    int state = -1;
    for (int s = 0; s < rules.states; ++s) {
        if (rules.mayEnd(s) && prev[s] != kNone && takenIn[n - 1][s] == s && (state < 0 || prev[s] < prev[state]))
            state = s;
    }
    if (state < 0)
        return std::nullopt;
    std::vector<Mode> modes(n);
    for (int i = n - 1; i >= 0; --i) {
        const int took = takenIn[i][state];
        modes[i] = rules.mode[took];
        state = takenFrom[i][took];
    }
    return runs(modes, group);
}

// Any split: one state for each mode, which takes the characters of its mode.
constexpr Mode kPlainMode[kModes] = {Byte, Alnum, Numeric};
constexpr SplitRules kAnySplit{
    .states = kModes,
    .mode = kPlainMode,
    .first = {Byte, Alnum, Numeric},
    .taking =
        [](int state, unsigned char c) {
            const bool takes = state == Byte || (state == Alnum ? isAlnum(c) : isNumeric(c));
            return takes ? state : -1;
        },
    .opening = [](int state, Mode next) { return int(next) == state ? -1 : int(next); },
    .mayEnd = [](int) { return true; },
};

// The split of `data` into segments of fewest bits for the count-field widths of `group`.
Plan segment(const std::string &data, int group) { return *cheapestSplit(data, group, kAnySplit); }

// zbar, and the scanner apps built on it, guess the character set of each run of consecutive
// byte segments, trying Shift-JIS, ISO 8859-1, Big5 and UTF-8 in an order that changes as runs
// are read: a pure-ASCII run moves UTF-8 to the front, a run whose every byte >= 0x80 is followed
// by one in 0x40-0x7E or 0xA1-0xFE moves Big5 there, and the one that succeeds stays there. So
// UTF-8 is tried first, and succeeds, for all that follows a pure-ASCII byte run ended by a
// segment of another mode, as long as no run with non-ASCII bytes looks like Big5.
//
// States of the search for such a split: Before* come before any byte run has ended, where
// only ASCII may be taken; in a later byte run, Ascii has taken no byte >= 0x80 yet, Failed has
// failed zbar's Big5 test, Passing still passes it and Pending waits for the second byte of a
// Big5 pair. A run may end anywhere but in Passing.
enum State {
    BeforeByte,
    BeforeAlnum,
    BeforeNumeric,
    Ascii,
    Failed,
    Passing,
    Pending,
    AfterAlnum,
    AfterNumeric,
    kStates
};
static_assert(kStates <= kMaxStates);

constexpr Mode kStateMode[kStates] = {Byte, Alnum, Numeric, Byte, Byte, Byte, Byte, Alnum, Numeric};

// The state after `state` takes byte `c`, or -1 when it cannot take it.
int taking(int state, unsigned char c)
{
    switch (State(state)) {
    case BeforeByte:
        return c < 0x80 ? BeforeByte : -1;
    case BeforeAlnum:
    case AfterAlnum:
        return isAlnum(c) ? state : -1;
    case BeforeNumeric:
    case AfterNumeric:
        return isNumeric(c) ? state : -1;
    case Ascii:
    case Passing:
        return c < 0x80 ? state : c == 0xFF ? Failed : Pending;
    case Failed:
        return Failed;
    case Pending:
        return (c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE) ? Passing : Failed;
    case kStates:
        break;
    }
    return -1;
}

// The state of a new segment of `mode` after a segment that ended in `state`, or -1 when the
// segment may not end there.
int opening(int state, Mode mode)
{
    if (state == Passing || kStateMode[state] == mode)
        return -1;
    const bool before = state == BeforeAlnum || state == BeforeNumeric;
    if (mode == Byte)
        return before ? BeforeByte : Ascii;
    return mode == Alnum ? (before ? BeforeAlnum : AfterAlnum) : (before ? BeforeNumeric : AfterNumeric);
}

constexpr SplitRules kZbarReadsUtf8{
    .states = kStates,
    .mode = kStateMode,
    .first = {BeforeByte, BeforeAlnum, BeforeNumeric},
    .taking = taking,
    .opening = opening,
    .mayEnd = [](int state) { return state != Passing; },
};

// The split of fewest bits, for the count-field widths of `group`, that zbar reads as UTF-8,
// if there is one.
std::optional<Plan> segmentForZbar(const std::string &data, int group)
{
    // Only text with a byte >= 0x80 needs it, and only where an alphanumeric character after
    // the first byte comes before that byte.
    const auto high =
        std::find_if(data.begin(), data.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (high == data.end() || std::none_of(data.begin() + std::min<std::ptrdiff_t>(1, high - data.begin()), high,
                                           [](char c) { return isAlnum(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    return cheapestSplit(data, group, kZbarReadsUtf8);
}

// The symbol of a text: its version, its level, whether an ECI header naming UTF-8 comes before
// the segments, and the segments.
struct Choice {
    int version;
    QRecLevel level;
    bool eci;
    Plan plan;
};

// Smallest version that holds the data at `level`, if any.
std::optional<int> smallestVersion(const std::array<std::optional<Plan>, 3> &plans, QRecLevel level)
{
    for (int v = kMinVersion; v <= kMaxVersion; ++v) {
        if (plans[versionGroup(v)]->bits <= qr_capacity_bits(v, QrLevel(level)))
            return v;
    }
    return std::nullopt;
}

// `n` with the Polish noun of its unit in the form that the number takes: "1 bajt", "2 bajty",
// "5 bajtów".
std::string counted(qsizetype n, const char *one, const char *few, const char *many)
{
    const qsizetype tens = n % 100, ones = n % 10;
    const char *word = n == 1 ? one : (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14)) ? few : many;
    return std::to_string(n) + " " + word;
}

// Why a text fits no symbol: its length and the largest text of its kind, both in the unit of
// that limit (digits, characters of the alphanumeric set, or bytes of UTF-8).
std::string refusal(const std::string &data)
{
    const auto all = [&](bool (*is)(unsigned char)) {
        return std::all_of(data.begin(), data.end(), [is](char c) { return is(static_cast<unsigned char>(c)); });
    };
    const auto n = static_cast<qsizetype>(data.size());
    std::string has, most;
    if (all(isNumeric)) {
        has = counted(n, "cyfrę", "cyfry", "cyfr");
        most = "7089 cyfr";
    } else if (all(isAlnum)) {
        has = counted(n, "znak", "znaki", "znaków");
        most = "4296 znaków (cyfr, wielkich liter, spacji i $%*+-./:)";
    } else {
        has = counted(n, "bajt", "bajty", "bajtów") + " w UTF-8";
        most = "2953 bajty";
    }
    return "Tekst jest za długi na kod QR: ma " + has + ", a kod QR mieści najwyżej " + most + ".";
}

// The version and level that the text's cheapest split needs without a header: the smallest
// version at M, or at L for data too large for M, with that split for its count-field widths.
struct Sizing {
    int version;
    QRecLevel level;
    Plan plan;
};

Sizing sized(const std::string &data)
{
    std::array<std::optional<Plan>, 3> plans;
    for (int g = 0; g < 3; ++g)
        plans[g] = segment(data, g);
    QRecLevel level = QR_ECLEVEL_M;
    std::optional<int> version = smallestVersion(plans, level);
    if (!version) {
        level = QR_ECLEVEL_L;
        version = smallestVersion(plans, level);
    }
    if (!version) {
        throw std::length_error(refusal(data));
    }
    return {*version, level, std::move(*plans[versionGroup(*version)])};
}

// The strongest level, from `level` up, at which `bits` fit `version`.
QRecLevel strongest(int bits, int version, QRecLevel level)
{
    for (QRecLevel stronger : {QR_ECLEVEL_H, QR_ECLEVEL_Q, QR_ECLEVEL_M}) {
        if (stronger > level && bits <= qr_capacity_bits(version, QrLevel(stronger)))
            return stronger;
    }
    return level;
}

// The symbols with an ECI header that the sizing's version holds at its level, strongest level
// first; none for ASCII text, which every reader takes alike with or without one.
std::vector<Choice> withEci(const std::string &data, const Sizing &sizing)
{
    std::vector<Choice> choices;
    if (std::all_of(data.begin(), data.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return choices;
    const int bits = sizing.plan.bits + kEciHeaderBits;
    if (bits > qr_capacity_bits(sizing.version, QrLevel(sizing.level)))
        return choices;
    for (int level = strongest(bits, sizing.version, sizing.level); level >= sizing.level; --level)
        choices.push_back({sizing.version, QRecLevel(level), true, sizing.plan});
    return choices;
}

// The symbol without a header: stronger correction wherever it costs no larger symbol, and the
// split that zbar reads as UTF-8 where it fits the same version at the same level.
Choice withoutEci(const std::string &data, Sizing &&sizing)
{
    const QRecLevel level = strongest(sizing.plan.bits, sizing.version, sizing.level);
    std::optional<Plan> forZbar = segmentForZbar(data, versionGroup(sizing.version));
    if (forZbar && forZbar->bits <= qr_capacity_bits(sizing.version, QrLevel(level)))
        return {sizing.version, level, false, std::move(*forZbar)};
    return {sizing.version, level, false, std::move(sizing.plan)};
}

// Throws `what` with the cause of libqrencode's errno in Polish; the system's own words are nested.
[[noreturn]] void encoderFailure(const char *what)
{
    const int error = errno;
    const char *cause = error == ENOMEM   ? "zabrakło pamięci"
                        : error == ERANGE ? "dane nie mieszczą się w symbolu"
                                          : "nieprawidłowe dane";
    try {
        throw std::system_error(error, std::generic_category());
    } catch (...) {
        std::throw_with_nested(std::runtime_error(std::string(what) + ": " + cause + "."));
    }
}

struct QrcodeDeleter {
    void operator()(QRcode *c) const { QRcode_free(c); }
};
struct QrinputDeleter {
    void operator()(QRinput *i) const { QRinput_free(i); }
};

// libqrencode's symbol of `choice`, or nothing for a symbol with an ECI header that libqrencode
// made larger than asked: 4.1.1 counts the header 16 bits longer than it is where it picks the
// version, so data that leaves the version 12 to 27 bits free moves to the next one with it.
std::unique_ptr<QRcode, QrcodeDeleter> encoded(const std::string &data, const Choice &choice)
{
    std::unique_ptr<QRinput, QrinputDeleter> input(QRinput_new2(choice.version, choice.level));
    if (!input)
        throw std::bad_alloc();
    if (choice.eci && QRinput_appendECIheader(input.get(), kUtf8Eci) != 0)
        encoderFailure("Koder QR odrzucił nagłówek ECI");
    for (const Segment &s : choice.plan.segments) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(data.data() + s.begin);
        if (QRinput_append(input.get(), kLibMode[s.mode], s.length, bytes) != 0)
            encoderFailure("Koder QR odrzucił dane");
    }
    std::unique_ptr<QRcode, QrcodeDeleter> code(QRcode_encodeInput(input.get()));
    if (!code)
        encoderFailure("Koder QR zawiódł");
    if (choice.eci && code->version != choice.version)
        return nullptr;
    return code;
}

} // namespace

int qr_module_pixels(int version)
{
    const int modules = 17 + 4 * version;
    return std::max(2, 400 / (modules + 2 * kQuietZone));
}

QImage qr_picture(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const std::string data(utf8.constData(), static_cast<size_t>(utf8.size()));

    Sizing sizing = sized(data);
    std::unique_ptr<QRcode, QrcodeDeleter> code;
    for (const Choice &choice : withEci(data, sizing)) {
        if ((code = encoded(data, choice)))
            break;
    }
    if (!code) {
        const Choice choice = withoutEci(data, std::move(sizing));
        code = encoded(data, choice);
        if (code->version != choice.version)
            throw std::logic_error("Koder QR wybrał inną wersję symbolu niż obliczona.");
    }

    // Paint the modules in the display's own pixel format, so that showing the picture
    // converts nothing: one row of modules, then its copies.
    const int width = code->width;
    const int scale = qr_module_pixels(code->version);
    const int side = (width + 2 * kQuietZone) * scale;
    constexpr QRgb white = 0xffffffff, black = 0xff000000;
    QImage picture(side, side, QImage::Format_RGB32);
    picture.fill(white);
    for (int y = 0; y < width; ++y) {
        auto *row = reinterpret_cast<QRgb *>(picture.scanLine((y + kQuietZone) * scale));
        for (int x = 0; x < width; ++x) {
            if (code->data[y * width + x] & 1)
                std::fill_n(row + (x + kQuietZone) * scale, scale, black);
        }
        for (int r = 1; r < scale; ++r)
            std::memcpy(picture.scanLine((y + kQuietZone) * scale + r), row,
                        static_cast<size_t>(picture.bytesPerLine()));
    }
    return picture;
}
