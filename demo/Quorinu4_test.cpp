/*
 * Tests the main window's layout, defaults, tab order, names for screen readers and access keys,
 * the modal About box, and a whole start and exit of the program. Tests on the fixture get fresh
 * windows; the start-up test creates its own in a child process, because it runs the event loop to
 * its end. Input for the access keys and the About box goes through the window system, so a modal
 * box blocks it as it would for a user. A callback set up beforehand acts on the box while it is
 * open and closes it.
 */
#include "Application.h"
#include "Buttons.h"
#include "Controls.h"
#include "DemoWindows.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <vector>

namespace {

using MainWindowTest = DemoWindows;

// One expected control, with its geometry relative to its parent. A Text of nullptr skips the text
// check, a PixelSize of 0 skips size and weight, and Wraps is looked at only for labels.
struct ControlRow {
  const char* Name;
  const char* Class;
  const char* Parent;
  QRect Geometry;
  const char* Text;
  int PixelSize;
  bool Bold;
  bool Wraps;
};

// The window's layout, one row per control in creation order.
const ControlRow MainControls[] = {
    {"GroupBox1", "QGroupBox", "Form1", {8, 8, 297, 73}, "Key Table", 13, true, false},
    {"Label6", "QLabel", "GroupBox1", {8, 20, 93, 16}, "Database Name", 13, false, false},
    {"Label7", "QLabel", "GroupBox1", {8, 43, 69, 16}, "Table Name", 13, false, false},
    {"Edit3", "QLineEdit", "GroupBox1", {112, 16, 169, 24}, "", 13, false, false},
    {"Edit4", "QLineEdit", "GroupBox1", {112, 39, 169, 24}, "quorin1.db", 13, false, false},
    {"Button1", "QPushButton", "Form1", {8, 224, 125, 29}, "Start &Testing", 13, true, false},
    {"Button2", "QPushButton", "Form1", {236, 224, 70, 29}, "E&xit", 13, true, false},
    {"GroupBox2", "QGroupBox", "Form1", {8, 82, 297, 137}, "Options", 13, true, false},
    {"Label4", "QLabel", "GroupBox2", {96, 20, 89, 41}, "Number of key values to reserve per call", 11, false, true},
    {"Label5", "QLabel", "GroupBox2", {16, 20, 65, 29}, "Field number in key table", 11, false, true},
    {"Label8", "QLabel", "GroupBox2", {204, 20, 81, 33}, "Maximum retries when locked", 11, false, true},
    {"Bevel3", "QFrame", "GroupBox2", {196, 18, 93, 63}, nullptr, 0, false, false},
    {"Bevel2", "QFrame", "GroupBox2", {92, 18, 97, 63}, nullptr, 0, false, false},
    {"Bevel1", "QFrame", "GroupBox2", {8, 18, 77, 63}, nullptr, 0, false, false},
    {"CheckBox1", "QCheckBox", "GroupBox2", {8, 83, 169, 18}, "Beep on each lock failure", 13, false, false},
    {"CheckBox2", "QCheckBox", "GroupBox2", {8, 100, 245, 17}, "Test continuously", 13, false, false},
    {"CheckBox3", "QCheckBox", "GroupBox2", {8, 116, 245, 17}, "Use custom handler (decrements key)", 13, false, false},
    {"Edit1", "QLineEdit", "GroupBox2", {148, 51, 25, 22}, "1", 11, false, false},
    {"Edit2", "QLineEdit", "GroupBox2", {32, 52, 25, 21}, "0", 11, false, false},
    {"Edit5", "QLineEdit", "GroupBox2", {232, 52, 25, 21}, "10", 11, false, false},
    {"CheckBox4", "QCheckBox", "GroupBox2", {196, 84, 89, 17}, "Alpha key", 13, false, false},
    {"GroupBox3", "QGroupBox", "Form1", {8, 256, 297, 73}, "Results", 13, true, false},
    {"Label1", "QLabel", "GroupBox3", {8, 17, 137, 48}, "Status:", 13, false, true},
    {"Label2", "QLabel", "GroupBox3", {160, 35, 54, 16}, "New key:", 13, false, false},
    {"Label3", "QLabel", "GroupBox3", {160, 53, 87, 16}, "Keys obtained:", 13, false, false},
    {"Label9", "QLabel", "GroupBox3", {160, 16, 59, 16}, "Key Field:", 13, false, false},
    {"Button3", "QPushButton", "Form1", {144, 224, 83, 29}, "&About", 13, true, false},
};

// Gives whichever text a control shows, a group box's title included. Buttons and check boxes
// share one branch, as both are QAbstractButton. A kind without text, such as a bevel, gives an
// empty string.
QString TextOf(QWidget* W) {
  if (auto* L = qobject_cast<QLabel*>(W)) return L->text();
  if (auto* B = qobject_cast<QAbstractButton*>(W)) return B->text();
  if (auto* E = qobject_cast<QLineEdit*>(W)) return E->text();
  if (auto* G = qobject_cast<QGroupBox*>(W)) return G->title();
  return {};
}

// Input as a user gives it: through the window system, so that a modal window blocks it.
void ClickAsUser(QWidget* W) {
  // The event goes to the window and not to the control, so the control's centre is turned into
  // window coordinates. The window must have been shown before, as its handle comes with the
  // native window.
  QTest::mouseClick(W->window()->windowHandle(), Qt::LeftButton, {},
                    W->mapTo(W->window(), W->rect().center()));
}
void KeyAsUser(QWidget* Window, Qt::Key Key, Qt::KeyboardModifiers Modifiers = {}) {
  QTest::keyClick(Window->windowHandle(), Key, Modifiers);
}
// An access key presses its button a moment later, as the button shows itself pressed first.
bool Eventually(const std::function<bool()>& Condition) { return QTest::qWaitFor(Condition, 2000); }

void ShowAndActivate(QWidget* Window) {
  Window->show();
  // Key events and focus checks need an active window. A failed ASSERT leaves only this helper, so
  // the calling test still goes on.
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window));
}

