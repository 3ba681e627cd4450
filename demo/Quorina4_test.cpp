/*
 * Holds the About box to its expected layout and checks how it behaves when shown. A table of
 * expected values drives one pass over the controls; the other tests cover the modal showing, the
 * OK button and the picture. The fixture builds new forms for each test, so no test sees what
 * another did to the box. Positions and sizes are compared exactly, so moving a control means
 * changing its row here too.
 */
#include "Buttons.h"
#include "DemoWindows.h"

#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QTest>

namespace {

using AboutBoxTest = DemoWindows;

// Class is what the control's meta-object reports, namespace included, as in quorin::TBitBtn.
// Geometry is relative to the parent, so the children of Panel1 count from the panel's corner. A
// PixelSize of 0 skips both font checks, Bold included. Wraps and Text are compared for labels
// only.
struct ControlRow {
  const char* Name;
  const char* Class;
  const char* Parent;
  QRect Geometry;
  const char* Text;  // nullptr: not a fixed text
  int PixelSize;
  bool Bold;
  bool Wraps;
};

// The box's layout, one row per control in creation order.
const ControlRow AboutControls[] = {
    {"Panel1", "QFrame", "AboutBox", {8, 8, 321, 329}, nullptr, 12, true, false},
    {"ProgramIcon", "QLabel", "Panel1", {8, 8, 85, 61}, nullptr, 0, false, false},
    {"ProductName", "QLabel", "Panel1", {104, 16, 145, 16}, "Quorin Demo Program", 13, true, false},
    // The project's version, major and minor, as the layout shows it for 1.0.
    {"Version", "QLabel", "Panel1", {104, 40, 64, 15}, "Version " QUORIN_VERSION_MAJOR_MINOR, 12, true, false},
    {"Copyright", "QLabel", "Panel1", {8, 80, 264, 15}, nullptr, 12, true, false},
    {"Comments", "QLabel", "Panel1", {8, 104, 301, 17}, "Demonstration of TQuorin Version " QUORIN_VERSION_MAJOR_MINOR ".", 13, true, true},
    {"Label1", "QLabel", "Panel1", {12, 264, 302, 60}, nullptr, 12, true, true},
    {"Label2", "QLabel", "Panel1", {16, 132, 293, 81}, nullptr, 12, false, true},
    {"Label3", "QLabel", "Panel1", {16, 212, 293, 53},
     "Quorin handles requests for unique keys in a multi-user environment by automatic retries "
     "with a brief random delay.",
     12, false, true},
    {"OKButton", "quorin::TBitBtn", "AboutBox", {130, 346, 77, 27}, "OK", 11, true, false},
};

TEST_F(AboutBoxTest, EveryControlAsLaidOut) {
  // Polishing lets the style settle the fonts before they are read, as the box is never shown in
  // this test.
  AboutBox->ensurePolished();
  for (const ControlRow& Row : AboutControls) {
    SCOPED_TRACE(Row.Name);
    auto* W = AboutBox->findChild<QWidget*>(Row.Name);
    ASSERT_NE(nullptr, W);
    EXPECT_STREQ(Row.Class, W->metaObject()->className());
    EXPECT_EQ(Row.Parent, W->parentWidget()->objectName());
    EXPECT_EQ(Row.Geometry, W->geometry());
    if (Row.PixelSize) {
      EXPECT_EQ(Row.PixelSize, W->font().pixelSize());
      EXPECT_EQ(Row.Bold, W->font().bold());
    }
    if (auto* L = qobject_cast<QLabel*>(W)) {
      EXPECT_EQ(Row.Wraps, L->wordWrap());
      if (Row.Text) {
        EXPECT_EQ(Row.Text, L->text());
      } else if (L != AboutBox->ProgramIcon) {
        // A label without a fixed text must still say something; the picture label is exempt, as
        // it shows a pixmap.
        EXPECT_FALSE(L->text().isEmpty());
      }
    }
  }
  EXPECT_EQ("OK", AboutBox->OKButton->text());
  EXPECT_EQ(QFrame::Box, AboutBox->Panel1->frameShape());
  EXPECT_EQ(QFrame::Sunken, AboutBox->Panel1->frameShadow());
  EXPECT_TRUE(AboutBox->Copyright->text().startsWith("Copyright"));
  EXPECT_TRUE(AboutBox->Label2->text().contains("unique identification codes"));
  EXPECT_TRUE(AboutBox->Label2->text().contains("auto-increment"));
  // Declared in the box's own order, each field the control of its name.
  const std::pair<QWidget*, const char*> Fields[] = {
      {AboutBox->Panel1, "Panel1"},           {AboutBox->OKButton, "OKButton"},
      {AboutBox->ProgramIcon, "ProgramIcon"}, {AboutBox->ProductName, "ProductName"},
      {AboutBox->Version, "Version"},         {AboutBox->Copyright, "Copyright"},
      {AboutBox->Comments, "Comments"},       {AboutBox->Label1, "Label1"},
      {AboutBox->Label2, "Label2"},           {AboutBox->Label3, "Label3"}};
  // Comparing addresses catches two fields swapped in the constructor, which the lookup by name
  // above would not notice.
  for (const auto& [Field, Name] : Fields) EXPECT_EQ(Field, AboutBox->findChild<QWidget*>(Name)) << Name;
}

TEST_F(AboutBoxTest, TheBoxAtItsPlaceWithItsOkButtonFocused) {
  EXPECT_EQ("About", AboutBox->windowTitle());
  EXPECT_FALSE(AboutBox->isVisible());
  QAccessibleInterface* Box = QAccessible::queryAccessibleInterface(AboutBox);
  EXPECT_EQ(QAccessible::Dialog, Box->role());
  EXPECT_EQ("About", Box->text(QAccessible::Name));
  EXPECT_EQ(QAccessible::Pane, QAccessible::queryAccessibleInterface(AboutBox->Panel1)->role());
  bool Checked = false;
  // The checks are handed over before ShowModal, which does not return until the box closes.
  // Checked proves that they ran, and the click at their end closes the box with mrOk.
  WhenModal([&](QWidget* Modal) {
    EXPECT_EQ(AboutBox, Modal);
    EXPECT_TRUE(Box->state().modal);
    EXPECT_EQ(QPoint(277, 16), AboutBox->pos());
    EXPECT_EQ(QSize(337, 380), AboutBox->size());
    EXPECT_EQ(AboutBox->size(), AboutBox->minimumSize());
    EXPECT_EQ(AboutBox->size(), AboutBox->maximumSize());
    EXPECT_FALSE(AboutBox->windowFlags() & Qt::WindowMinMaxButtonsHint);
    EXPECT_EQ(AboutBox->OKButton, AboutBox->focusWidget());
    Checked = true;
    AboutBox->OKButton->click();
  });
  EXPECT_EQ(mrOk, AboutBox->ShowModal());
  EXPECT_TRUE(Checked);
  EXPECT_FALSE(Box->state().modal);
}

TEST_F(AboutBoxTest, TheOkButtonIsTheDefaultWithItsGlyphAtTheLeftMargin) {
  TBitBtn* Ok = AboutBox->OKButton;
  EXPECT_EQ(TBitBtn::bkOK, Ok->Kind());
  EXPECT_TRUE(Ok->isDefault());
  EXPECT_EQ(mrOk, Ok->ModalResult());
  EXPECT_EQ(2, Ok->Margin());
  ASSERT_FALSE(Ok->icon().isNull());
  EXPECT_EQ("OK", QAccessible::queryAccessibleInterface(Ok)->text(QAccessible::Name));
  // The glyph's first column differs from the button face, well left of the centred caption.
  AboutBox->show();
  const QImage Face = Ok->grab().toImage();
  AboutBox->hide();
  // One pixel at mid-width, near the top, stands for the plain face; any other colour counts as
  // ink.
  const QRgb Background = Face.pixel(Face.width() / 2, 4);
  int FirstInk = -1;
  // Scans columns from the left, leaving out the outermost columns and rows to keep clear of the
  // border: a face 27 high is searched in rows 6 to 20. If nothing differs, FirstInk stays -1 and
  // fails the first check below.
  for (int X = 2; X < Face.width() && FirstInk < 0; ++X)
    for (int Y = 6; Y < Face.height() - 6; ++Y)
      if (Face.pixel(X, Y) != Background) {
        FirstInk = X;
        break;
      }
  EXPECT_GE(FirstInk, 2);
  EXPECT_LE(FirstInk, 6);
}

TEST_F(AboutBoxTest, ThePictureIsStretchedIntoItsImage) {
  ASSERT_FALSE(AboutBox->ProgramIcon->pixmap().isNull());
  EXPECT_EQ(QSize(240, 180), AboutBox->ProgramIcon->pixmap().size());
  // Without scaling, the 85 x 61 label would crop the picture. pixmap() returns the unscaled
  // original, hence the full size above.
  EXPECT_TRUE(AboutBox->ProgramIcon->hasScaledContents());
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(AboutBox->ProgramIcon)->text(QAccessible::Name).isEmpty());
}

}  // namespace
