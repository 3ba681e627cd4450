// The test run as a user drives it: the real main window, key tables made with the sqlite3
// shell and read back with it, the prompt answered through its buttons.
#include "Application.h"
#include "Controls.h"
#include "DemoWindows.h"
#include "SqliteShell.h"
#include "TempDir.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>

namespace {

class TestRun : public DemoWindows {
protected:
  TempDir Dir;
  std::filesystem::path File = Dir.File("quorin1.db");

  void SetUp() override {
    DemoWindows::SetUp();
    Form1->Edit3->setText(QString::fromStdString(Dir.Name()));
    Form1->CheckBox1->setChecked(false);  // no beeps in tests
  }
  void MakeTable(const std::string& LastKey) { MakeKeyTable(File, "quorin1", "LastKey INTEGER", {LastKey}); }
  std::string Stored() { return Sql(File, "SELECT LastKey FROM quorin1;"); }
  static std::string Shown(QLabel* Label) { return Label->text().toStdString(); }
  static void Click() { QTest::mouseClick(Form1->Button1, Qt::LeftButton); }
  static void Set(QLineEdit* Edit, const char* Text) { Edit->setText(Text); }

  // The user answers the next Count prompts by pressing the button with the caption that
  // Answer gives; each prompt's text is noted.
  std::vector<std::string> Prompts;
  void AnswerPrompts(size_t Count, std::function<const char*(int Prompt)> Answer) {
    WhenModal([this, Count, Answer](QWidget* Modal) {
      auto* Box = qobject_cast<QMessageBox*>(Modal);
      ASSERT_NE(Box, nullptr);
      Prompts.push_back(Box->text().toStdString());
      const char* Caption = Answer(static_cast<int>(Prompts.size()));
      if (Prompts.size() < Count) AnswerPrompts(Count, Answer);
      for (QAbstractButton* Button : Box->buttons())
        if (Button->text() == Caption) Button->click();
    });
  }

