/*
 * Paints the wrench in a fixed 32-unit space scaled to any size, and builds the window icon from
 * it at four sizes.
 */
#include "WrenchPicture.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

QImage DrawWrench(int size, const QColor& background) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // At size 16 each of the 32 units below becomes half a pixel.
    painter.scale(size / 32.0, size / 32.0);

    // Handle: an orange bar from the head down to the lower right corner.
    painter.setPen(QPen(QColor(0x8a, 0x4a, 0x10), 1.0));
    painter.setBrush(QColor(0xf0, 0x8c, 0x20));
    painter.save();
    painter.translate(16, 16);
    painter.rotate(45);
    // After the 45° turn about (16,16), the bar reaches from 2 units behind that point to 17
    // ahead, towards the lower right.
    painter.drawRoundedRect(QRectF(-2, -3.2, 19, 6.4), 3, 3);
    painter.restore();

    // Head: a silver ring open towards the upper left.
    QPainterPath head;
    head.addEllipse(QPointF(10, 10), 8, 8);
    QPainterPath jaw;
    jaw.addEllipse(QPointF(10, 10), 3.6, 3.6);
    QPainterPath opening;
    opening.moveTo(10, 10);
    opening.lineTo(0, 4);
    opening.lineTo(4, 0);
    opening.closeSubpath();
    painter.setPen(QPen(QColor(0x50, 0x58, 0x60), 1.0));
    painter.setBrush(QColor(0xc8, 0xcc, 0xd2));
    // Disc minus hole minus the wedge towards the top-left corner leaves an open ring, painted
    // over the handle's end.
    painter.drawPath(head.subtracted(jaw).subtracted(opening));
    return image;
}

QIcon MainIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48})
        icon.addPixmap(QPixmap::fromImage(DrawWrench(size, Qt::transparent)));
    return icon;
}
