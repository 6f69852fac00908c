#include "decoders.h"
#include "encoder/qr_encoder.h"
#include "scratch.h"
#include "writer/picture_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <stdexcept>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A picture of `colours` distinct colours, each in a band of its own.
QImage bands(int colours, int width = 300, int height = 20)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int x = 0; x < width; ++x) {
        const int i = x * colours / width;
        const QRgb c = qRgb(i & 0xff, (i >> 8) * 40, 255 - (i & 0xff));
        for (int y = 0; y < height; ++y)
            image.setPixel(x, y, c);
    }
    return image;
}

using Disk = ScratchDir::Disk;

// The two ways the writer has: an unnamed new file on the tmpfs, a named one on the FUSE disk.
struct DiskCase {
    Disk disk;
    const char *name;
};
constexpr DiskCase kDisks[] = {{Disk::Tmpfs, "tmpfs"}, {Disk::WithoutUnnamedFiles, "no O_TMPFILE"}};

// Why `dir` cannot serve a case on `disk`; empty when it can. On the FUSE disk the writer's other
// way is tried only where the file system really refuses unnamed files.
QString unfit(const ScratchDir &dir, Disk disk)
{
    if (disk == Disk::Tmpfs)
        return {};
    if (disk == Disk::Ext4) {
        if (!dir.onExt4())
            return QStringLiteral("neither a mounted ext4 image (root) nor /var/tmp on ext4 here");
        return {};
    }
    if (!dir.isMount())
        return QStringLiteral("a file system without O_TMPFILE needs root, /dev/fuse and fuse2fs");
    const int fd = ::open(QFile::encodeName(dir.path()).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return QStringLiteral("fuse2fs here makes unnamed files, so the other way cannot be tried on it");
    }
    return {};
}

// The process's umask set to `mask` while it lives.
struct UmaskWhileAlive {
    explicit UmaskWhileAlive(mode_t mask) : before(::umask(mask)) {}
    ~UmaskWhileAlive() { ::umask(before); }
    UmaskWhileAlive(const UmaskWhileAlive &) = delete;
    UmaskWhileAlive &operator=(const UmaskWhileAlive &) = delete;
    const mode_t before;
};

} // namespace

class WriterTest : public QObject {
    Q_OBJECT

private slots:
    void readsBackPixelForPixel_data();
    void readsBackPixelForPixel();
    void replacesAnOldFile_data();
    void replacesAnOldFile();
    void refusesWhatItCannotWrite_data();
    void refusesWhatItCannotWrite();
    void failedWriteLeavesTheOldFile_data();
    void failedWriteLeavesTheOldFile();
    void failsInADeletedWorkingDirectory_data();
    void failsInADeletedWorkingDirectory();
    void keepsThePermissionBits_data();
    void keepsThePermissionBits();
    void takesNoSpecialBits_data();
    void takesNoSpecialBits();
    void namesAFolderAsItIsListed_data();
    void namesAFolderAsItIsListed();
    void removesWhatAKilledSaveLeft_data();
    void removesWhatAKilledSaveLeft();
};

void WriterTest::readsBackPixelForPixel_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("palette");
    QTest::addColumn<QString>("name");

    QTest::newRow("QR Code, version 1") << qr_picture(QStringLiteral("kodqr")) << 2 << "kodqr.gif";
    QTest::newRow("QR Code, version 40") << qr_picture(QString(2953, QLatin1Char('x'))) << 2 << "kodqr.gif";
    QImage white(7, 5, QImage::Format_RGB32);
    white.fill(Qt::white);
    QTest::newRow("one colour") << white << 2 << "kodqr.gif";
    QTest::newRow("three colours") << bands(3) << 4 << "kodqr.gif";
    QTest::newRow("256 colours") << bands(256) << 256 << "kodqr.gif";
    QImage dot(1, 1, QImage::Format_RGB32);
    dot.fill(qRgb(10, 20, 30));
    QTest::newRow("one pixel") << dot << 2 << "kodqr.gif";
    QTest::newRow("upper-case extension") << bands(2) << 2 << "KODQR.GIF";
}

