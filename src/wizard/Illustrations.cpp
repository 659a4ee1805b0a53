/*
 * Draws the wizard's pictures into a white, antialiased pixmap of the requested size.
 * DrawIllustration places every part by fractions of the width and height, so a picture scales
 * with its widget. It combines four helpers: a camera, a device box with a row of LEDs, a curved
 * cable, and a panel with a jack and two lights. Only the help icon draws text.
 */
#include "wizard/Illustrations.h"

#include <QPainter>
#include <QPainterPath>

namespace qm {

namespace {

void Camera(QPainter& p, QRectF r) {
    // Body, lens and stand of a small dome-less network camera.
    p.setPen(QPen(QColor(70, 70, 70), 2));
    p.setBrush(QColor(235, 235, 240));
    // The body fills the top 55% of the rectangle; the lens is centred at 27.5%, the body's
    // middle, with an outer radius of 0.18 and an inner radius of 0.072 of the height.
    p.drawRoundedRect(QRectF(r.x(), r.y(), r.width(), r.height() * 0.55), 10, 10);
    p.setBrush(QColor(40, 40, 50));
    double d = r.height() * 0.36;
    p.drawEllipse(QPointF(r.center().x(), r.y() + r.height() * 0.275), d / 2, d / 2);
    p.setBrush(QColor(90, 140, 200));
    p.drawEllipse(QPointF(r.center().x(), r.y() + r.height() * 0.275), d / 5, d / 5);
    p.setBrush(QColor(200, 200, 205));
    // The stand is a post 12% of the width wide running from 55% to 85% of the height, followed by
    // a base over the last 15%.
    p.drawRect(QRectF(r.center().x() - r.width() * 0.06, r.y() + r.height() * 0.55, r.width() * 0.12,
                      r.height() * 0.3));
    p.drawRoundedRect(
        QRectF(r.x() + r.width() * 0.2, r.y() + r.height() * 0.85, r.width() * 0.6, r.height() * 0.15), 4, 4);
}

void Box(QPainter& p, QRectF r, QColor fill, int leds) {
    p.setPen(QPen(QColor(70, 70, 70), 2));
    p.setBrush(fill);
    p.drawRoundedRect(r, 6, 6);
    // LEDs are spaced 14 pixels apart from the left edge whatever the box's size, and alternate
    // green and yellow; leds of 0 draws a plain box.
    for (int i = 0; i < leds; ++i) {
        p.setBrush(i % 2 ? QColor(250, 190, 40) : QColor(60, 200, 80));
        p.drawEllipse(QPointF(r.x() + 14 + i * 14, r.y() + r.height() / 2), 4, 4);
    }
}

void Cable(QPainter& p, QPointF a, QPointF b, QColor c) {
    p.setPen(QPen(c, 4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    QPainterPath path(a);
    // Both control points sit at the midpoint's x, one at the start's y and one at the end's y, so
    // the cable leaves and arrives horizontally: from (0,0) to (100,50) they are (50,0) and
    // (50,50).
    path.cubicTo(QPointF((a.x() + b.x()) / 2, a.y()), QPointF((a.x() + b.x()) / 2, b.y()), b);
    p.drawPath(path);
}

void Lights(QPainter& p, QRectF r, bool network) {
    p.setPen(QPen(QColor(70, 70, 70), 2));
    p.setBrush(QColor(60, 60, 60));
    p.drawRoundedRect(r, 8, 8);
    QRectF jack(r.center().x() - r.width() * 0.25, r.center().y() - r.height() * 0.2, r.width() * 0.5,
                r.height() * 0.4);
    p.setBrush(QColor(20, 20, 20));
    p.drawRect(jack);
    p.setBrush(QColor(60, 220, 90));
    // Both lights sit 12 pixels above the jack and 10 pixels in from its ends; the left one is
    // always green, and the right one is yellow for the network picture and green for power.
    p.drawEllipse(QPointF(jack.left() + 10, jack.top() - 12), 7, 7);
    p.setBrush(network ? QColor(250, 200, 40) : QColor(60, 220, 90));
    p.drawEllipse(QPointF(jack.right() - 10, jack.top() - 12), 7, 7);
}

} // namespace

QPixmap DrawIllustration(TIllustration what, QSize size) {
    QPixmap pm(size);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = size.width(), h = size.height();
    switch (what) {
    case TIllustration::Welcome:
        Camera(p, QRectF(w * 0.3, h * 0.1, w * 0.4, h * 0.5));
        Box(p, QRectF(w * 0.1, h * 0.75, w * 0.3, h * 0.12), QColor(220, 230, 245), 3);
        Box(p, QRectF(w * 0.6, h * 0.75, w * 0.3, h * 0.12), QColor(230, 230, 230), 2);
        Cable(p, QPointF(w * 0.5, h * 0.6), QPointF(w * 0.25, h * 0.75), QColor(60, 120, 200));
        Cable(p, QPointF(w * 0.4, h * 0.81), QPointF(w * 0.6, h * 0.81), QColor(60, 120, 200));
        break;
    case TIllustration::PowerSupply:
        Camera(p, QRectF(w * 0.08, h * 0.2, w * 0.3, h * 0.6));
        Box(p, QRectF(w * 0.62, h * 0.55, w * 0.28, h * 0.2), QColor(50, 50, 55), 0);
        Cable(p, QPointF(w * 0.3, h * 0.7), QPointF(w * 0.62, h * 0.65), QColor(30, 30, 30));
        break;
    case TIllustration::Cable:
        Camera(p, QRectF(w * 0.06, h * 0.2, w * 0.26, h * 0.55));
        Box(p, QRectF(w * 0.42, h * 0.45, w * 0.24, h * 0.16), QColor(220, 230, 245), 4);
        p.setPen(QPen(QColor(70, 70, 70), 2));
        p.setBrush(QColor(200, 215, 235));
        p.drawRect(QRectF(w * 0.76, h * 0.3, w * 0.18, h * 0.28));
        p.drawRect(QRectF(w * 0.8, h * 0.6, w * 0.1, h * 0.05));
        Cable(p, QPointF(w * 0.27, h * 0.62), QPointF(w * 0.42, h * 0.53), QColor(60, 120, 200));
        Cable(p, QPointF(w * 0.66, h * 0.53), QPointF(w * 0.76, h * 0.45), QColor(60, 120, 200));
        break;
    case TIllustration::PowerLights:
        Lights(p, QRectF(w * 0.1, h * 0.1, w * 0.8, h * 0.8), false);
        break;
    case TIllustration::NetworkLights:
        Lights(p, QRectF(w * 0.1, h * 0.1, w * 0.8, h * 0.8), true);
        break;
    case TIllustration::Help:
        p.setPen(QPen(QColor(40, 110, 200), 2));
        p.setBrush(QColor(225, 238, 255));
        // Inset by one pixel so the 2-pixel pen is not clipped at the pixmap's edge.
        p.drawEllipse(QRectF(1, 1, w - 2, h - 2));
        p.setPen(QColor(40, 110, 200));
        // The font size is 45% of the height, truncated: a 20-pixel icon gets 9.
        p.setFont(QFont("DejaVu Sans", static_cast<int>(h * 0.45), QFont::Bold));
        p.drawText(QRectF(0, 0, w, h), Qt::AlignCenter, "?");
        break;
    }
    return pm;
}

} // namespace qm
