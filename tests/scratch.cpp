#include "scratch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
const char *const kFiller = "filler";

QByteArray native(const QString &path) { return QFile::encodeName(path); }

// Where a directory of Disk::Ext4 is made when no image can be mounted: /tmp is a tmpfs on many
// systems, /var/tmp is on the disk. Empty for QTemporaryDir's own place.
QString ext4Template(ScratchDir::Disk disk)
{
    if (disk != ScratchDir::Disk::Ext4 || ::geteuid() == 0)
        return {};
    return QStringLiteral("/var/tmp/%1-XXXXXX").arg(QCoreApplication::applicationName());
}

// Makes a file system in a new image file `image` of `bytes` with the command `format` and
// mounts it on `dir` with the command `mount` (each a program and its arguments): whether it is
// mounted, and then empty and open to all as the tmpfs is (mkfs makes a lost+found).
bool mountImage(const QString &image, qint64 bytes, QStringList format, QStringList mount, const QString &dir)
{
    QFile blank(image);
    if (!blank.open(QIODevice::WriteOnly) || !blank.resize(bytes))
        return false;
    blank.close();
    const QString formatter = format.takeFirst(), mounter = mount.takeFirst();
    if (QProcess::execute(formatter, format) != 0 || QProcess::execute(mounter, mount) != 0)
        return false;
    QDir(dir).rmdir(QStringLiteral("lost+found"));
    ::chmod(native(dir).constData(), 0755);
    return true;
}

} // namespace

ScratchDir::ScratchDir(qint64 bytes, Disk disk) : dir(ext4Template(disk))
{
    if (disk == Disk::Tmpfs) {
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        mounted = ::mount("tmpfs", native(dir.path()).constData(), "tmpfs", 0, options.constData()) == 0;
        return;
    }
    if (disk == Disk::Ext4) {
        if (::geteuid() != 0)
            return;
        image = dir.path() + QStringLiteral(".ext4");
        mounted = mountImage(
            image, bytes, {QStringLiteral("mkfs.ext4"), QStringLiteral("-q"), QStringLiteral("-F"), image},
            {QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("loop"), image, dir.path()}, dir.path());
        return;
    }
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
        return;
    // fuse2fs runs as a daemon until the directory is unmounted; others than root may use it too,
    // and a file removed right after its close goes at once, not under a .fuse_hidden name.
    image = dir.path() + QStringLiteral(".ext2");
    mounted = mountImage(
        image, bytes,
        {QStringLiteral("mke2fs"), QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ext2"),
         QStringLiteral("-F"), image},
        {QStringLiteral("fuse2fs"), image, dir.path(), QStringLiteral("-o"), QStringLiteral("allow_other,hard_remove")},
        dir.path());
}

ScratchDir::~ScratchDir()
{
    if (mounted)
        ::umount2(native(dir.path()).constData(), MNT_DETACH);
    if (!image.isEmpty())
        QFile::remove(image);
}

bool ScratchDir::onExt4() const
{
    constexpr long kExtMagic = 0xEF53;
    struct statfs fs{};
    return ::statfs(native(dir.path()).constData(), &fs) == 0 && fs.f_type == kExtMagic;
}

QStringList ScratchDir::entries() const
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

void ScratchDir::withoutWriteRight(const std::function<void()> &write)
{
    if (mounted)
        whenReadOnly(write);
    else
        asUserWithoutRight(write);
}

void ScratchDir::whenReadOnly(const std::function<void()> &write)
{
    QVERIFY(mounted);
    const QByteArray where = native(dir.path());
    QCOMPARE(::mount("tmpfs", where.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
    write();
    QCOMPARE(::mount("tmpfs", where.constData(), "tmpfs", MS_REMOUNT, nullptr), 0);
}

void ScratchDir::asUserWithoutRight(const std::function<void()> &write)
{
    const QByteArray where = native(dir.path());
    QCOMPARE(::chmod(where.constData(), 0555), 0);
    asOtherUser(write);
    QCOMPARE(::chmod(where.constData(), 0755), 0);
}

void ScratchDir::asOtherUser(const std::function<void()> &write)
{
    // The groups too, root's supplementary ones included (a container's root and sudo have some):
    // a file's group bits, not its bits for others, apply to a member of its group.
    const bool root = ::geteuid() == 0;
    std::vector<gid_t> groups;
    if (root) {
        groups.resize(static_cast<size_t>(std::max(0, ::getgroups(0, nullptr))));
        QCOMPARE(::getgroups(static_cast<int>(groups.size()), groups.data()), static_cast<int>(groups.size()));
        QCOMPARE(::setgroups(0, nullptr), 0);
        QCOMPARE(::setegid(kNogroup), 0);
        QCOMPARE(::seteuid(kNobody), 0);
    }
    write();
    if (root) {
        QCOMPARE(::seteuid(0), 0);
        QCOMPARE(::setegid(0), 0);
        QCOMPARE(::setgroups(groups.size(), groups.data()), 0);
    }
}

void ScratchDir::whenFull(const std::function<void()> &write)
{
    if (mounted) {
        whenAlmostFull(0, write);
        return;
    }
    withFileSizeLimit(write);
}

void ScratchDir::withFileSizeLimit(const std::function<void()> &write, qint64 bytes)
{
    // SIGXFSZ as a program starts with it (ulimit -f in a shell): past the limit it ends the
    // process unless the writer keeps it off.
    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_DFL);
    rlimit tight = before;
    tight.rlim_cur = rlim_t(bytes);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    write();
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, oldHandler);
}

void ScratchDir::whenAlmostFull(qint64 left, const std::function<void()> &write)
{
    QVERIFY(mounted);
    QFile filler(filePath(QString::fromLatin1(kFiller)));
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, '\0');
    while (filler.write(block) == block.size()) {}
    QVERIFY(filler.resize(std::max<qint64>(0, filler.size() - left)));
    filler.close();
    write();
    QVERIFY(filler.remove());
}

InWorkingDir::InWorkingDir(const ScratchDir &scratch) : InWorkingDir(scratch.path()) {}

InWorkingDir::InWorkingDir(const QString &path) : previous(QDir::currentPath()) { QDir::setCurrent(path); }

InWorkingDir::InWorkingDir(const QByteArray &path) : previous(QDir::currentPath())
{
    QVERIFY(::chdir(path.constData()) == 0);
}

InWorkingDir::~InWorkingDir() { QDir::setCurrent(previous); }

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