// giflib and ImageMagick both read back exactly the pixels, from one image with a colour table
// of the picture's colours padded to a power of two, and no transparency.
void WriterTest::readsBackPixelForPixel()
{
    QFETCH(QImage, image);
    QFETCH(int, palette);
    QFETCH(QString, name);
    ScratchDir dir;
    const QString file = dir.filePath(name);

    save_picture(image, file);

    const GifReading gif = readGif(file);
    QVERIFY2(gif.error.isEmpty(), qPrintable(gif.error));
    QCOMPARE(gif.images, 1);
    QCOMPARE(gif.paletteSize, palette);
    QVERIFY(!gif.transparent);
    QCOMPARE(gif.image, plainPixels(image));
    QVERIFY(fileContents(file).startsWith("GIF8"));
    QCOMPARE(dir.entries(), QStringList{name});

    QProcess convert;
    convert.start(QStringLiteral("convert"), {file, dir.filePath(QStringLiteral("again.png"))});
    QVERIFY(convert.waitForFinished(60000));
    QVERIFY2(convert.exitCode() == 0, convert.readAllStandardError().constData());
    QCOMPARE(plainPixels(QImage(dir.filePath(QStringLiteral("again.png")))), plainPixels(image));
}

void WriterTest::replacesAnOldFile_data()
{
    QTest::addColumn<int>("disk");
    for (const DiskCase &d : kDisks)
        QTest::newRow(d.name) << int(d.disk);
}

void WriterTest::replacesAnOldFile()
{
    QFETCH(int, disk);
    ScratchDir dir(1 << 20, Disk(disk));
    if (const QString why = unfit(dir, Disk(disk)); !why.isEmpty())
        QSKIP(qPrintable(why));
    const QString file = dir.filePath(QStringLiteral("kodqr.gif"));
    save_picture(qr_picture(QStringLiteral("pierwszy")), file);
    const QByteArray first = fileContents(file);
    save_picture(qr_picture(QStringLiteral("drugi")), file);
    QVERIFY(fileContents(file) != first);
    QCOMPARE(readWithZxing(readGif(file).image).bytes, QByteArray("drugi"));
    QCOMPARE(dir.entries(), QStringList{QStringLiteral("kodqr.gif")});
}

void WriterTest::refusesWhatItCannotWrite_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");

    const QImage symbol = qr_picture(QStringLiteral("kodqr"));
    QTest::newRow("PNG") << symbol << "kodqr.png" << "nieznany format „.png”";
    QTest::newRow("no extension") << symbol << "kodqr" << "nieznany format „.”";
    QTest::newRow("GIF inside the name only") << symbol << "kodqr.gif.bak" << "nieznany format „.bak”";
    QTest::newRow("257 colours") << bands(257) << "kodqr.gif" << "więcej niż 256 kolorów";
    QTest::newRow("empty image") << QImage() << "kodqr.gif" << "obrazek jest pusty";
}

// Refused before anything is written: an old file of the name stays as it was.
void WriterTest::refusesWhatItCannotWrite()
{
    QFETCH(QImage, image);
    QFETCH(QString, name);
    QFETCH(QString, message);
    ScratchDir dir;
    const QString file = dir.filePath(name);
    {
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old contents");
    }

    try {
        save_picture(image, file);
        QFAIL("the picture was written");
    } catch (const std::invalid_argument &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
    } catch (const std::length_error &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
    }
    QCOMPARE(fileContents(file), QByteArray("old contents"));
    QCOMPARE(dir.entries(), QStringList{name});
}

enum Fault {
    Full,
    AlmostFull,
    FileSizeLimit,
    FileSizeLimitMidway,
    ReadOnlyDisk,
    DirectoryWithoutRight,
    FileWithoutRight,
    StickyFolder,
    NameIsADirectory
};

