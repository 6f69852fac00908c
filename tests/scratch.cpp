#include "scratch.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;
const char *const kFiller = "filler";

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

ScratchDir::ScratchDir(qint64 bytes)
{
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    mounted = ::mount("tmpfs", native(dir.path()).constData(), "tmpfs", 0, options.constData()) == 0;
}

ScratchDir::~ScratchDir()
{
    if (mounted)
        ::umount2(native(dir.path()).constData(), MNT_DETACH);
}

QStringList ScratchDir::entries() const
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

void ScratchDir::withoutWriteRight(const std::function<void()> &write)
{
    const QByteArray where = native(dir.path());
    if (mounted) {
        QCOMPARE(::mount("tmpfs", where.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
        write();
        QCOMPARE(::mount("tmpfs", where.constData(), "tmpfs", MS_REMOUNT, nullptr), 0);
        return;
    }
    QCOMPARE(::chmod(where.constData(), 0555), 0);
    const bool root = ::geteuid() == 0;
    if (root)
        QCOMPARE(::seteuid(kNobody), 0);
    write();
    if (root)
        QCOMPARE(::seteuid(0), 0);
    QCOMPARE(::chmod(where.constData(), 0755), 0);
}

void ScratchDir::whenFull(const std::function<void()> &write)
{
    if (mounted) {
        QFile filler(filePath(QString::fromLatin1(kFiller)));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, '\0');
        while (filler.write(block) == block.size()) {
        }
        filler.close();
        write();
        QVERIFY(filler.remove());
        return;
    }
    // Past the limit a write fails with EFBIG instead of raising SIGXFSZ.
    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = before;
    tight.rlim_cur = 16;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    write();
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, oldHandler);
}

InWorkingDir::InWorkingDir(const ScratchDir &scratch) : previous(QDir::currentPath())
{
    QDir::setCurrent(scratch.path());
}

InWorkingDir::~InWorkingDir()
{
    QDir::setCurrent(previous);
}

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
