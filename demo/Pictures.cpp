/*
 * Paints the About box picture and the program icon in RGB, then converts each to an 8-bit indexed
 * image over one fixed table of 16 colours. Both pictures use the same key shape, scaled by its
 * ring. Colours are picked by enumerators that serve as indexes into that table, so the
 * enumeration and the table must keep the same order.
 */
#include "Pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace {

enum Colour { Black, Maroon, Green, Olive, Navy, Purple, Teal, Silver,
              Grey, Red, Lime, Yellow, Blue, Fuchsia, Aqua, White };

QColor C(Colour Index) { return QColor::fromRgb(SixteenColours().at(Index)); }

// A key lying to the right: a ring at Origin, a shaft and two teeth, Size being the ring's
// outer diameter.
void PaintKey(QPainter& P, QPointF Origin, qreal Size, Colour Fill, Colour Outline) {
  const qreal R = Size / 2;
  QPainterPath Key;
  Key.addEllipse(Origin, R, R);
  Key.addRect(Origin.x() + R * 0.8, Origin.y() - R * 0.22, Size * 1.7, R * 0.44);
  Key.addRect(Origin.x() + Size * 1.55, Origin.y() + R * 0.2, R * 0.35, R * 0.6);
  Key.addRect(Origin.x() + Size * 2.0, Origin.y() + R * 0.2, R * 0.35, R * 0.8);
  // The ring, shaft and teeth overlap; the default odd-even rule would leave the overlaps empty.
  Key.setFillRule(Qt::WindingFill);
  QPainterPath Hole;
  Hole.addEllipse(Origin, R * 0.45, R * 0.45);
  P.setPen(QPen(C(Outline), qMax<qreal>(1, Size / 24)));
  P.setBrush(C(Fill));
  P.drawPath(Key.simplified().subtracted(Hole));
}

// Threshold dithering picks the closest table colour for each pixel instead of scattering dots.
QImage ToSixteenColours(const QImage& Image) {
  return Image.convertToFormat(QImage::Format_Indexed8, SixteenColours(), Qt::ThresholdDither);
}

}  // namespace

QList<QRgb> SixteenColours() {
  return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
          qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
          qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
          qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

QImage PaintAboutPicture() {
  QImage Image(240, 180, QImage::Format_RGB32);
  Image.fill(C(Navy));
  QPainter P(&Image);
  P.setRenderHint(QPainter::Antialiasing, false);
  // Rows of stored keys behind, as in a key table.
  P.setPen(C(Teal));
  P.setFont(QFont("DejaVu Sans Mono", 11));
  // Row 0 draws 1001 four times with its baseline at 20, row 8 draws 1057 at 172.
  for (int Row = 0; Row < 9; ++Row)
    P.drawText(8, 20 + Row * 19, QString::number(1001 + Row * 7).repeated(4));
  P.setPen(QPen(C(Yellow), 14));
  P.setBrush(Qt::NoBrush);
  P.drawEllipse(QPointF(150, 84), 58, 58);
  P.drawLine(QPointF(178, 118), QPointF(214, 160));
  // Painted last, so that the key lies over the Q.
  PaintKey(P, QPointF(52, 118), 56, Silver, White);
  P.end();
  return ToSixteenColours(Image);
}

QImage PaintProgramIcon() {
  QImage Image(32, 32, QImage::Format_RGB32);
  Image.fill(C(Navy));
  QPainter P(&Image);
  P.setRenderHint(QPainter::Antialiasing, false);
  PaintKey(P, QPointF(8, 16), 12, Yellow, Black);
  P.end();
  return ToSixteenColours(Image);
}