void WriterTest::failedWriteLeavesTheOldFile_data()
{
    QTest::addColumn<int>("disk");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("cause");
    for (const DiskCase &d : kDisks) {
        const auto row = [&](const char *fault) -> QTestData & {
            return QTest::addRow("%s, %s", fault, d.name) << int(d.disk);
        };
        row("full disk") << int(Full) << ENOSPC << "na dysku nie ma dość wolnego miejsca";
        row("a few KB left") << int(AlmostFull) << ENOSPC << "na dysku nie ma dość wolnego miejsca";
        row("file-size limit") << int(FileSizeLimit) << EFBIG << "plik przekroczyłby dozwolony rozmiar";
        row("file-size limit past 4 KB") << int(FileSizeLimitMidway) << EFBIG << "plik przekroczyłby dozwolony rozmiar";
        row("read-only file system") << int(ReadOnlyDisk) << EROFS << "jest tylko do odczytu";
        row("directory without write right")
            << int(DirectoryWithoutRight) << EACCES << "brak uprawnień do zapisu w folderze „%1”";
        row("file without write right") << int(FileWithoutRight) << EACCES << "brak uprawnień do zmiany tego pliku";
        // fuse2fs lets anyone replace any file in a sticky folder.
        if (d.disk == Disk::Tmpfs)
            row("another user's file in a sticky folder")
                << int(StickyFolder) << EPERM << "folder „%1” pozwala zastąpić ten plik tylko jego właścicielowi";
        row("a directory of that name") << int(NameIsADirectory) << EISDIR << "folder o nazwie „kodqr.gif”";
    }
}

// A write that fails leaves the old file byte for byte and nothing beside it, names the file by
// its full path and the cause in Polish, with the system's error nested and not in the message,
// and the same write succeeds once the cause is gone.
void WriterTest::failedWriteLeavesTheOldFile()
{
    QFETCH(int, disk);
    QFETCH(int, fault);
    QFETCH(int, error);
    QFETCH(QString, cause);
    ScratchDir dir(256 * 1024, Disk(disk));
    if (const QString why = unfit(dir, Disk(disk)); !why.isEmpty())
        QSKIP(qPrintable(why));
    const bool needsMount = fault == Full || fault == AlmostFull || fault == ReadOnlyDisk;
    if (needsMount && !dir.isMount())
        QSKIP("this fault needs a tmpfs of its own, which only root can mount");
    if (fault == StickyFolder && ::geteuid() != 0)
        QSKIP("a file of another user than the one saving needs root to make");

    const QString file = dir.filePath(QStringLiteral("kodqr.gif"));
    if (fault == NameIsADirectory)
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("kodqr.gif")));
    else
        save_picture(qr_picture(QStringLiteral("stary")), file);
    const QByteArray old = fileContents(file);
    // Version 40: about 12 KB, more than the few KB left.
    const QImage fresh = qr_picture(QString(2900, QLatin1Char('n')));

    QString message;
    int nested = 0;
    const auto attempt = [&] {
        try {
            save_picture(fresh, file);
            message = QStringLiteral("written");
        } catch (const std::runtime_error &e) {
            message = QString::fromUtf8(e.what());
            try {
                std::rethrow_if_nested(e);
            } catch (const std::system_error &system) {
                nested = system.code().value();
                QVERIFY2(!message.contains(QString::fromUtf8(system.what())), qPrintable(message));
            }
        }
    };
    switch (Fault(fault)) {
    case Full:
        dir.whenFull(attempt);
        break;
    case AlmostFull:
        dir.whenAlmostFull(4096, attempt);
        break;
    case FileSizeLimit:
        ScratchDir::withFileSizeLimit(attempt);
        break;
    case FileSizeLimitMidway:
        // The first write is cut short at the limit, the next one refused.
        ScratchDir::withFileSizeLimit(attempt, 4096);
        break;
    case ReadOnlyDisk:
        dir.whenReadOnly(attempt);
        break;
    case DirectoryWithoutRight:
        // Only the directory forbids it: the old file itself may be written by anyone.
        QVERIFY(
            QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther));
        dir.asUserWithoutRight(attempt);
        break;
    case FileWithoutRight:
        // Only the file forbids it: anyone may make files in the directory.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadOther));
        ScratchDir::asOtherUser(attempt);
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
        break;
    case StickyFolder:
        // Only the sticky bit forbids it, as in /tmp: anyone may write the folder and the file.
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 01777), 0);
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0666), 0);
        ScratchDir::asOtherUser(attempt);
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        break;
    case NameIsADirectory:
        attempt();
        QVERIFY(QFileInfo(file).isDir());
        QVERIFY(QDir(dir.path()).rmdir(QStringLiteral("kodqr.gif")));
        break;
    }

    QVERIFY2(message.startsWith(QStringLiteral("Nie udało się zapisać pliku „%1”: ").arg(file)), qPrintable(message));
    QVERIFY2(message.contains(cause.replace(QStringLiteral("%1"), dir.path())), qPrintable(message));
    QCOMPARE(nested, error);
    QCOMPARE(fileContents(file), old);
    QCOMPARE(dir.entries(), fault == NameIsADirectory ? QStringList() : QStringList{QStringLiteral("kodqr.gif")});

    save_picture(fresh, file);
    QCOMPARE(readGif(file).image, plainPixels(fresh));
}

