/*
 * Adds an end time to each busy attempt of the inherited request, and leaves the current server
 * before a repeated round of attempts.
 */
#include "TimedKeyGen.h"

#include "SysUtils.h"
#include "TableEngine.h"

namespace quorin {

namespace {

// The longest gap between two of the component's timed attempts.
constexpr std::chrono::milliseconds LongestRetryGap{600};

}  // namespace

TTimedKeyGen::TTimedKeyGen(TRequestClock::time_point End, int32_t Seconds)
    : TQuorin(nullptr), FEnd(End), FSeconds(Seconds) {}

void TTimedKeyGen::TryLockTable() {
  TQuorin::TryLockTable();
  // With 400 ms left, the next attempt, up to 600 ms away, might come too late.
  if (!Locked() && TRequestClock::now() + LongestRetryGap > FEnd)
    throw ERunOutOfTime(TableName() + " stayed busy until --timeout " + IntToStr(FSeconds) + " s ran out");
}

bool TTimedKeyGen::DoMaxRetries() {
  if (!TQuorin::DoMaxRetries()) return false;
  LeaveServer(TableLocation(DatabaseName(), TableName()));
  return true;
}

}  // namespace quorin
