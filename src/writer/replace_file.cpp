#include "writer/replace_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

// The calls that differ between Windows and POSIX, each failing with -1 and errno set.
#ifdef _WIN32
using NativePath = std::wstring;
struct FileSizeSignalIgnored {}; // no such signal
NativePath native(const QString &path) { return QDir::toNativeSeparators(path).toStdWString(); }
int createNew(const NativePath &p)
{
    return ::_wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long writeSome(int fd, const char *data, size_t size)
{
    return ::_write(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1 << 30)));
}
int syncFile(int fd) { return ::_commit(fd); }
int setMode(int, unsigned) { return 0; } // no permission bits: the read-only attribute is refused earlier
int closeFile(int fd) { return ::_close(fd); }
int removeFile(const NativePath &p) { return ::_wunlink(p.c_str()); }
void syncDirectory(const NativePath &) {} // MOVEFILE_WRITE_THROUGH has made the rename durable
bool directoryGone(const NativePath &dir) { return ::_waccess(dir.c_str(), 0) != 0; }
bool onlyOwnersReplace(const NativePath &, const NativePath &) { return false; } // no sticky folders
bool lockWhileSaving(int) { return true; }                                       // an open file cannot be removed there
bool stillNamed(int) { return true; }
void removeLeftovers(const NativePath &, const QString &) {}
int writeRight(const NativePath &p) { return ::_waccess(p.c_str(), 2) == 0 ? 0 : errno; }
bool inspect(const NativePath &p, bool &directory, bool &regular, unsigned &mode)
{
    struct _stat64 st{};
    if (::_wstat64(p.c_str(), &st) != 0)
        return false;
    directory = (st.st_mode & _S_IFDIR) != 0;
    regular = (st.st_mode & _S_IFREG) != 0;
    mode = st.st_mode;
    return true;
}
int renameOver(const NativePath &from, const NativePath &to)
{
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    switch (::GetLastError()) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    case ERROR_WRITE_PROTECT:
        errno = EROFS;
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
        errno = EACCES;
        break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        errno = EBUSY;
        break; // another program has the old file open
    default:
        errno = EIO;
        break;
    }
    return -1;
}
#else
using NativePath = QByteArray;
bool isLeftoverName(const char *entry, const QString &fileName);
NativePath native(const QString &path) { return QFile::encodeName(path); }
int createNew(const NativePath &p) { return ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }
long writeSome(int fd, const char *data, size_t size) { return ::write(fd, data, size); }
int syncFile(int fd) { return ::fsync(fd); }
// Without setuid, setgid and sticky: a picture is no program, and root saving over another
// user's setuid file would otherwise make a setuid file of root's.
int setMode(int fd, unsigned mode) { return ::fchmod(fd, mode & 0777); }
int closeFile(int fd) { return ::close(fd); }
int removeFile(const NativePath &p) { return ::unlink(p.constData()); }
int renameOver(const NativePath &from, const NativePath &to) { return ::rename(from.constData(), to.constData()); }
// A rename is durable only once the directory holding it is on the disk too.
void syncDirectory(const NativePath &dir)
{
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
// A deleted directory can still be the working directory: it then has no links left.
bool directoryGone(const NativePath &dir)
{
    struct stat st{};
    if (::stat(dir.constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    return st.st_nlink == 0;
}
int writeRight(const NativePath &p) { return ::faccessat(AT_FDCWD, p.constData(), W_OK, AT_EACCESS) == 0 ? 0 : errno; }
// Whether the sticky folder `dir` (as /tmp) keeps the user from replacing `file`: there only the
// file's owner, the folder's and root may.
bool onlyOwnersReplace(const NativePath &dir, const NativePath &file)
{
    struct stat folder{}, old{};
    if (::stat(dir.constData(), &folder) != 0 || ::lstat(file.constData(), &old) != 0)
        return false;
    const uid_t user = ::geteuid();
    return (folder.st_mode & S_ISVTX) != 0 && folder.st_uid != user && old.st_uid != user;
}
// A save's new file is locked from before it has a hidden name until it is renamed: a lock that
// ends with the process, however it ends, so that such a file whose lock is free is one that a
// kill left. Where a file system has no locks, no save removes any file. False where another
// save holds the lock of the file just made, which it took for such a leftover.
bool lockWhileSaving(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }
// Whether the named file `fd` still has its name: another save may have taken it for a leftover
// in the instant between its creation and its lock.
bool stillNamed(int fd)
{
    struct stat st{};
    return ::fstat(fd, &st) != 0 || st.st_nlink > 0;
}
// Removes from `dir` the hidden new files of `fileName` that saves killed before their rename
// left: regular files named as the writer names them, whose lock no live save holds. None of
// them ever became the file, which the save that calls this has just replaced.
void removeLeftovers(const NativePath &dir, const QString &fileName)
{
    DIR *listing = ::opendir(dir.constData());
    if (!listing)
        return;
    const int at = ::dirfd(listing);
    while (const dirent *entry = ::readdir(listing)) {
        if (!isLeftoverName(entry->d_name, fileName))
            continue;
        const int fd = ::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held{}, named{};
        // Removed only while its lock is ours and the name is still that file's.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            ::unlinkat(at, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(listing);
}
// Past a file-size limit (ulimit -f) the kernel raises SIGXFSZ, which ends the program; ignored
// while it lives, the write fails with EFBIG instead, which the message names.
class FileSizeSignalIgnored {
public:
    FileSizeSignalIgnored()
    {
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, &before);
    }
    ~FileSizeSignalIgnored() { ::sigaction(SIGXFSZ, &before, nullptr); }
    FileSizeSignalIgnored(const FileSizeSignalIgnored &) = delete;
    FileSizeSignalIgnored &operator=(const FileSizeSignalIgnored &) = delete;

private:
    struct sigaction before{};
};
bool inspect(const NativePath &p, bool &directory, bool &regular, unsigned &mode)
{
    struct stat st{};
    if (::stat(p.constData(), &st) != 0)
        return false;
    directory = S_ISDIR(st.st_mode);
    regular = S_ISREG(st.st_mode);
    mode = st.st_mode;
    return true;
}
#endif

#ifdef __linux__
// A new file in the directory `dir` that has no name, so that a kill leaves nothing of it.
int createUnnamed(const NativePath &dir) { return ::open(dir.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); }
// How the kernel or a file system (FAT, many FUSE ones) says that it has no unnamed files.
bool noUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS; }
// Gives the unnamed file `fd` the name `name`, failing with -1 and errno set.
int giveName(int fd, const NativePath &name)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != ENOENT)
        return -1;
    // Without /proc the descriptor itself is linked, which older kernels allow only to a
    // process with CAP_DAC_READ_SEARCH.
    return ::linkat(fd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH);
}
#endif

