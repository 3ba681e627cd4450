// The program's pictures, painted at start-up in the 16 colours of the standard VGA palette:
// the About box picture (a key before the letter Q, 240 x 180) and the program's icon (a key,
// 32 x 32). Both are 8-bit indexed images whose colour table holds exactly those 16 colours.
#pragma once

#include <QImage>

QImage PaintAboutPicture();
QImage PaintProgramIcon();

// The 16 colours, in the usual order (black, dark red, dark green, ... white).
QList<QRgb> SixteenColours();