  void ExpectIdle() {
    for (QWidget* Control : std::initializer_list<QWidget*>{Form1->Button1, Form1->Button2, Form1->Button3,
                                                            Form1->CheckBox1, Form1->CheckBox3, Form1->CheckBox4})
      EXPECT_TRUE(Control->isEnabled()) << Control->objectName().toStdString();
    EXPECT_FALSE(Form1->CheckBox2->isChecked());
    EXPECT_EQ(Form1->CheckBox2->text(), "Test continuously");
    EXPECT_FALSE(Form1->FTesting);
    EXPECT_EQ(Form1->FKeyGen, nullptr);
  }
};

// Runs Step on every pass over the window's events while the run goes on; the watch goes
// with the window.
void WhileRunning(std::function<void()> Step) {
  auto* Watch = new QTimer(Form1);
  QObject::connect(Watch, &QTimer::timeout, Step);
  Watch->start(0);
}

// Unchecks "Test continuously" once Done says so, as the user would while the run goes on.
void StopContinuousRunWhen(std::function<bool()> Done) {
  WhileRunning([Done] {
    if (Done()) Form1->CheckBox2->setChecked(false);
  });
}

TEST(AlphaKey, WritesKeysInBase17Letters) {
  const struct {
    int32_t Key;
    const char* Text;
  } Cases[] = {{0, "a"},     {1, "b"},      {16, "6"},         {17, "ba"},        {288, "66"},
               {289, "baa"}, {1000, "dH4"}, {2147483647, "fd6H5feI"}, {-1, "-b"}, {-17, "-ba"},
               {INT32_MIN, "-fd6H5feJ"}};
  for (const auto& C : Cases) EXPECT_EQ(AlphaKey(C.Key), C.Text) << C.Key;
}

TEST_F(TestRun, DefaultsOnAFreeTableGetKeyOne) {
  MakeTable("0");
  Click();
  EXPECT_EQ(Shown(Form1->Label2), "New key: 1");
  EXPECT_EQ(Shown(Form1->Label9), "Key Field: LastKey");
  EXPECT_EQ(Shown(Form1->Label1), "Status: ok");
  EXPECT_EQ(Shown(Form1->Label3), "Keys obtained: 1");
  EXPECT_EQ(Stored(), "1");
  ExpectIdle();
}

TEST_F(TestRun, ShowsKeysAsLettersAndCountsDownWithTheCustomHandler) {
  const struct {
    const char* Label;
    const char* LastKey;
    const char* Reserve;
    bool Custom, Alpha;
    const char* NewKey;
    const char* Stored;
  } Cases[] = {
      {"letters", "0", "1", false, false, "New key: 1", "1"},
      {"letters", "0", "1", false, true, "New key: b", "1"},
      {"custom handler, one key", "5", "1", true, false, "New key: 4", "4"},
      {"custom handler, three keys", "5", "3", true, false, "New key: 4", "2"},
      {"a block of five", "10", "5", false, false, "New key: 11", "15"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Label);
    std::filesystem::remove(File);
    MakeTable(C.LastKey);
    Set(Form1->Edit1, C.Reserve);
    Form1->CheckBox3->setChecked(C.Custom);
    Form1->CheckBox4->setChecked(C.Alpha);
    const int32_t Before = Form1->FKeysObtained;
    Click();
    EXPECT_EQ(Shown(Form1->Label2), C.NewKey);
    EXPECT_EQ(Stored(), C.Stored);
    EXPECT_EQ(Form1->FKeysObtained, Before + 1);  // one request, however many keys
    EXPECT_EQ(Shown(Form1->Label1), "Status: ok");
  }
  EXPECT_EQ(Shown(Form1->Label3), "Keys obtained: 5");
}

TEST_F(TestRun, BadSettingsEndTheRunBeforeAnyRequest) {
  MakeTable("7");
  const struct {
    QLineEdit* Edit;
    const char* Text;
    const char* Status;
  } Cases[] = {
      {Form1->Edit2, "abc", "Status: 'abc' is not a valid integer value"},
      {Form1->Edit5, "12 ", "Status: '12 ' is not a valid integer value"},
      {Form1->Edit1, "", "Status: '' is not a valid integer value"},
      {Form1->Edit1, "0", "Status: QUORIN: Reserve must be 1 or more."},
  };
  Click();
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    const QString Previous = C.Edit->text();
    C.Edit->setText(C.Text);
    Click();
    EXPECT_EQ(Shown(Form1->Label1), C.Status);
    EXPECT_EQ(Shown(Form1->Label2), "New key: 8");  // kept from the run before
    EXPECT_EQ(Form1->FKeysObtained, 1);
    EXPECT_EQ(Stored(), "8");
    ExpectIdle();
    C.Edit->setText(Previous);
  }
}

TEST_F(TestRun, NumbersBeyond16BitsKeepTheirLowBits) {
  MakeKeyTable(File, "quorin1", "Other TEXT, LastKey INTEGER", {"'x', 0"});
  Set(Form1->Edit2, "65537");  // field 1
  Set(Form1->Edit5, "70000");
  Click();
  EXPECT_EQ(Shown(Form1->Label9), "Key Field: LastKey");
  EXPECT_EQ(Sql(File, "SELECT LastKey FROM quorin1;"), "1");
}

TEST_F(TestRun, DatabaseErrorsShowTheirMessage) {
  Set(Form1->Edit4, "absent");
  Click();
  EXPECT_EQ(Shown(Form1->Label1).rfind("Status: Table does not exist", 0), 0u) << Shown(Form1->Label1);
  // The status line is too small for the file's name; its tooltip and description hold it.
  const std::string Absent = (std::filesystem::path(Dir.Name()) / "absent.db").string();
  EXPECT_NE(Shown(Form1->Label1).find(Absent), std::string::npos) << Shown(Form1->Label1);
  EXPECT_EQ(QRect(8, 17, 137, 48), Form1->Label1->geometry());
  EXPECT_EQ(Form1->Label1->text(), Form1->Label1->toolTip());
  EXPECT_EQ(Form1->Label1->text(),
            QAccessible::queryAccessibleInterface(Form1->Label1)->text(QAccessible::Description));
  EXPECT_EQ(Shown(Form1->Label2), "New key:");
  EXPECT_EQ(Form1->FKeysObtained, 0);
  ExpectIdle();
}

