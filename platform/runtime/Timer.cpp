// TTimer over a precise QTimer (so that 200 ms means 200 ms, not the coarse timer's 5 %
// slack), with a count of running timers that stands for the system's limited supply.
#include "Timer.h"

#include "Application.h"
#include "quorin/Exceptions.h"

namespace quorin {

namespace {

int TimerLimit = 0;
int RunningTimers = 0;

}  // namespace

TTimer::TTimer(QObject* AOwner) : TComponent(AOwner) {
  FTimer.setTimerType(Qt::PreciseTimer);
  connect(&FTimer, &QTimer::timeout, this, &TTimer::Tick);
}

TTimer::~TTimer() { StopTimer(); }

void TTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  UpdateTimer();
}

void TTimer::SetInterval(uint16_t Value) {
  if (Value == FInterval) return;
  FInterval = Value;
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent Value) {
  FOnTimer = std::move(Value);
  UpdateTimer();
}

void TTimer::SetTimerLimit(int Limit) { TimerLimit = Limit; }

void TTimer::UpdateTimer() {
  StopTimer();
  if (!FEnabled || FInterval == 0 || !FOnTimer) return;
  if (TimerLimit != 0 && RunningTimers >= TimerLimit)
    throw EOutOfResources("Not enough timers available");
  FTimer.start(FInterval);
  if (!Running()) {
    FTimer.stop();
    throw EOutOfResources("Not enough timers available");
  }
  ++RunningTimers;
}

// Not QTimer::isActive, which a timer that the system refused also claims to be.
bool TTimer::Running() const { return FTimer.timerId() > 0; }

void TTimer::StopTimer() {
  if (!Running()) return;
  FTimer.stop();
  --RunningTimers;
}

void TTimer::Tick() {
  // A copy, because the handler may assign OnTimer and so destroy the function it runs in.
  const TNotifyEvent Handler = FOnTimer;
  Application->Dispatch([&] { Handler(this); });
}

}  // namespace quorin
