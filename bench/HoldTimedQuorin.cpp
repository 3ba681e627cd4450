#include "HoldTimedQuorin.h"

namespace quorin {

void THoldTimedQuorin::TryLockTable() {
  const Clock::time_point Start = Clock::now();
  TQuorin::TryLockTable();
  if (!Locked()) return;
  FAttemptStart = Start;
  FAttemptEnd = Clock::now();
}

void THoldTimedQuorin::ReleaseTable() {
  TQuorin::ReleaseTable();
  // Only a request that held the table has a hold to measure.
  if (!Locked()) return;
  const Clock::time_point Released = Clock::now();
  FLastHold = Released - FAttemptStart;
  FLastHoldFromLock = Released - FAttemptEnd;
}

}  // namespace quorin
