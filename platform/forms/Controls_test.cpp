#include "Controls.h"

#include "Application.h"

#include <QAccessible>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <string>

namespace quorin {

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
  const std::string Long = "Status: Table does not exist. File: /a/directory/with/a/long/name/quorin1.db";
  SetCaption(&Wraps, Long);
  EXPECT_EQ(QRect(8, 17, 137, 48), Wraps.geometry());
  // The whole message stays within reach, also where the label cuts it.
  EXPECT_EQ(Long, Wraps.text().toStdString());
  EXPECT_EQ(Long, Wraps.toolTip().toStdString());
  QAccessibleInterface* Accessible = QAccessible::queryAccessibleInterface(&Wraps);
  EXPECT_EQ(Long, Accessible->text(QAccessible::Description).toStdString());
}

// Counts the events of one type that an object receives.
class EventCounter : public QObject {
public:
  EventCounter(QObject* Watched, QEvent::Type Type) : FType(Type) { Watched->installEventFilter(this); }
  int Count = 0;

protected:
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == FType) ++Count;
    return false;
  }

private:
  QEvent::Type FType;
};

// A shown label whose caption changes many times between two frames is measured and resized
// once, before its window paints, and its parent is not asked to lay out at each change.
TEST(ControlsTest, AShownLabelGrowsWithItsCaptionOncePerPaint) {
  QWidget Window;
  auto* Group = new QWidget(&Window);
  auto* Label = new QLabel("New key:", Group);
  Label->setGeometry(160, 35, 54, 16);
  Window.show();
  Application->ProcessMessages();
  EventCounter Resizes(Label, QEvent::Resize);
  EventCounter LayoutRequests(Group, QEvent::LayoutRequest);
  for (int I = 1; I <= 200; ++I) SetCaption(Label, "New key: " + std::to_string(I * 1000));
  EXPECT_EQ("New key: 200000", Label->text());
  EXPECT_EQ(0, Resizes.Count);

  QElapsedTimer Waited;
  Waited.start();
  while (Label->width() == 54 && !Waited.hasExpired(2000)) Application->ProcessMessages();
  EXPECT_EQ(Label->sizeHint(), Label->size());
  EXPECT_EQ(QPoint(160, 35), Label->pos());
  EXPECT_EQ(1, Resizes.Count);
  EXPECT_LE(LayoutRequests.Count, 1);
}

}  // namespace

}  // namespace quorin
