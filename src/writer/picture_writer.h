#pragma once

#include <QImage>
#include <QString>

// Writes `image` to the file `path` in the format that the name's extension gives, of which only
// ".gif" (in any case) is known. The file is encoded whole in memory and then put in place of
// any old one by replace_file(), so a failure at any point leaves an old file exactly as it was
// and no temporary file behind.
//
// The GIF holds one image of the picture's size with a global colour table of exactly its
// colours, padded with black to a power of two in the range [2, 256], and no transparency.
// Throws std::invalid_argument for another extension or an empty image, std::length_error for a
// picture of more than 256 colours or a side over 65535 pixels, and std::runtime_error when the
// file cannot be written (with the system's error nested, as replace_file() says); each message
// is a Polish sentence naming the file and the cause.
void save_picture(const QImage &image, const QString &path);
