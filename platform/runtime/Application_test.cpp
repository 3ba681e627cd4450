/*
 * Drives the application object with real Qt events (timers, posted events, mouse clicks) and
 * reads what a handler threw from the message box that reports it. Tests that expect a box create
 * a MessageBoxCloser first: its timer goes on firing in the box's own event loop and closes the
 * box, which would otherwise wait for a user. HandleEventsUntil runs the shared Application until
 * a condition holds or time is up. Tests that terminate use a TApplication of their own or a child
 * process, since nothing resets the terminated flag.
 */
#include "Application.h"

#include "Beep.h"
#include "Timer.h"
#include "WindowSystem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

namespace quorin {

namespace {

struct Report {
  QMessageBox::Icon Icon;
  QString Title;
  QString Text;
};

// Closes every message box as soon as it shows and keeps what it showed.
class MessageBoxCloser {
public:
  MessageBoxCloser() {
    // The connection ends with FPoll, a member, so the captured this is not used after the closer
    // is gone.
    QObject::connect(&FPoll, &QTimer::timeout, [this] { CloseOpenBoxes(); });
    FPoll.start(10);
  }
  std::vector<Report> Reports;

private:
  void CloseOpenBoxes() {
    // The list includes hidden widgets; the visibility test keeps a box that is closed but not yet
    // deleted from being recorded twice.
    for (QWidget* Window : QApplication::topLevelWidgets())
      if (auto* Box = qobject_cast<QMessageBox*>(Window); Box && Box->isVisible()) {
        Reports.push_back({Box->icon(), Box->windowTitle(), Box->text()});
        Box->done(QMessageBox::Ok);
      }
  }
  QTimer FPoll;
};

// The deadline timer bounds the loop and also gives HandleMessage an event to wake on, so a
// condition that never holds cannot leave it asleep. The caller isn't told which ended the wait
// and must check the condition itself.
void HandleEventsUntil(const std::function<bool()>& Done, int TimeoutMilliseconds = 5000) {
  QTimer Deadline;
  Deadline.setSingleShot(true);
  Deadline.start(TimeoutMilliseconds);
  while (!Done() && Deadline.isActive()) Application->HandleMessage();
}

// Only queues the press and the release; the click happens once the caller handles events. Qt
// deletes posted events, hence the bare new.
void ClickAt(QWidget& Widget) {
  const QPointF Centre = QRectF(Widget.rect()).center();
  for (QEvent::Type Type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
    QCoreApplication::postEvent(&Widget, new QMouseEvent(Type, Centre, Widget.mapToGlobal(Centre),
                                                        Qt::LeftButton, Qt::LeftButton,
                                                        Qt::NoModifier));
}

class ApplicationTest : public testing::Test {
protected:
  void SetUp() override { FWindowsBefore = QApplication::topLevelWidgets().size(); }
  // Runs after the locals of the test body are destroyed, so an extra window counted here has
  // outlived its test.
  void TearDown() override {
    EXPECT_EQ(QApplication::topLevelWidgets().size(), FWindowsBefore) << "a window leaked";
  }

private:
  qsizetype FWindowsBefore = 0;
};

TEST_F(ApplicationTest, ProcessMessagesRunsPostedEventsAndDueTicksButNeverWaits) {
  // Clears out events left by earlier tests, so that the counts below come from this test alone.
  Application->ProcessMessages();
  int Posted = 0, DueTicks = 0, LaterTicks = 0;
  QObject Receiver;
  QMetaObject::invokeMethod(&Receiver, [&] { ++Posted; }, Qt::QueuedConnection);
  TTimer Due(nullptr);
  Due.SetInterval(20);
  Due.SetOnTimer([&](TObject*) { ++DueTicks; });
  TTimer Later(nullptr);
  Later.SetInterval(3000);
  Later.SetOnTimer([&](TObject*) { ++LaterTicks; });
  // Sleeping handles no events: after 50 ms the 20 ms timer is due but has not ticked, and the
  // 3000 ms one is far off.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  QElapsedTimer Clock;
  Clock.start();
  Application->ProcessMessages();
  EXPECT_EQ(Posted, 1);
  EXPECT_EQ(DueTicks, 1);
  Application->ProcessMessages();
  EXPECT_EQ(LaterTicks, 0);
  // Waiting for the later timer would take about 2950 ms, so a limit of 1500 tells the two cases
  // apart even on a slow machine.
  EXPECT_LT(Clock.elapsed(), 1500) << "ProcessMessages waited";
}

// A loop that spins would call HandleMessage thousands of times before the tick.
TEST_F(ApplicationTest, HandleMessageSleepsUntilATimerTicks) {
  Application->ProcessMessages();
  int Ticks = 0, Calls = 0;
  TTimer Timer(nullptr);
  Timer.SetInterval(200);
  Timer.SetOnTimer([&](TObject*) { ++Ticks; });
  QElapsedTimer Clock;
  Clock.start();
  while (Ticks == 0 && Clock.elapsed() < 5000) {
    Application->HandleMessage();
    ++Calls;
  }
  EXPECT_EQ(Ticks, 1);
  // Allows the 200 ms tick to come somewhat early, and a few unrelated events to end a call before
  // it.
  EXPECT_GE(Clock.elapsed(), 150);
  EXPECT_LE(Calls, 5);
}

TEST_F(ApplicationTest, AnExceptionFromATimerTickIsReportedAndTheTimerGoesOn) {
  MessageBoxCloser Closer;
  int Ticks = 0;
  TTimer Timer(nullptr);
  Timer.SetInterval(30);
  Timer.SetOnTimer([&](TObject*) {
    if (++Ticks == 1) throw EDatabaseError("Tick failed");
  });
  // Uses >= because ticks also run while the box is open, so one HandleMessage call can count
  // several.
  HandleEventsUntil([&] { return Ticks >= 3; });
  EXPECT_GE(Ticks, 3);
  ASSERT_EQ(Closer.Reports.size(), 1u);
  EXPECT_EQ(Closer.Reports[0].Icon, QMessageBox::Critical);
  EXPECT_EQ(Closer.Reports[0].Title, Application->Title());
  EXPECT_EQ(Closer.Reports[0].Text, "Tick failed.");
}

// A click handler dispatched as forms dispatch theirs: the report comes from Dispatch.
TEST_F(ApplicationTest, AnExceptionFromAButtonClickIsReportedAndTheNextClickIsHandled) {
  MessageBoxCloser Closer;
  int Clicks = 0;
  QPushButton Button("Go");
  QObject::connect(&Button, &QPushButton::clicked, [&] {
    Application->Dispatch([&] {
      if (++Clicks == 1) throw EConvertError("'x' is not a valid integer value");
    });
  });
  Button.show();
  ClickAt(Button);
  HandleEventsUntil([&] { return !Closer.Reports.empty(); });
  ClickAt(Button);
  HandleEventsUntil([&] { return Clicks == 2; });
  EXPECT_EQ(Clicks, 2);
  ASSERT_EQ(Closer.Reports.size(), 1u);
  EXPECT_EQ(Closer.Reports[0].Icon, QMessageBox::Critical);
  EXPECT_EQ(Closer.Reports[0].Text, "'x' is not a valid integer value.");
}

// An event handler that throws straight into Qt's event dispatch: the application object of
// the tests (TQuorinApplication) reports it and handles the next event.
TEST_F(ApplicationTest, AnExceptionLeavingEventDispatchIsReportedAndTheLoopGoesOn) {
  struct ThrowingReceiver : QObject {
    int Events = 0;
    bool event(QEvent* Event) override {
      if (Event->type() != QEvent::User) return QObject::event(Event);
      if (++Events == 1) throw EDatabaseError("Handler failed");
      return true;
    }
  } Receiver;
  MessageBoxCloser Closer;
  // Both events are queued before the loop runs, so the second is already waiting when the first
  // one throws.
  QCoreApplication::postEvent(&Receiver, new QEvent(QEvent::User));
  QCoreApplication::postEvent(&Receiver, new QEvent(QEvent::User));
  HandleEventsUntil([&] { return Receiver.Events == 2 && !Closer.Reports.empty(); });
  EXPECT_EQ(Receiver.Events, 2);
  ASSERT_EQ(Closer.Reports.size(), 1u);
  EXPECT_EQ(Closer.Reports[0].Text, "Handler failed.");
}

TEST_F(ApplicationTest, DispatchReportsWhatLeavesTheHandlerUnderTheTitle) {
  MessageBoxCloser Closer;
  TApplication App;
  App.SetTitle("Key test");
  bool After = false;
  // 42 is not a std::exception, so MessageOf supplies "Unknown exception" and a period is added;
  // the next message already ends in one and stays unchanged.
  App.Dispatch([] { throw 42; });
  App.Dispatch([] { throw Exception("quorin1.db could not be locked."); });
  App.Dispatch([&] { After = true; });
  EXPECT_TRUE(After);
  ASSERT_EQ(Closer.Reports.size(), 2u);
  EXPECT_EQ(Closer.Reports[0].Title, "Key test");
  EXPECT_EQ(Closer.Reports[0].Text, "Unknown exception.");
  EXPECT_EQ(Closer.Reports[1].Text, "quorin1.db could not be locked.");
}

TEST_F(ApplicationTest, WithoutAWindowSystemReportsGoToStandardErrorAndBeepsStaySilent) {
  TWindowSystem* Windows = WindowSystem();
  ASSERT_NE(Windows, nullptr) << "the test application is the window system";
  // Until the pointer is put back below, nothing may leave the test early, or later tests would
  // run without a window system.
  SetWindowSystem(nullptr);
  MessageBoxCloser Closer;
  TApplication App;
  App.SetTitle("quorin");
  const uint64_t BeepsBefore = MessageBeepCount();
  testing::internal::CaptureStderr();
  App.Dispatch([] { throw Exception("Table is busy"); });
  MessageBeep(0);
  const std::string Written = testing::internal::GetCapturedStderr();
  SetWindowSystem(Windows);
  EXPECT_EQ(Written, "quorin: Table is busy.\n");
  // The count is process-wide, hence the difference; it rises even when no window system sounds
  // the beep.
  EXPECT_EQ(MessageBeepCount(), BeepsBefore + 1);
  // The condition never holds, so this runs the full 50 ms, time for the 10 ms poll to find a box
  // opened by mistake.
  HandleEventsUntil([] { return false; }, 50);
  EXPECT_TRUE(Closer.Reports.empty());
}

TEST_F(ApplicationTest, FormsBelongToTheApplicationAndTheFirstIsTheMainForm) {
  QPointer<QWidget> First, Second;
  {
    TApplication App;
    QWidget* Form1 = nullptr;
    QPushButton* Form2 = nullptr;
    App.CreateForm(Form1);
    App.CreateForm(Form2);
    First = Form1;
    Second = Form2;
    EXPECT_EQ(App.MainForm(), Form1);
    // Without a Qt parent, the forms are deleted only by the application's own destructor, at the
    // end of this block.
    EXPECT_EQ(Form1->parent(), nullptr);
  }
  EXPECT_TRUE(First.isNull());
  EXPECT_TRUE(Second.isNull());
}

// The handler that terminates goes on in a loop of its own; Run waits for it to return.
TEST_F(ApplicationTest, RunShowsTheMainFormAndEndsAfterTheTerminatingHandler) {
  TApplication App;
  QWidget* Form = nullptr;
  App.CreateForm(Form);
  bool ShownDuringRun = false, HandlerDone = false, TimedOut = false;
  QTimer::singleShot(50, [&] {
    ShownDuringRun = Form->isVisible();
    EXPECT_FALSE(App.Terminated());
    App.Terminate();
    EXPECT_TRUE(App.Terminated());
    // Terminate has already told Run's loop to exit, yet exec cannot return before this handler
    // does, so HandlerDone must be true after Run.
    for (int Pass = 0; Pass < 10; ++Pass) {
      App.ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    HandlerDone = true;
  });
  QTimer Guard;
  Guard.setSingleShot(true);
  // Turns a Run that would hang into a failed expectation after 5 seconds.
  QObject::connect(&Guard, &QTimer::timeout, [&] {
    TimedOut = true;
    App.Terminate();
  });
  Guard.start(5000);
  App.Run();
  EXPECT_FALSE(TimedOut);
  EXPECT_TRUE(ShownDuringRun);
  EXPECT_TRUE(HandlerDone);
  EXPECT_TRUE(App.Terminated());
}

// The window system's request to end, in a process of its own: the program's application
// object stays terminated.
TEST(ApplicationQuitTest, AQuitMarksTheApplicationTerminating) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 10 means already terminated before the request, 11 that the quit had no effect.
  EXPECT_EXIT(
      {
        if (Application->Terminated()) std::_Exit(10);
        QEvent Quit(QEvent::Quit);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &Quit);
        std::_Exit(Application->Terminated() ? 0 : 11);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(ApplicationTest, RunReturnsAtOnceOnceTerminated) {
  TApplication App;
  App.Terminate();
  // Nothing here could end a loop once entered, so Run must skip it.
  App.Run();
  EXPECT_TRUE(App.Terminated());
}

}  // namespace

}  // namespace quorin
