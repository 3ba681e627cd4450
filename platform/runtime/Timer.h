// A timer component: fires OnTimer (Sender: the timer) once per Interval while Enabled,
// Interval not 0 and OnTimer assigned, and only while the application handles events.
// Changing any of the three restarts it for a full period if all three then hold; assigning
// Enabled or Interval its current value does nothing. Freeing the timer stops it. An
// exception that leaves OnTimer is reported by the application (Application->Dispatch) and
// never reaches the event loop. Left out: timers on threads other than the application's.
#pragma once

#include "quorin/Classes.h"

#include <QTimer>
#include <cstdint>

namespace quorin {

class TTimer : public TComponent {
  Q_OBJECT
public:
  explicit TTimer(QObject* AOwner);
  ~TTimer() override;

  // Each setter below raises EOutOfResources "Not enough timers available" when the timer
  // should start and cannot (the process-wide limit is reached, or the system refuses the
  // timer, as on a thread without an event loop). The assigned value is kept and the timer
  // stays stopped until one of the three properties changes again.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  uint16_t Interval() const { return FInterval; }
  void SetInterval(uint16_t Value);
  const TNotifyEvent& OnTimer() const { return FOnTimer; }
  // Every assignment counts as a change (handlers cannot be compared).
  void SetOnTimer(TNotifyEvent Value);

  // How many timers may run at once in this process; 0 (the default) sets no limit. Lets
  // tests reach the case of a system out of timers. Running timers are not affected.
  static void SetTimerLimit(int Limit);

private:
  void UpdateTimer();
  bool Running() const;
  void StopTimer();
  void Tick();

  bool FEnabled = true;
  uint16_t FInterval = 1000;
  TNotifyEvent FOnTimer;
  QTimer FTimer;
};

}  // namespace quorin
