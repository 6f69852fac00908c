/*
 * Shows a pixmap at its own device-independent size and turns a left-button drag into a copy of
 * what the callback returns. A press stores the point that later moves are measured from; without
 * a pixmap, sizing and painting fall back to QLabel.
 */
#include "window/picture_label.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <cmath>

PictureLabel::PictureLabel(QWidget *parent, std::function<std::unique_ptr<QMimeData>()> data)
    : QLabel(QString(), parent), data(std::move(data))
{
}

QSize PictureLabel::sizeHint() const
{
    const QPixmap shown = pixmap();
    if (shown.isNull())
        return QLabel::sizeHint();
    const QSizeF size = shown.deviceIndependentSize();
    // The 1e-6 absorbs floating-point error before rounding up: 100.0000001 gives 100, while 83.33
    // gives 84.
    return QSize(int(std::ceil(size.width() - 1e-6)), int(std::ceil(size.height() - 1e-6)));
}

// Whole, at its own size: the style's way rounds the picture's logical size and can leave out its
// last row and column of device pixels.
void PictureLabel::paintEvent(QPaintEvent *e)
{
    const QPixmap shown = pixmap();
    if (shown.isNull())
        return QLabel::paintEvent(e);
    QPainter painter(this);
    painter.drawPixmap(QPointF(contentsRect().topLeft()), shown);
}

void PictureLabel::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        pressedAt = e->position().toPoint();
    QLabel::mousePressEvent(e);
}

void PictureLabel::mouseMoveEvent(QMouseEvent *e)
{
    const bool far = (e->position().toPoint() - pressedAt).manhattanLength() >= QApplication::startDragDistance();
    if (!(e->buttons() & Qt::LeftButton) || !far)
        return QLabel::mouseMoveEvent(e);
    std::unique_ptr<QMimeData> image = data();
    if (!image)
        return;
    auto *drag = new QDrag(this);
    const QPixmap shown = pixmap();
    drag->setPixmap(shown.scaled(shown.size() / 4, Qt::KeepAspectRatio, Qt::FastTransformation));
    // The drag takes ownership of the data, hence release(); exec() returns only once the drag has
    // ended.
    drag->setMimeData(image.release());
    drag->exec(Qt::CopyAction);
    drag->deleteLater();
}