TEST_F(MainWindowTest, EveryControlAsLaidOut) {
  Form1->ensurePolished();
  std::vector<QString> CreationOrder;
  for (const ControlRow& Row : MainControls) {
    SCOPED_TRACE(Row.Name);
    auto* W = Form1->findChild<QWidget*>(Row.Name);
    ASSERT_NE(nullptr, W);
    EXPECT_STREQ(Row.Class, W->metaObject()->className());
    EXPECT_EQ(Row.Parent, W->parentWidget()->objectName());
    EXPECT_EQ(Row.Geometry, W->geometry());
    if (Row.Text) {
      EXPECT_EQ(Row.Text, TextOf(W));
    }
    if (Row.PixelSize) {
      EXPECT_EQ(Row.PixelSize, W->font().pixelSize());
      EXPECT_EQ(Row.Bold, W->font().bold());
    }
    if (auto* L = qobject_cast<QLabel*>(W)) {
      EXPECT_EQ(Row.Wraps, L->wordWrap());
      EXPECT_TRUE(L->alignment() & Qt::AlignTop);
    }
    // QLabel derives from QFrame, so the cast succeeds for labels as well; the first letter of the
    // name narrows this to the bevels.
    if (auto* F = qobject_cast<QFrame*>(W); F && Row.Name[0] == 'B') {
      EXPECT_EQ(QFrame::Box, F->frameShape());
      EXPECT_EQ(QFrame::Sunken, F->frameShadow());
    }
    if (auto* E = qobject_cast<QLineEdit*>(W)) {
      EXPECT_EQ(255, E->maxLength());
    }
  }
  // Declared in the window's own order, each field the control of its name.
  const std::vector<QWidget*> Fields = {
      Form1->Button1,   Form1->Button2,   Form1->GroupBox1, Form1->Edit3,     Form1->Edit4,
      Form1->Label6,    Form1->Label7,    Form1->GroupBox2, Form1->CheckBox1, Form1->CheckBox2,
      Form1->CheckBox3, Form1->Label4,    Form1->Edit1,     Form1->Label5,    Form1->Edit2,
      Form1->GroupBox3, Form1->Label1,    Form1->Label2,    Form1->Label3,    Form1->Label8,
      Form1->Edit5,     Form1->Bevel1,    Form1->Bevel2,    Form1->Bevel3,    Form1->CheckBox4,
      Form1->Label9,    Form1->Button3};
  // Ties the two lists together: a row added without its field, or the other way round, fails
  // here. Both hold 27.
  ASSERT_EQ(std::size(MainControls), Fields.size());
  for (QWidget* Field : Fields) {
    ASSERT_NE(nullptr, Field);
    EXPECT_EQ(Field, Form1->findChild<QWidget*>(Field->objectName()));
  }
}

