// A TQuorin that times how long each request holds the key table, with timestamps around the
// inherited lock attempt and release. Hold is from the start of the attempt that took the
// lock to the end of the release: an upper bound, since it includes the open before the lock
// is taken and the close after it is released. HoldFromLock starts when that attempt has
// returned instead, the first moment the lock is known to be held. Nothing else changes.
#pragma once

#include "quorin/Quorin.h"

#include <chrono>

namespace quorin {

class THoldTimedQuorin : public TQuorin {
public:
  using Clock = std::chrono::steady_clock;
  using TQuorin::TQuorin;

  // The spans of the latest request that took the lock.
  Clock::duration LastHold() const { return FLastHold; }
  Clock::duration LastHoldFromLock() const { return FLastHoldFromLock; }

  void TryLockTable() override;
  void ReleaseTable() override;

private:
  Clock::time_point FAttemptStart{};
  Clock::time_point FAttemptEnd{};
  Clock::duration FLastHold{};
  Clock::duration FLastHoldFromLock{};
};

}  // namespace quorin
