#pragma once

#include <QByteArray>
#include <QString>

#include <string>

// Puts `bytes` in the place of the file at `path` as one whole: they are written to a new file
// beside it, flushed to the disk, given the old file's permission bits (not setuid, setgid or
// sticky; a new file's mode where the old one is no regular file) and then renamed over the old
// file. A failure at any step leaves an old file exactly as it was and no new file behind.
// On Linux the new file has no name until it is whole (O_TMPFILE), so that a kill leaves nothing
// behind but in the instant between naming it and the rename; where the file system makes no
// such files (FAT, many FUSE ones), it has a hidden name of its own from the start. Such a file
// that a killed save left beside the old one is removed by the next save there (not on Windows).
//
// Refuses to replace a directory, and a file that the user may not write. Throws
// std::runtime_error whose message is a Polish sentence that names the file by its full path and
// the cause; the system's own error is nested in it as a std::system_error. A working
// directory's bytes that are no UTF-8 character show in it as `ls -b` lists them (\351).
void replace_file(const QString &path, const QByteArray &bytes);

// `path` in Polish quotation marks („…”), with the system's own separators (backslashes on
// Windows, as Explorer shows it): how the writer's messages name a file.
std::string quoted_path(const QString &path);
