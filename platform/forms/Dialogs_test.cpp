/*
 * Drives MessageDlg from inside its own wait: an action handed to WhenModal inspects or answers
 * the box while MessageDlg blocks, and the test then checks the returned result. The termination
 * case runs in a child process, so that the other tests keep an application that is not
 * terminating.
 */
#include "Application.h"
#include "Dialogs.h"
#include "Modal.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <functional>
#include <gtest/gtest.h>

namespace quorin {

namespace {

class DialogsTest : public testing::Test {
protected:
  void TearDown() override { EXPECT_TRUE(NoWindowLeft()); }
};

// Caption includes the mnemonic's ampersand, as in "&OK". Returns nullptr when no button matches.
QPushButton* ButtonOf(QMessageBox* Box, const QString& Caption) {
  for (QAbstractButton* B : Box->buttons())
    if (B->text() == Caption) return qobject_cast<QPushButton*>(B);
  return nullptr;
}

// sendEvent delivers the key before it returns and does not depend on which window has the
// keyboard.
void Press(QWidget* Target, int Key) {
  QKeyEvent Event(QEvent::KeyPress, Key, Qt::NoModifier);
  QApplication::sendEvent(Target, &Event);
}

TEST_F(DialogsTest, TheInformationBoxWithOkAndCancel) {
  EXPECT_EQ(2, mtInformation);
  // mbOK is 2 and mbCancel is 3, so the bits are 4 + 8 = 12.
  EXPECT_EQ(12, (TMsgDlgButtons{mbOK, mbCancel}.Bits()));
  QString Title, Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QStringList Captions;
  bool OkIsDefault = false, CancelIsEscape = false;
  // Set up before the call, because MessageDlg returns only once the box is answered. The findings
  // are copied out because the box is a local of MessageDlg and is gone when the checks below run.
  WhenModal([&](QWidget* Modal) {
    auto* Box = qobject_cast<QMessageBox*>(Modal);
    ASSERT_NE(nullptr, Box);
    Title = Box->windowTitle();
    Text = Box->text();
    Icon = Box->icon();
    for (QAbstractButton* B : Box->buttons()) Captions << B->text();
    OkIsDefault = Box->defaultButton() == ButtonOf(Box, "&OK");
    CancelIsEscape = Box->escapeButton() == ButtonOf(Box, "&Cancel");
    ButtonOf(Box, "&OK")->click();
  });
  EXPECT_EQ(mrOk, MessageDlg("quorin1.db:\rTable may be locked.", mtInformation, {mbOK, mbCancel}, 0));
  EXPECT_EQ("Information", Title);
  EXPECT_EQ("quorin1.db:\nTable may be locked.", Text);
  EXPECT_EQ(QMessageBox::Information, Icon);
  // Sorted so that the comparison does not depend on the order in which the box lists its buttons.
  Captions.sort();
  EXPECT_EQ((QStringList{"&Cancel", "&OK"}), Captions);
  EXPECT_TRUE(OkIsDefault);
  EXPECT_TRUE(CancelIsEscape);
}

TEST_F(DialogsTest, AnswersOkForOkAndCancelForEveryOtherClose) {
  struct Case {
    const char* Label;
    std::function<void(QMessageBox*)> Answer;
    TModalResult Expected;
  };
  const Case Cases[] = {
      {"OK pressed", [](QMessageBox* B) { ButtonOf(B, "&OK")->click(); }, mrOk},
      {"Enter", [](QMessageBox* B) { Press(B, Qt::Key_Return); }, mrOk},
      {"Cancel pressed", [](QMessageBox* B) { ButtonOf(B, "&Cancel")->click(); }, mrCancel},
      {"Esc", [](QMessageBox* B) { Press(B, Qt::Key_Escape); }, mrCancel},
      {"closed from its frame", [](QMessageBox* B) { B->close(); }, mrCancel},
  };
  for (const Case& C : Cases) {
    WhenModal([&](QWidget* Modal) { C.Answer(qobject_cast<QMessageBox*>(Modal)); });
    EXPECT_EQ(C.Expected, MessageDlg("Go on?", mtInformation, {mbOK, mbCancel}, 0)) << C.Label;
  }
}

TEST(DialogsTerminationTest, AnswersCancelAtOnceOnceTheApplicationTerminates) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit status carries the answer: mrCancel is 2, while 99 tells that a top-level widget
  // exists.
  EXPECT_EXIT(
      {
        Application->Terminate();
        // A box that showed would wait for an answer that never comes.
        const TModalResult Result = MessageDlg("Go on?", mtInformation, {mbOK, mbCancel}, 0);
        std::_Exit(QApplication::topLevelWidgets().isEmpty() ? Result : 99);
      },
      testing::ExitedWithCode(mrCancel), "");
}

}  // namespace

}  // namespace quorin