TEST_F(MainWindowTest, TheWindowAndItsDefaults) {
  EXPECT_EQ("Quorin Demo Program", Form1->windowTitle());
  EXPECT_EQ(QSize(313, 335), Form1->size());
  EXPECT_TRUE(Form1->windowFlags() & Qt::WindowMinMaxButtonsHint);
  EXPECT_EQ(0, Form1->FKeysObtained);
  EXPECT_EQ(nullptr, Form1->FKeyGen);
  EXPECT_FALSE(Form1->FTesting);
  EXPECT_TRUE(Form1->CheckBox1->isChecked());
  EXPECT_FALSE(Form1->CheckBox2->isChecked());
  EXPECT_FALSE(Form1->CheckBox3->isChecked());
  EXPECT_FALSE(Form1->CheckBox4->isChecked());
  EXPECT_EQ("", Text(Form1->Edit3));
  EXPECT_EQ("quorin1.db", Text(Form1->Edit4));

  // The defaults above are read while the window is hidden; its position and first focus need it
  // on the screen.
  ShowAndActivate(Form1);
  const QPoint ScreenCentre = Form1->screen()->availableGeometry().center();
  // Halving odd sizes, such as the width of 313, can move a centre by a pixel, so a distance of up
  // to 2 over both axes is allowed.
  EXPECT_LE((Form1->frameGeometry().center() - ScreenCentre).manhattanLength(), 2);
  EXPECT_EQ(Form1->Button1, QApplication::focusWidget());
}

TEST_F(MainWindowTest, FormCreateIsConnectedAndZeroesTheCount) {
  // Starts from a value other than 0, since the count is already 0 after construction and the
  // check would prove nothing.
  Form1->FKeysObtained = 5;
  // Invokes the form's Created by name, which must reach FormCreate through its connection.
  QMetaObject::invokeMethod(Form1, "Created");
  EXPECT_EQ(0, Form1->FKeysObtained);
}

TEST_F(MainWindowTest, TabRunsThroughTheControlsInTheirOrder) {
  ShowAndActivate(Form1);
  // Twelve stops, then Button1 again to show that the chain closes. This is not the creation
  // order: Edit3 was created before Button1 but is reached after Button2.
  const QStringList Order = {"Button1", "Button2",   "Edit3",     "Edit4", "CheckBox1",
                             "CheckBox2", "CheckBox3", "Edit1",     "Edit2", "Edit5",
                             "CheckBox4", "Button3",   "Button1"};
  QStringList Seen;
  for (int I = 0; I < Order.size(); ++I) {
    Seen << QApplication::focusWidget()->objectName();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(Order, Seen);
}

TEST_F(MainWindowTest, EveryControlIsNamedForScreenReaders) {
  // The ampersand of an access key is not part of the name, and an edit goes by the caption of its
  // label: Edit5 by that of Label8.
  const std::pair<QWidget*, QString> Named[] = {
      {Form1->Button1, "Start Testing"},
      {Form1->Button2, "Exit"},
      {Form1->Button3, "About"},
      {Form1->Edit3, "Database Name"},
      {Form1->Edit4, "Table Name"},
      {Form1->Edit2, "Field number in key table"},
      {Form1->Edit1, "Number of key values to reserve per call"},
      {Form1->Edit5, "Maximum retries when locked"},
      {Form1->CheckBox1, "Beep on each lock failure"},
      {Form1->CheckBox4, "Alpha key"},
      {Form1->GroupBox2, "Options"},
      {Form1->Label1, "Status:"},
  };
  for (const auto& [Widget, Name] : Named) {
    QAccessibleInterface* Accessible = QAccessible::queryAccessibleInterface(Widget);
    ASSERT_NE(nullptr, Accessible) << Widget->objectName().toStdString();
    EXPECT_EQ(Name, Accessible->text(QAccessible::Name)) << Widget->objectName().toStdString();
  }
  QAccessibleInterface* Window = QAccessible::queryAccessibleInterface(Form1);
  EXPECT_EQ(QAccessible::Window, Window->role());
  EXPECT_EQ("Quorin Demo Program", Window->text(QAccessible::Name));
  // The bevels only frame the settings: shapes without a name, not frames called "Options".
  for (QFrame* Bevel : {Form1->Bevel1, Form1->Bevel2, Form1->Bevel3}) {
    QAccessibleInterface* Accessible = QAccessible::queryAccessibleInterface(Bevel);
    EXPECT_EQ(QAccessible::Client, Accessible->role()) << Bevel->objectName().toStdString();
    EXPECT_EQ("", Accessible->text(QAccessible::Name)) << Bevel->objectName().toStdString();
    EXPECT_EQ("", Accessible->text(QAccessible::Description)) << Bevel->objectName().toStdString();
  }
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(Form1->CheckBox1)->state().checked);
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(Form1->CheckBox2)->state().checked);
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(Form1->CheckBox2)->state().checkable);
}