#ifdef _WIN32
// The full path of `path` for messages.
QString fullPath(const QString &path)
{
    const QFileInfo info(path);
    if (info.isAbsolute() || !QDir::currentPath().isEmpty())
        return QDir::cleanPath(info.absoluteFilePath());
    return path;
}
#else
// How many bytes the UTF-8 character at the start of `s` takes; 0 where no valid one starts.
int characterLength(const unsigned char *s, qsizetype left)
{
    if (s[0] < 0x80)
        return 1;
    // The lead byte gives the length, its own bits of the character and the least character
    // that needs that length (a longer form is invalid).
    struct Lead {
        unsigned char mask, pattern;
        int length;
        char32_t least;
    };
    static constexpr Lead kLeads[] = {{0xe0, 0xc0, 2, 0x80}, {0xf0, 0xe0, 3, 0x800}, {0xf8, 0xf0, 4, 0x10000}};
    const auto lead =
        std::find_if(std::begin(kLeads), std::end(kLeads), [&](const Lead &l) { return (s[0] & l.mask) == l.pattern; });
    if (lead == std::end(kLeads) || left < lead->length)
        return 0;
    const int length = lead->length;
    const char32_t least = lead->least;
    char32_t c = s[0] & static_cast<unsigned char>(~lead->mask);
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xc0) != 0x80)
            return 0;
        c = c << 6 | (s[i] & 0x3f);
    }
    const bool surrogate = c >= 0xd800 && c <= 0xdfff;
    return c < least || c > 0x10ffff || surrogate ? 0 : length;
}

// A name in the system's bytes as Qt shows names (UTF-8), but with each byte that is no part of
// a character as `ls -b` lists it, a backslash and three octal digits: Qt would show U+FFFD,
// which tells neither which byte it was nor one such name from another.
QString shownName(const QByteArray &name)
{
    QString shown;
    const auto *bytes = reinterpret_cast<const unsigned char *>(name.constData());
    for (qsizetype at = 0; at < name.size();) {
        if (const int length = characterLength(bytes + at, name.size() - at)) {
            shown += QString::fromUtf8(name.constData() + at, length);
            at += length;
        } else {
            shown += QStringLiteral("\\%1").arg(uint(bytes[at++]), 3, 8, QLatin1Char('0'));
        }
    }
    return shown;
}

