// A TQuorin that times how long each request holds the key table: from the start of the
// lock attempt that succeeded to the end of the release. The span includes the open that
// takes the lock and the commit that ends it, so it is an upper bound of the time other
// workstations find the table busy. Nothing else of the component changes.
#pragma once

#include "Quorin.h"

#include <chrono>

class THoldTimedQuorin : public TQuorin {
public:
  using Clock = std::chrono::steady_clock;
  using TQuorin::TQuorin;

  // The hold of the latest request that took the lock.
  Clock::duration LastHold() const { return FLastHold; }

  void TryLockTable() override;
  void ReleaseTable() override;

private:
  Clock::time_point FLockedAt{};
  Clock::duration FLastHold{};
};