TEST_F(TestRun, CancelInThePromptEndsInMaxRetries) {
  // The prompt names the table by its first 79 characters; the table is found by its whole name.
  const std::string Shown79 = "keys." + std::string(74, 'k');
  const std::string Typed = Shown79 + "\xc3\xa9" + std::string(40, 'k');
  File = Dir.File(Typed);
  MakeTable("3");
  ShellHolder Shell(File);
  Set(Form1->Edit4, Typed.c_str());
  Set(Form1->Edit5, "0");
  AnswerPrompts(1, [](int) { return "&Cancel"; });
  Click();
  ASSERT_EQ(Prompts.size(), 1u);
  // The box breaks its lines where the message has carriage returns.
  EXPECT_EQ(Prompts[0], Shown79 +
                            ":\nTable may be temporarily locked by another user.\n"
                            "Press OK to try again, \nor Cancel to terminate request for new key.");
  EXPECT_EQ(Shown(Form1->Label1), "Status: Max retries");
  EXPECT_EQ(Shown(Form1->Label2), "New key:");
  EXPECT_EQ(Form1->FKeysObtained, 0);
  ExpectIdle();
}

TEST_F(TestRun, OkInThePromptTriesAgain) {
  MakeTable("3");
  auto Shell = std::make_unique<ShellHolder>(File);
  Set(Form1->Edit5, "0");
  AnswerPrompts(2, [&](int Prompt) {
    if (Prompt == 2) Shell.reset();  // the other workstation lets go while the user reads
    return "&OK";
  });
  Click();
  EXPECT_EQ(Prompts.size(), 2u);
  EXPECT_EQ(Shown(Form1->Label1), "Status: ok");
  EXPECT_EQ(Shown(Form1->Label2), "New key: 4");
  EXPECT_EQ(Stored(), "4");
}

TEST_F(TestRun, ContinuousRunGoesOnUntilUncheckedAndKeepsCounting) {
  MakeTable("0");
  Click();
  Form1->CheckBox2->setChecked(true);
  bool StopCaptionSeen = false;
  StopContinuousRunWhen([&] {
    StopCaptionSeen = StopCaptionSeen || Form1->CheckBox2->text() == "Test continuously (click to stop)";
    EXPECT_FALSE(Form1->Button2->isEnabled());
    EXPECT_TRUE(Form1->CheckBox2->isEnabled());
    Form1->Edit1->setText("1000");  // typing during a run changes nothing in it
    return Form1->FKeysObtained >= 6;
  });
  Click();
  EXPECT_TRUE(StopCaptionSeen);
  EXPECT_EQ(Form1->FKeysObtained, 6);
  EXPECT_EQ(Stored(), "6");
  EXPECT_EQ(Shown(Form1->Label3), "Keys obtained: 6");
  EXPECT_EQ(Shown(Form1->Label1), "Status: ok");
  ExpectIdle();
}

TEST_F(TestRun, MaxRetriesInAContinuousRunStaysOnTheStatusLine) {
  MakeTable("0");
  auto Shell = std::make_unique<ShellHolder>(File);
  Set(Form1->Edit5, "0");
  Form1->CheckBox2->setChecked(true);
  AnswerPrompts(1, [&](int) {
    Shell.reset();
    return "&Cancel";
  });
  StopContinuousRunWhen([] { return Form1->FKeysObtained >= 3; });
  Click();
  EXPECT_EQ(Shown(Form1->Label1), "Status: Max retries");
  EXPECT_EQ(Stored(), "3");
  Click();
  EXPECT_EQ(Shown(Form1->Label1), "Status: ok");  // a new run starts with an empty status
}

TEST_F(TestRun, DatabaseErrorStopsAContinuousRunAndKeepsItsStatus) {
  MakeTable("0");
  Form1->CheckBox2->setChecked(true);
  WhileRunning([&] {
    if (Form1->FKeysObtained == 2) std::filesystem::remove(File);
  });
  Click();
  EXPECT_EQ(Form1->FKeysObtained, 2);
  EXPECT_EQ(Shown(Form1->Label1), "Status: ok");
  EXPECT_EQ(Shown(Form1->Label2), "New key: 2");
  ExpectIdle();
}

