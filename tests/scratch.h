#pragma once

#include <QString>
#include <QTemporaryDir>

#include <functional>

// A fresh directory for one case, on a small tmpfs of its own wherever the test may mount one
// (as root), so that a full disk and a read-only file system are real. Elsewhere it is a plain
// temporary directory and those faults are made another way.
//
// Disk::WithoutUnnamedFiles puts it instead on an ext2 image of that size mounted through FUSE
// by fuse2fs, a real file system that refuses unnamed files (O_TMPFILE); it needs root,
// /dev/fuse and fuse2fs, and where one is missing it is a plain temporary directory.
//
// Disk::Ext4 puts it on an ext4 image of that size mounted through a loop device where the test
// may mount one (as root), else in a plain directory under /var/tmp, which is on the machine's
// own disk; onExt4() tells whether it is on ext4 (most Linux disks) either way.
class ScratchDir {
public:
    enum class Disk { Tmpfs, WithoutUnnamedFiles, Ext4 };
    explicit ScratchDir(qint64 bytes = 1 << 20, Disk disk = Disk::Tmpfs);
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    QString path() const { return dir.path(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }
    // The names in the directory, hidden ones included, sorted.
    QStringList entries() const;

    // Runs `write` while the directory cannot be written: remounted read-only, or else without
    // write permission, and as user nobody when the test runs as root.
    void withoutWriteRight(const std::function<void()> &write);

    // Runs `write` while no byte more fits: the tmpfs filled up by a file that is removed
    // afterwards, or else a file-size limit of a few bytes for the process.
    void whenFull(const std::function<void()> &write);

    // Whether the directory is a file system of its own (the tmpfs, FUSE or ext4 one), which needs root.
    bool isMount() const { return mounted; }
    // Whether the directory is on ext2, ext3 or ext4, which share one kernel driver.
    bool onExt4() const;
    // Runs `write` while only `left` bytes fit on the tmpfs; needs isMount().
    void whenAlmostFull(qint64 left, const std::function<void()> &write);
    // Runs `write` with the tmpfs remounted read-only; needs isMount().
    void whenReadOnly(const std::function<void()> &write);
    // Runs `write` while the process may make no file larger than `bytes`, SIGXFSZ left to its
    // default action of ending the process.
    static void withFileSizeLimit(const std::function<void()> &write, qint64 bytes = 16);
    // Runs `write` as nobody when the test runs as root, else as the test's own user.
    static void asOtherUser(const std::function<void()> &write);
    // Runs `write` as a user who may not write the directory: as nobody when the test runs as
    // root, with the directory's write bits off.
    void asUserWithoutRight(const std::function<void()> &write);

private:
    QTemporaryDir dir;
    bool mounted = false;
    QString image; // the FUSE file system's ext2 image or the ext4 one, beside the directory
};

// The whole contents of the file at `path`; empty when it cannot be read.
QByteArray fileContents(const QString &path);

// Makes the directory of `scratch` the working directory while it lives.
class InWorkingDir {
public:
    explicit InWorkingDir(const ScratchDir &scratch);
    // Makes `path`, a directory, the working directory while it lives.
    explicit InWorkingDir(const QString &path);
    // The same for the directory at the system's own bytes `path`, which need not be UTF-8.
    explicit InWorkingDir(const QByteArray &path);
    ~InWorkingDir();
    InWorkingDir(const InWorkingDir &) = delete;
    InWorkingDir &operator=(const InWorkingDir &) = delete;

private:
    QString previous;
};
