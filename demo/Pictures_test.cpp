/*
 * Checks that each painted picture has its expected size, format and colour table, and that its
 * pixels really use at least three of the table's entries.
 */
#include "Pictures.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

TEST(PicturesTest, BothPicturesUseTheSixteenColoursAndTheirSizes) {
  struct Case {
    const char* Label;
    QImage Picture;
    QSize Size;
  };
  const Case Cases[] = {
      {"About picture", PaintAboutPicture(), {240, 180}},
      {"program icon", PaintProgramIcon(), {32, 32}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    EXPECT_EQ(C.Size, C.Picture.size());
    EXPECT_EQ(QImage::Format_Indexed8, C.Picture.format());
    EXPECT_EQ(SixteenColours(), C.Picture.colorTable());
    // Collects colour indexes, so a picture in a single colour would give a count of 1.
    QSet<int> Used;
    for (int Y = 0; Y < C.Picture.height(); ++Y)
      for (int X = 0; X < C.Picture.width(); ++X) Used.insert(C.Picture.pixelIndex(X, Y));
    EXPECT_GE(Used.size(), 3) << "a picture, not a plain field";
  }
}

}  // namespace