// Started from the keyboard, Start Testing has the focus again once the run is over, so
// that Space or Enter repeats it.
TEST_F(TestRun, TheFocusReturnsToStartTestingWhenTheRunEnds) {
  MakeTable("0");
  Form1->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
  ASSERT_EQ(Form1->Button1, QApplication::focusWidget());
  QTest::keyClick(Form1->windowHandle(), Qt::Key_Space);
  EXPECT_EQ(Form1->FKeysObtained, 1);
  EXPECT_EQ(Form1->Button1, QApplication::focusWidget());
  QTest::keyClick(Form1->windowHandle(), Qt::Key_Return);
  EXPECT_EQ(Form1->FKeysObtained, 2);

  // A continuous run, stopped with the mouse, which puts the focus on the check box.
  Form1->CheckBox2->setChecked(true);
  WhileRunning([] {
    if (Form1->FKeysObtained >= 4 && Form1->CheckBox2->isChecked())
      QTest::mouseClick(Form1->CheckBox2, Qt::LeftButton, {}, QPoint(6, 8));
  });
  QTest::keyClick(Form1->windowHandle(), Qt::Key_Space);
  EXPECT_EQ(Form1->FKeysObtained, 4);
  EXPECT_EQ(Form1->Button1, QApplication::focusWidget());
  EXPECT_EQ(Stored(), "4");
}

TEST_F(TestRun, AStartThatArrivesDuringARunChangesNothing) {
  MakeTable("0");
  Form1->CheckBox2->setChecked(true);
  StopContinuousRunWhen([] {
    Form1->Button1Click();  // as if a click got through the disabled button
    return Form1->FKeysObtained >= 2;
  });
  Click();
  EXPECT_EQ(Form1->FKeysObtained, 2);
  EXPECT_EQ(Stored(), "2");
}

// Closing the main window from its frame, as a window manager asks, neither hides it nor
// interrupts the run: the user can still stop a continuous run, and a single run sits out
// its wait. A prompt due meanwhile answers Cancel at once; the program ends once the run is
// over. Each case runs as the program does, in a child process (termination is for good).
TEST(TestRunClose, ClosingTheWindowLetsTheRunFinishThenEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* Label;
    bool Continuous;
    int MoreKeys;  // keys obtained after the close; -1: the table is held, the run waits
  } Cases[] = {
      {"continuous run, unchecked later", true, 3},
      {"single run waiting for a held table", false, -1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Label);
    EXPECT_EXIT(
        {
          TempDir Dir;
          MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"0"});
          std::unique_ptr<ShellHolder> Shell;
          if (C.MoreKeys < 0) Shell = std::make_unique<ShellHolder>(Dir.File("quorin1.db"));
          Application->CreateForm(Form1);
          Application->CreateForm(AboutBox);
          Form1->Edit3->setText(QString::fromStdString(Dir.Name()));
          Form1->Edit5->setText("1");
          Form1->CheckBox1->setChecked(false);
          Form1->CheckBox2->setChecked(C.Continuous);
          int32_t KeysAtClose = -1;
          QTimer Watch;
          QObject::connect(&Watch, &QTimer::timeout, [&] {
            if (QApplication::activeModalWidget()) std::_Exit(20);  // no prompt after the close
            if (!Form1->FTesting) return;
            if (KeysAtClose < 0) {
              KeysAtClose = Form1->FKeysObtained;
              Form1->windowHandle()->close();  // through the window system, as from the title bar
              return;
            }
            if (!Form1->isVisible()) std::_Exit(21);  // vanished while the run went on
            if (!Application->Terminated()) std::_Exit(22);
            if (C.MoreKeys >= 0 && Form1->FKeysObtained >= KeysAtClose + C.MoreKeys)
              Form1->CheckBox2->setChecked(false);
          });
          Watch.start(1);
          QTimer::singleShot(0, [] { Form1->Button1->click(); });
          Application->Run();
          const std::string Expected = C.MoreKeys < 0 ? "Status: Max retries" : "Status: ok";
          if (KeysAtClose < 0 || Form1->FTesting || Form1->Label1->text().toStdString() != Expected)
            std::_Exit(23);
          if (C.MoreKeys >= 0 && Form1->FKeysObtained < KeysAtClose + C.MoreKeys) std::_Exit(24);
          std::_Exit(Form1->isVisible() ? 25 : 0);
        },
        testing::ExitedWithCode(0), "");
  }
}

}  // namespace