// The working directory in the system's bytes; empty when it cannot be told. Where it has been
// deleted the system no longer tells its name, but Linux still shows where it was.
QByteArray workingDirectory()
{
    QByteArray buffer(4096, Qt::Uninitialized);
    while (::getcwd(buffer.data(), size_t(buffer.size())) == nullptr) {
        if (errno != ERANGE) {
#ifdef __linux__
            const ssize_t length = ::readlink("/proc/self/cwd", buffer.data(), size_t(buffer.size()));
            if (length > 0 && length < buffer.size()) {
                buffer.truncate(length);
                if (buffer.endsWith(" (deleted)"))
                    buffer.chop(10);
                return buffer;
            }
#endif
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
    buffer.truncate(qstrlen(buffer.constData()));
    return buffer;
}

// The full path of `path` for messages, its working directory shown as it is listed.
QString fullPath(const QString &path)
{
    const QFileInfo info(path);
    if (info.isAbsolute())
        return QDir::cleanPath(info.absoluteFilePath());
    const QByteArray here = workingDirectory();
    if (here.isEmpty())
        return path;
    return QDir::cleanPath(shownName(here) + QLatin1Char('/') + path);
}
#endif

struct Target {
    QString path;
    NativePath file;
    NativePath directory;
    bool exists = false;
    bool isDirectory = false;
    bool isRegular = false; // else a device, a FIFO or a link to one: its mode is no picture's
    unsigned mode = 0;
};

// Which was refused: changing the old file itself, making a file in its directory, or putting
// the new file in the old one's place.
enum class Refused { File, Directory, Replacing };

// The cause of `error` in Polish, without the system's own words; `full` is the target's full path.
std::string cause(int error, const Target &target, const QString &full, Refused what)
{
    const QString directory = QFileInfo(full).absolutePath();
    // File systems differ in what they say for a deleted directory (ext4 refuses an unnamed file
    // in it with EPERM), and a missing right is looked at before the deletion.
    if (directoryGone(target.directory))
        return "folder " + quoted_path(directory) + " już nie istnieje";
    switch (error) {
    case ENOSPC:
        return "na dysku nie ma dość wolnego miejsca";
    case EFBIG:
        return "na dysku nie ma dość miejsca: plik przekroczyłby dozwolony rozmiar";
#ifdef EDQUOT
    case EDQUOT:
        return "przekroczono przydział miejsca na dysku dla tego użytkownika";
#endif
    case EACCES:
    case EPERM:
        if (what == Refused::File)
            return "brak uprawnień do zmiany tego pliku";
        if (what == Refused::Replacing && onlyOwnersReplace(target.directory, target.file))
            return "folder " + quoted_path(directory) + " pozwala zastąpić ten plik tylko jego właścicielowi";
        return "brak uprawnień do zapisu w folderze " + quoted_path(directory);
    case EROFS:
        return "dysk z folderem " + quoted_path(directory) + " jest tylko do odczytu";
    case ENOENT:
        return "nie można utworzyć pliku w folderze " + quoted_path(directory);
    case EISDIR:
        return "w tym miejscu jest folder o nazwie " + quoted_path(QFileInfo(full).fileName());
    case EBUSY:
        return "plik jest otwarty w innym programie";
    case EIO:
        return "błąd wejścia-wyjścia dysku";
    default:
        return "nieoczekiwany błąd systemu (kod " + std::to_string(error) + ")";
    }
}

// Throws the Polish message with the system's error nested inside.
[[noreturn]] void fail(int error, const Target &target, Refused what = Refused::Directory)
{
    const QString full = fullPath(target.path);
    const std::string message =
        "Nie udało się zapisać pliku " + quoted_path(full) + ": " + cause(error, target, full, what) + ".";
    try {
        throw std::system_error(error, std::generic_category());
    } catch (...) {
        std::throw_with_nested(std::runtime_error(message));
    }
}

// A hidden name beside `target` that no other file is likely to have.
NativePath hiddenName(const Target &target)
{
    const QFileInfo info(target.path);
    return native(QStringLiteral("%1/.%2.%3.tmp")
                      .arg(info.path(), info.fileName())
                      .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
}

#ifndef _WIN32
// Whether `entry` is a name that hiddenName() gives beside a file named `fileName`.
bool isLeftoverName(const char *entry, const QString &fileName)
{
    const QByteArray name(entry);
    const QByteArray prefix = "." + QFile::encodeName(fileName) + ".";
    if (name.size() != prefix.size() + 12 || !name.startsWith(prefix) || !name.endsWith(".tmp"))
        return false;
    const QByteArray digits = name.mid(prefix.size(), 8);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
#endif

// Writes all of `bytes` to `fd`, gives it an old regular file's permission bits and flushes it
// to the disk: 0, or the error that stopped it.
int fill(int fd, const QByteArray &bytes, const Target &target)
{
    const FileSizeSignalIgnored limitReported;
    for (qsizetype done = 0; done < bytes.size();) {
        const long wrote = writeSome(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return wrote == 0 ? ENOSPC : errno;
        done += wrote;
    }
    // Best effort: some file systems (FAT) keep no permission bits, and the picture matters more.
    if (target.isRegular)
        setMode(fd, target.mode);
    return syncFile(fd) == 0 ? 0 : errno;
}

// The new file under a hidden name beside the old one from the start; a kill before the rename
// leaves it behind.
void replaceThroughNamedFile(const Target &target, const QByteArray &bytes)
{
    // The new file, whole and on the disk, beside the old one.
    NativePath temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = hiddenName(target);
        fd = createNew(temporary);
        if (fd < 0 && (errno != EEXIST || attempt == 100))
            fail(errno, target);
        if (fd >= 0) {
            if (!lockWhileSaving(fd) || !stillNamed(fd)) {
                closeFile(fd);
                fd = -1;
            }
        }
    }
    // Gives up: the new file goes, the old one stays.
    const auto abandon = [&](int error) {
        if (fd >= 0)
            closeFile(fd);
        removeFile(temporary);
        fail(error, target);
    };
    if (const int error = fill(fd, bytes, target))
        abandon(error);
    const int closed = closeFile(fd);
    fd = -1;
    if (closed != 0)
        abandon(errno);

    // The one step that makes it the file of that name.
    if (renameOver(temporary, target.file) != 0) {
        const int error = errno;
        removeFile(temporary); // the new file goes, the old one stays
        fail(error, target, Refused::Replacing);
    }
    syncDirectory(target.directory);
}

#ifdef __linux__
// The new file without a name until it is whole and on the disk, then named and at once renamed
// over the old one: only a kill between those two calls leaves it behind. False, with nothing
// changed, where the file system has no unnamed files or they cannot be named.
bool replaceThroughUnnamedFile(const Target &target, const QByteArray &bytes)
{
    // The new file, whole and on the disk; it vanishes with its descriptor until it is named.
    const int fd = createUnnamed(target.directory);
    if (fd < 0) {
        if (noUnnamedFiles(errno))
            return false;
        fail(errno, target);
    }
    lockWhileSaving(fd);
    if (const int error = fill(fd, bytes, target)) {
        closeFile(fd);
        fail(error, target);
    }

    // A hidden name of its own, since a link cannot replace a file.
    NativePath temporary;
    int named = -1;
    for (int attempt = 0; named != 0; ++attempt) {
        temporary = hiddenName(target);
        named = giveName(fd, temporary);
        if (named != 0 && (errno != EEXIST || attempt == 100)) {
            const int error = errno;
            closeFile(fd);
            // Neither /proc nor the capability to link a descriptor: the other way will do.
            if (error == ENOENT || error == EPERM)
                return false;
            fail(error, target);
        }
    }
    // The one step that makes it the file of that name, right after the naming: a kill between
    // the two is the only one that leaves the hidden name behind, so nothing else stands there.
    if (renameOver(temporary, target.file) != 0) {
        const int error = errno;
        closeFile(fd);
        removeFile(temporary); // the new file goes, the old one stays
        fail(error, target, Refused::Replacing);
    }
    // Its data reached the disk before it was named (fill), so closing it can lose nothing.
    closeFile(fd);
    syncDirectory(target.directory);
    return true;
}
#endif

} // namespace

void replace_file(const QString &path, const QByteArray &bytes)
{
    Target target;
    target.path = path;
    target.file = native(path);
    target.directory = native(QFileInfo(path).path());

    // What is there now: nothing, a file the user may replace, or something to refuse.
    target.exists = inspect(target.file, target.isDirectory, target.isRegular, target.mode);
    if (target.isDirectory)
        fail(EISDIR, target);
    if (target.exists) {
        if (const int error = writeRight(target.file))
            fail(error, target, Refused::File);
    }

#ifdef __linux__
    if (!replaceThroughUnnamedFile(target, bytes))
#endif
        replaceThroughNamedFile(target, bytes);
    removeLeftovers(target.directory, QFileInfo(path).fileName());
}

std::string quoted_path(const QString &path) { return "„" + QDir::toNativeSeparators(path).toStdString() + "”"; }
