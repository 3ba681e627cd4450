// What a screen reader learns of forms and frames, read through Qt's accessibility interfaces
// as the platform bridge (AT-SPI on Linux) reads them.
#include "Forms.h"
#include "Modal.h"

#include <QAccessible>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <gtest/gtest.h>

namespace quorin {

namespace {

class AccessibilityTest : public testing::Test {
protected:
  // Each form is a local of its test body, so it is already destroyed when this runs; a window
  // that outlives its test fails here.
  void TearDown() override { EXPECT_TRUE(NoWindowLeft()); }
};

// Qt caches the interface and owns it, so callers must not delete it. Asking anew each time
// returns the one for the living object.
QAccessibleInterface* Of(QObject* Object) { return QAccessible::queryAccessibleInterface(Object); }

TEST_F(AccessibilityTest, AFormIsAFrameOrADialogNamedByItsCaption) {
  const struct {
    const char* Label;
    TForm::TFormBorderStyle Border;
    QAccessible::Role Role;
  } Cases[] = {
      {"sizeable", TForm::bsSizeable, QAccessible::Window},
      {"dialog border", TForm::bsDialog, QAccessible::Dialog},
  };
  for (const auto& C : Cases) {
    TForm Form;
    Form.setWindowTitle("Caption");
    Form.SetBorderStyle(C.Border);
    ASSERT_NE(nullptr, Of(&Form)) << C.Label;
    EXPECT_EQ(C.Role, Of(&Form)->role()) << C.Label;
    EXPECT_EQ("Caption", Of(&Form)->text(QAccessible::Name)) << C.Label;
    Form.show();
    // The modal state needs isModal() as well as visibility, so a form opened with show() reads
    // false whatever its border.
    EXPECT_FALSE(Of(&Form)->state().modal) << C.Label << ": shown modelessly";
  }
}

TEST_F(AccessibilityTest, AFormIsModalWhileShownModally) {
  TForm Form;
  Form.SetBorderStyle(TForm::bsDialog);
  bool ModalMeanwhile = false;
  // Set up before ShowModal, which does not return until the form has a modal result. The state is
  // copied to a flag because it holds only while the form is on screen.
  WhenModal([&](QWidget*) {
    ModalMeanwhile = Of(&Form)->state().modal;
    Form.SetModalResult(mrOk);
  });
  Form.ShowModal();
  EXPECT_TRUE(ModalMeanwhile);
  EXPECT_FALSE(Of(&Form)->state().modal);
}

// The bevels of a group box frame its settings; Qt would announce each as a frame named
// after the group box.
TEST_F(AccessibilityTest, AnEmptyFrameIsANamelessShapeAndAFrameWithControlsAPanel) {
  TForm Form;
  auto* Group = new QGroupBox("Options", &Form);
  auto* Bevel = new QFrame(Group);
  Bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
  auto* Panel = new QFrame(Group);
  // This one direct child widget makes Panel a Pane; Bevel has none and so becomes a Client.
  new QLabel("inside", Panel);
  auto* Label = new QLabel("a label is a frame too", Group);
  Form.show();

  EXPECT_EQ(QAccessible::Client, Of(Bevel)->role());
  // The name comes from accessibleName() alone, which is unset here, so "Options" does not leak in
  // from the group box.
  EXPECT_EQ("", Of(Bevel)->text(QAccessible::Name));
  EXPECT_EQ("", Of(Bevel)->text(QAccessible::Description));
  EXPECT_FALSE(Of(Bevel)->state().focusable);
  EXPECT_EQ(QAccessible::Pane, Of(Panel)->role());
  EXPECT_EQ("", Of(Panel)->text(QAccessible::Name));
  // QLabel has a meta-object of its own, so the factory's exact QFrame comparison fails and Qt's
  // description stands.
  EXPECT_EQ(QAccessible::StaticText, Of(Label)->role());
  EXPECT_EQ("a label is a frame too", Of(Label)->text(QAccessible::Name));
  EXPECT_EQ("Options", Of(Group)->text(QAccessible::Name));
}

}  // namespace

}  // namespace quorin
