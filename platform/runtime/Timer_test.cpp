#include "Timer.h"

#include "Application.h"

#include <QElapsedTimer>
#include <QPointer>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>

namespace quorin {

namespace {

// Handles events for the given time; the deadline's own timer keeps the wait from hanging.
void HandleEventsFor(int Milliseconds) {
  bool Over = false;
  QTimer::singleShot(Milliseconds, Qt::PreciseTimer, [&] { Over = true; });
  while (!Over) Application->HandleMessage();
}

// Counts the ticks of a timer and notes when the first came.
struct TickLog {
  int Count = 0;
  std::optional<qint64> FirstAt;
  QElapsedTimer Clock;
  TObject* Sender = nullptr;

  TickLog() { Clock.start(); }
  TNotifyEvent Handler() {
    return [this](TObject* S) {
      if (!FirstAt) FirstAt = Clock.elapsed();
      ++Count;
      Sender = S;
    };
  }
  void Restart() {
    Count = 0;
    FirstAt.reset();
    Clock.restart();
  }
};

// Restores the default of no limit whatever the test does.
struct TimerLimit {
  explicit TimerLimit(int Limit) { TTimer::SetTimerLimit(Limit); }
  ~TimerLimit() { TTimer::SetTimerLimit(0); }
};

TEST(TimerTest, DefaultsLeaveItWaitingForAHandler) {
  TTimer Timer(nullptr);
  EXPECT_TRUE(Timer.Enabled());
  EXPECT_EQ(Timer.Interval(), 1000);
  EXPECT_FALSE(Timer.OnTimer());
}

// A timer runs with a 400 ms period; halfway through one property is assigned. A timer that
// goes on ticks about 200 ms later, one that restarts about 400 ms later, one that stopped
// not at all.
TEST(TimerTest, WhichAssignmentsRestartKeepOrStopIt) {
  enum Outcome { KeepsPeriod, Restarts, Stops };
  struct Case {
    const char* Label;
    std::function<void(TTimer&, const TNotifyEvent&)> Assign;
    Outcome Expected;
  };
  const Case Cases[] = {
      {"Enabled true again", [](TTimer& T, const TNotifyEvent&) { T.SetEnabled(true); }, KeepsPeriod},
      {"the same Interval", [](TTimer& T, const TNotifyEvent&) { T.SetInterval(400); }, KeepsPeriod},
      {"another Interval", [](TTimer& T, const TNotifyEvent&) { T.SetInterval(401); }, Restarts},
      {"OnTimer again", [](TTimer& T, const TNotifyEvent& H) { T.SetOnTimer(H); }, Restarts},
      {"Enabled off and on",
       [](TTimer& T, const TNotifyEvent&) {
         T.SetEnabled(false);
         T.SetEnabled(true);
       },
       Restarts},
      {"Enabled false", [](TTimer& T, const TNotifyEvent&) { T.SetEnabled(false); }, Stops},
      {"Interval 0", [](TTimer& T, const TNotifyEvent&) { T.SetInterval(0); }, Stops},
      {"OnTimer unassigned", [](TTimer& T, const TNotifyEvent&) { T.SetOnTimer(nullptr); }, Stops},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    TickLog Log;
    TTimer Timer(nullptr);
    Timer.SetInterval(400);
    Timer.SetOnTimer(Log.Handler());
    HandleEventsFor(200);
    ASSERT_EQ(Log.Count, 0);
    Log.Restart();
    C.Assign(Timer, Log.Handler());
    HandleEventsFor(600);
    const Outcome Seen = !Log.FirstAt ? Stops : *Log.FirstAt < 300 ? KeepsPeriod : Restarts;
    EXPECT_EQ(Seen, C.Expected) << "first tick after " << Log.FirstAt.value_or(-1) << " ms";
  }
}

TEST(TimerTest, FiresOncePerPeriodWithItselfAsSender) {
  TickLog Log;
  TTimer Timer(nullptr);
  Timer.SetInterval(100);
  Timer.SetOnTimer(Log.Handler());
  HandleEventsFor(1050);
  EXPECT_GE(Log.Count, 5);
  EXPECT_LE(Log.Count, 10);
  EXPECT_EQ(Log.Sender, &Timer);
}

TEST(TimerTest, FiresOnlyWhileEventsAreHandled) {
  TickLog Log;
  TTimer Timer(nullptr);
  Timer.SetInterval(20);
  Timer.SetOnTimer(Log.Handler());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Log.Count, 0);
  Application->ProcessMessages();
  EXPECT_EQ(Log.Count, 1) << "missed periods are not made up";
}

TEST(TimerTest, FreeingTheOwnerFreesAndStopsIt) {
  TickLog Log;
  auto Owner = std::make_unique<QObject>();
  QPointer<TTimer> Timer = new TTimer(Owner.get());
  Timer->SetInterval(50);
  Timer->SetOnTimer(Log.Handler());
  HandleEventsFor(120);
  ASSERT_GT(Log.Count, 0);
  Owner.reset();
  EXPECT_TRUE(Timer.isNull());
  const int Ticks = Log.Count;
  HandleEventsFor(200);
  EXPECT_EQ(Log.Count, Ticks);
}

TEST(TimerTest, NoTimerLeftRaisesAndLeavesItStopped) {
  const TimerLimit OneTimer(1);
  TickLog FirstLog, SecondLog;
  auto First = std::make_unique<TTimer>(nullptr);
  First->SetInterval(50);
  First->SetOnTimer(FirstLog.Handler());

  TTimer Second(nullptr);
  Second.SetInterval(50);
  try {
    Second.SetOnTimer(SecondLog.Handler());
    ADD_FAILURE() << "no EOutOfResources";
  } catch (const EOutOfResources& E) {
    EXPECT_EQ(E.Message(), "Not enough timers available");
  }
  HandleEventsFor(200);
  EXPECT_GT(FirstLog.Count, 0);
  EXPECT_EQ(SecondLog.Count, 0);

  // Freeing the running timer gives its place back; the next change starts the second.
  First.reset();
  Second.SetInterval(51);
  HandleEventsFor(200);
  EXPECT_GT(SecondLog.Count, 0);
}

// A thread that Qt did not start has no event loop, so the system refuses its timers.
TEST(TimerTest, ATimerTheSystemRefusesIsOutOfResources) {
  std::optional<std::string> Raised;
  std::thread([&] {
    TTimer Timer(nullptr);
    try {
      Timer.SetOnTimer([](TObject*) {});
    } catch (const EOutOfResources& E) {
      Raised = E.Message();
    }
  }).join();
  EXPECT_EQ(Raised, "Not enough timers available");

  // The refused timer took no place from the limit.
  const TimerLimit OneTimer(1);
  TTimer Timer(nullptr);
  EXPECT_NO_THROW(Timer.SetOnTimer([](TObject*) {}));
}

}  // namespace

}  // namespace quorin