void WriterTest::failsInADeletedWorkingDirectory_data()
{
    QTest::addColumn<int>("disk");
    QTest::addColumn<bool>("otherUser");
    for (const DiskCase &d : kDisks)
        QTest::newRow(d.name) << int(d.disk) << false;
    // ext4 refuses an unnamed file in a deleted directory with EPERM, not ENOENT; and a user who
    // may not write the directory is refused with EACCES before its deletion is looked at.
    QTest::newRow("ext4") << int(Disk::Ext4) << false;
    for (const DiskCase &d : kDisks)
        QTest::addRow("%s, another user", d.name) << int(d.disk) << true;
    QTest::newRow("ext4, another user") << int(Disk::Ext4) << true;
}

// The working directory deleted under the program: the message says so and where it was,
// whatever error the file system gives for it.
void WriterTest::failsInADeletedWorkingDirectory()
{
    QFETCH(int, disk);
    QFETCH(bool, otherUser);
    ScratchDir dir(4 << 20, Disk(disk));
    if (const QString why = unfit(dir, Disk(disk)); !why.isEmpty())
        QSKIP(qPrintable(why));
    const QString gone = dir.filePath(QStringLiteral("usunięty"));
    QVERIFY(QDir().mkdir(gone));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(gone));
    QVERIFY(QDir().rmdir(gone));

    QString message;
    const auto attempt = [&] {
        try {
            save_picture(qr_picture(QStringLiteral("x")), QStringLiteral("kodqr.gif"));
        } catch (const std::runtime_error &e) {
            message = QString::fromUtf8(e.what());
        }
    };
    if (otherUser)
        ScratchDir::asOtherUser(attempt);
    else
        attempt();
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(message,
             QStringLiteral("Nie udało się zapisać pliku „%1/kodqr.gif”: folder „%1” już nie istnieje.").arg(gone));
    QVERIFY(dir.entries().isEmpty());
}

// The new file takes the old one's permission bits, also those that forbid writing it.
void WriterTest::keepsThePermissionBits_data()
{
    QTest::addColumn<int>("disk");
    QTest::addColumn<int>("mode");
    for (const DiskCase &d : kDisks) {
        for (const int mode : {0640, 0604, 0444})
            QTest::addRow("%04o, %s", mode, d.name) << int(d.disk) << mode;
    }
}

void WriterTest::keepsThePermissionBits()
{
    QFETCH(int, disk);
    QFETCH(int, mode);
    if ((mode & 0200) == 0 && ::geteuid() != 0)
        QSKIP("only root may replace a file it may not write");
    ScratchDir dir(1 << 20, Disk(disk));
    if (const QString why = unfit(dir, Disk(disk)); !why.isEmpty())
        QSKIP(qPrintable(why));
    const QString file = dir.filePath(QStringLiteral("kodqr.gif"));
    const QByteArray name = QFile::encodeName(file);
    save_picture(qr_picture(QStringLiteral("stary")), file);
    QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);

    save_picture(qr_picture(QStringLiteral("nowy")), file);
    struct stat st{};
    QCOMPARE(::stat(name.constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), mode);
    QCOMPARE(readWithZxing(readGif(file).image).bytes, QByteArray("nowy"));
}

enum OldKind { RegularFile, OtherUsersFile, Fifo, LinkToDevice };