TEST_F(MainWindowTest, AccessKeysPressTheButtons) {
  ShowAndActivate(Form1);
  // The spy is connected after the layout's own connection, so its count rises once Button1Click
  // has returned. By then the buttons are enabled again, which Alt+A below needs.
  QSignalSpy StartTesting(Form1->Button1, &QPushButton::clicked);
  KeyAsUser(Form1, Qt::Key_T, Qt::AltModifier);
  EXPECT_TRUE(Eventually([&] { return StartTesting.count() == 1; }));

  bool AboutShown = false;
  // Set up before Alt+A, because the box opens while events are being handled and has to be closed
  // from within its own modal loop.
  WhenModal([&](QWidget* Modal) {
    AboutShown = Modal == AboutBox;
    KeyAsUser(AboutBox, Qt::Key_Return);
  });
  KeyAsUser(Form1, Qt::Key_A, Qt::AltModifier);
  EXPECT_TRUE(Eventually([&] { return AboutShown && !AboutBox->isVisible(); }));

  KeyAsUser(Form1, Qt::Key_X, Qt::AltModifier);
  EXPECT_TRUE(Eventually([&] { return !Form1->isVisible(); }));
}

TEST_F(MainWindowTest, AboutIsModalAndClosedByOkAndByEnter) {
  ShowAndActivate(Form1);
  struct Case {
    const char* Label;
    void (*CloseBox)();
  };
  const Case Cases[] = {
      {"Enter", [] { KeyAsUser(AboutBox, Qt::Key_Return); }},
      {"OK clicked", [] { ClickAsUser(AboutBox->OKButton); }},
  };
  QImage FirstShowing;
  for (const Case& C : Cases) {
    bool MainBlocked = false;
    QImage Showing;
    WhenModal([&](QWidget* Modal) {
      if (Modal != AboutBox) return;
      // The main window takes no input meanwhile: Exit does nothing.
      ClickAsUser(Form1->Button2);
      MainBlocked = Form1->isVisible();
      Showing = AboutBox->grab().toImage();
      C.CloseBox();
    });
    // The click returns only after the modal showing has ended, so the checks below need no
    // waiting.
    ClickAsUser(Form1->Button3);
    EXPECT_TRUE(MainBlocked) << C.Label;
    EXPECT_FALSE(AboutBox->isVisible()) << C.Label;
    EXPECT_EQ(mrOk, AboutBox->ModalResult()) << C.Label;
    // The first case keeps its image and is compared with itself; the second case makes the real
    // comparison.
    if (FirstShowing.isNull()) FirstShowing = Showing;
    EXPECT_EQ(FirstShowing, Showing) << C.Label << ": every showing looks the same";
  }
  // And the main window reacts again.
  ClickAsUser(Form1->Button2);
  EXPECT_FALSE(Form1->isVisible());
}

// Start-up as the program does it, then Exit: Run returns and the program can end with 0.
TEST(DemoStartTest, StartsWithTheMainWindowAndEndsOnExit) {
  // The threadsafe style starts the test program anew for the child process instead of going on in
  // a bare fork, which suits a child that runs a whole Qt event loop.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code tells which step failed: 10 for the creation of the forms, 11 for what is
  // visible once Run has begun, 12 for a main window left open. _Exit leaves at once, without
  // running static destructors or exit handlers.
  EXPECT_EXIT(
      {
        Application->CreateForm(Form1);
        Application->CreateForm(AboutBox);
        if (Application->MainForm() != Form1 || Form1->FKeysObtained != 0) std::_Exit(10);
        QTimer::singleShot(0, [] {
          // Runs from the event loop inside Run, when the main window should be showing and the
          // About box still hidden. The click on Exit then has to end Run.
          if (!Form1->isVisible() || AboutBox->isVisible()) std::_Exit(11);
          Form1->Button2->click();
        });
        Application->Run();
        std::_Exit(Form1->isVisible() ? 12 : 0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
