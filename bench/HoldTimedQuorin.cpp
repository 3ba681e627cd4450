#include "HoldTimedQuorin.h"

void THoldTimedQuorin::TryLockTable() {
  const Clock::time_point Attempt = Clock::now();
  TQuorin::TryLockTable();
  if (Locked()) FLockedAt = Attempt;
}

void THoldTimedQuorin::ReleaseTable() {
  TQuorin::ReleaseTable();
  // Only a request that held the table has a hold to measure.
  if (Locked()) FLastHold = Clock::now() - FLockedAt;
}