void WriterTest::takesNoSpecialBits_data()
{
    QTest::addColumn<int>("disk");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("expected");
    // Under the umask 027: a file made anew is 0640.
    for (const DiskCase &d : kDisks) {
        const auto row = [&](const char *what) -> QTestData & {
            return QTest::addRow("%s, %s", what, d.name) << int(d.disk);
        };
        row("setuid") << int(RegularFile) << 04755 << 0755;
        row("setgid") << int(RegularFile) << 02750 << 0750;
        row("sticky") << int(RegularFile) << 01644 << 0644;
        row("all three, another user's") << int(OtherUsersFile) << 07777 << 0777;
        row("FIFO") << int(Fifo) << 0600 << 0640;
        row("link to /dev/null") << int(LinkToDevice) << 0 << 0640;
    }
}

// A picture is no program: the old file's setuid, setgid and sticky bits are not carried over,
// and where kodqr.gif is no regular file, the new one has the mode of any new file.
void WriterTest::takesNoSpecialBits()
{
    QFETCH(int, disk);
    QFETCH(int, kind);
    QFETCH(int, mode);
    QFETCH(int, expected);
    ScratchDir dir(1 << 20, Disk(disk));
    if (const QString why = unfit(dir, Disk(disk)); !why.isEmpty())
        QSKIP(qPrintable(why));
    const QString file = dir.filePath(QStringLiteral("kodqr.gif"));
    const QByteArray name = QFile::encodeName(file);
    switch (OldKind(kind)) {
    case RegularFile:
    case OtherUsersFile:
        save_picture(qr_picture(QStringLiteral("stary")), file);
        // Only root may give a file away; the bits are what matters here.
        if (kind == OtherUsersFile && ::geteuid() == 0)
            QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
        break;
    case Fifo:
        QCOMPARE(::mkfifo(name.constData(), mode_t(mode)), 0);
        QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
        break;
    case LinkToDevice:
        QCOMPARE(::symlink("/dev/null", name.constData()), 0);
        break;
    }

    {
        const UmaskWhileAlive umask(027);
        save_picture(qr_picture(QStringLiteral("nowy")), file);
    }

    struct stat st{};
    QCOMPARE(::lstat(name.constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(QString::number(st.st_mode & 07777, 8), QString::number(expected, 8));
    QCOMPARE(readWithZxing(readGif(file).image).bytes, QByteArray("nowy"));
    QCOMPARE(dir.entries(), QStringList{QStringLiteral("kodqr.gif")});
    QCOMPARE(::stat("/dev/null", &st), 0);
    QVERIFY(S_ISCHR(st.st_mode));
}

void WriterTest::namesAFolderAsItIsListed_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("UTF-8") << QByteArray("żółw") << QStringLiteral("żółw") << false;
    QTest::newRow("Latin-1") << QByteArray("caf\xe9") << QStringLiteral("caf\\351") << false;
    QTest::newRow("Latin-1, deleted") << QByteArray("caf\xe9") << QStringLiteral("caf\\351") << true;
    QTest::newRow("UTF-8 cut short") << QByteArray("\xc5"
                                                   "x")
                                     << QStringLiteral("\\305x") << false;
    QTest::newRow("UTF-8 of a surrogate") << QByteArray("\xed\xa0\x80") << QStringLiteral("\\355\\240\\200") << false;
}

// A folder's name that is not UTF-8 is shown as ls -b lists it: each byte that is no part of a
// character as a backslash and three octal digits, never as U+FFFD.
void WriterTest::namesAFolderAsItIsListed()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QFETCH(bool, deleted);
    ScratchDir dir;
    const QByteArray folder = QFile::encodeName(dir.path()) + '/' + name;
    // Qt cannot remove what it cannot name: the test removes it.
    const auto removeFolder = qScopeGuard([&] {
        ::rmdir((folder + "/kodqr.gif").constData());
        ::rmdir(folder.constData());
    });
    QCOMPARE(::mkdir(folder.constData(), 0755), 0);
    // A folder named kodqr.gif refuses the save, for any user.
    QCOMPARE(::mkdir((folder + "/kodqr.gif").constData(), 0755), 0);
    InWorkingDir cwd(folder);
    if (deleted) {
        QCOMPARE(::rmdir((folder + "/kodqr.gif").constData()), 0);
        QCOMPARE(::rmdir(folder.constData()), 0);
    }

    QString message;
    try {
        save_picture(qr_picture(QStringLiteral("x")), QStringLiteral("kodqr.gif"));
    } catch (const std::runtime_error &e) {
        message = QString::fromUtf8(e.what());
    }
    const QString where = dir.path() + QLatin1Char('/') + shown;
    if (deleted)
        QCOMPARE(
            message,
            QStringLiteral("Nie udało się zapisać pliku „%1/kodqr.gif”: folder „%1” już nie istnieje.").arg(where));
    else
        QCOMPARE(message,
                 QStringLiteral(
                     "Nie udało się zapisać pliku „%1/kodqr.gif”: w tym miejscu jest folder o nazwie „kodqr.gif”.")
                     .arg(where));
}

