#include "Controls.h"

#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

TEST(ControlsTest, TextReadsBackAtMost255Characters) {
  QLineEdit Edit;
  Edit.setText(QString(300, QChar(0xE9)));  // two bytes each in UTF-8
  EXPECT_EQ(QString(255, QChar(0xE9)).toStdString(), Text(&Edit));
  Edit.setText("quorin1.db");
  EXPECT_EQ("quorin1.db", Text(&Edit));
}

TEST(ControlsTest, ALabelThatDoesNotWrapGrowsWithItsCaption) {
  QLabel Grows("New key:");
  Grows.setGeometry(160, 35, 54, 16);
  SetCaption(&Grows, "New key: 2147483647");
  EXPECT_EQ(QPoint(160, 35), Grows.pos());
  EXPECT_GT(Grows.width(), 54);
  EXPECT_EQ("New key: 2147483647", Grows.text());

  QLabel Wraps("Status:");
  Wraps.setWordWrap(true);
  Wraps.setGeometry(8, 17, 137, 48);
  SetCaption(&Wraps, "Status: a long message that needs more than one line to be read");
  EXPECT_EQ(QRect(8, 17, 137, 48), Wraps.geometry());
}

}  // namespace
