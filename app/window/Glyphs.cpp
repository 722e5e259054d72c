/*
 * Paints the tool's icons at run time rather than loading images. glyph() makes a transparent
 * square pixmap of the requested size, turns on antialiasing and hands the painter to one draw
 * routine for each Glyph value. Each routine works in fractions of the side s, so the same shape
 * scales to any size.
 */
#include "app/window/Glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace mp::ui {

namespace {

// Draws a filled circle inset 6% on each side, with a darker rim and a bold white mark centred in
// it. The rim pen grows with size as s/32 + 1, which gives 2 pixels at 32.
void drawRoundSign(QPainter& p, int s, const QColor& fill, const QString& mark) {
    p.setBrush(fill);
    p.setPen(QPen(fill.darker(130), s / 32.0 + 1));
    p.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
    // The font is named, but Qt's font matching substitutes another when it is not installed.
    QFont f("DejaVu Sans");
    f.setPixelSize(int(s * 0.62));
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, s, s), Qt::AlignCenter, mark);
}

// Draws a yellow triangle from the top centre to both bottom corners, with the black "!" placed in
// its lower part so that it sits inside the triangle.
void drawWarning(QPainter& p, int s) {
    QPainterPath tri;
    tri.moveTo(s * 0.5, s * 0.06);
    tri.lineTo(s * 0.95, s * 0.9);
    tri.lineTo(s * 0.05, s * 0.9);
    tri.closeSubpath();
    p.setBrush(QColor(250, 200, 30));
    p.setPen(QPen(QColor(160, 120, 0), s / 32.0 + 1));
    p.drawPath(tri);
    QFont f("DejaVu Sans");
    f.setPixelSize(int(s * 0.55));
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QRect(0, int(s * 0.22), s, int(s * 0.68)), Qt::AlignCenter, "!");
}

// A drive seen from above: body, label and connector pins.
void drawDrive(QPainter& p, int s, const QColor& body, const QColor& led) {
    p.setPen(QPen(body.darker(160), 1));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(s * 0.1, s * 0.22, s * 0.8, s * 0.56), s * 0.06, s * 0.06);
    p.setBrush(QColor(235, 235, 235));
    p.drawRect(QRectF(s * 0.2, s * 0.32, s * 0.45, s * 0.22));
    p.setBrush(led);
    p.drawEllipse(QRectF(s * 0.7, s * 0.6, s * 0.12, s * 0.12));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 160, 40));
    // Draws five gold pins along the lower edge, starting at 0.2 s and spaced 0.12 s apart.
    for (int i = 0; i < 5; ++i)
        p.drawRect(QRectF(s * (0.2 + 0.12 * i), s * 0.7, s * 0.07, s * 0.06));
}

void drawTester(QPainter& p, int s) {
    p.setPen(QPen(QColor(0, 70, 0), 1));
    p.setBrush(QColor(30, 130, 60));
    p.drawRect(QRectF(s * 0.08, s * 0.15, s * 0.84, s * 0.7));
    p.setBrush(QColor(20, 20, 20));
    p.drawRect(QRectF(s * 0.3, s * 0.35, s * 0.4, s * 0.3));
    p.setPen(QPen(QColor(220, 190, 60), 1));
    // Draws four legs on each of the chip's top and bottom sides, spaced 0.1 s apart.
    for (int i = 0; i < 4; ++i) {
        const double x = s * (0.34 + 0.1 * i);
        p.drawLine(QPointF(x, s * 0.2), QPointF(x, s * 0.35));
        p.drawLine(QPointF(x, s * 0.65), QPointF(x, s * 0.8));
    }
}

void drawFormatHdd(QPainter& p, int s) {
    // Uses the drive shape with a bold blue F written over its label area.
    drawDrive(p, s, QColor(90, 90, 110), QColor(60, 220, 60));
    QFont f("DejaVu Sans");
    f.setPixelSize(int(s * 0.32));
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0, 0, 160));
    p.drawText(QRect(int(s * 0.2), int(s * 0.3), int(s * 0.45), int(s * 0.26)), Qt::AlignCenter, "F");
}

} // namespace

QPixmap glyph(Glyph g, int size) {
    QPixmap pm(size, size);
    // The pixmap is filled transparent, so the corners outside the shapes show whatever lies
    // behind the icon.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (g) {
    case Glyph::Error:
        // U+2715 is the multiplication-x mark.
        drawRoundSign(p, size, QColor(210, 40, 40), QString(QChar(0x2715)));
        break;
    case Glyph::Warning:
        drawWarning(p, size);
        break;
    case Glyph::Information:
        drawRoundSign(p, size, QColor(30, 100, 200), "i");
        break;
    case Glyph::Question:
        drawRoundSign(p, size, QColor(30, 100, 200), "?");
        break;
    case Glyph::DeviceOK:
        drawDrive(p, size, QColor(40, 120, 200), QColor(60, 230, 60));
        break;
    // Same shape as DeviceOK, with a grey body and a dark LED.
    case Glyph::DeviceNO:
        drawDrive(p, size, QColor(170, 170, 170), QColor(120, 120, 120));
        break;
    case Glyph::Tester:
        drawTester(p, size);
        break;
    case Glyph::FormatHdd:
        drawFormatHdd(p, size);
        break;
    }
    return pm;
}

} // namespace mp::ui