enum Beside { KilledSavesFile, LiveSavesFile, LinkByThatName };

void WriterTest::removesWhatAKilledSaveLeft_data()
{
    QTest::addColumn<int>("disk");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("beside");
    QTest::addColumn<bool>("removed");
    for (const DiskCase &d : kDisks) {
        const auto row = [&](const char *what) -> QTestData & {
            return QTest::addRow("%s, %s", what, d.name) << int(d.disk);
        };
        row("left by a killed save") << QStringLiteral(".kodqr.gif.0123abcd.tmp") << int(KilledSavesFile) << true;
        row("another save's, still writing")
            << QStringLiteral(".kodqr.gif.89abcdef.tmp") << int(LiveSavesFile) << false;
        row("a link by such a name") << QStringLiteral(".kodqr.gif.0123abcd.tmp") << int(LinkByThatName) << false;
        row("seven digits") << QStringLiteral(".kodqr.gif.0123abc.tmp") << int(KilledSavesFile) << false;
        row("capital digits") << QStringLiteral(".kodqr.gif.0123ABCD.tmp") << int(KilledSavesFile) << false;
        row("not hidden") << QStringLiteral("kodqr.gif.0123abcd.tmp") << int(KilledSavesFile) << false;
        row("another file's") << QStringLiteral(".kodqr.png.0123abcd.tmp") << int(KilledSavesFile) << false;
    }
}

// A save killed between naming its new file and the rename leaves that file under a hidden name;
// the next save in the folder removes it, and nothing else: not a live save's, not a link, not a
// file named otherwise.
void WriterTest::removesWhatAKilledSaveLeft()
{
    QFETCH(int, disk);
    QFETCH(QString, name);
    QFETCH(int, beside);
    QFETCH(bool, removed);
    ScratchDir dir(1 << 20, Disk(disk));
    if (const QString why = unfit(dir, Disk(disk)); !why.isEmpty())
        QSKIP(qPrintable(why));
    const QString file = dir.filePath(QStringLiteral("kodqr.gif"));
    const QString left = dir.filePath(name);
    const QString kept = dir.filePath(QStringLiteral("zdjęcie.gif"));
    save_picture(qr_picture(QStringLiteral("stary")), file);
    int live = -1;
    const auto closeLive = qScopeGuard([&] {
        if (live >= 0)
            ::close(live);
    });
    if (beside == LinkByThatName) {
        save_picture(qr_picture(QStringLiteral("zdjęcie")), kept);
        QVERIFY(QFile::link(QStringLiteral("zdjęcie.gif"), left));
    } else {
        QFile::copy(file, left);
        // A live save holds the lock of its new file until the rename.
        if (beside == LiveSavesFile) {
            live = ::open(QFile::encodeName(left).constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(live >= 0);
            QCOMPARE(::flock(live, LOCK_EX | LOCK_NB), 0);
        }
    }

    save_picture(qr_picture(QStringLiteral("nowy")), file);

    QCOMPARE(readWithZxing(readGif(file).image).bytes, QByteArray("nowy"));
    QCOMPARE(QFileInfo::exists(left) || QFileInfo(left).isSymLink(), !removed);
    if (beside == LinkByThatName)
        QCOMPARE(readWithZxing(readGif(kept).image).bytes, QByteArray("zdjęcie"));
}

QTEST_GUILESS_MAIN(WriterTest)
#include "test_writer.moc"
