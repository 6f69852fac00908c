#pragma once

#include <QLabel>
#include <QPoint>
#include <QSize>

#include <functional>
#include <memory>

class QMimeData;

// The label of the picture. Its size is the picture's in logical pixels rounded up, so that no
// device pixel of the picture is cut on a display of a fractional scale. A drag from it carries
// `data()` (null: no drag).
class PictureLabel : public QLabel {
    Q_OBJECT
public:
    PictureLabel(QWidget *parent, std::function<std::unique_ptr<QMimeData>()> data);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;

private:
    std::function<std::unique_ptr<QMimeData>()> data;
    QPoint pressedAt;
};
