// How long an exclusive open waits for a table that another user holds before it reports
// "Table is busy": long enough for a holder that is done within a moment (a request holds a
// table for a fraction of a millisecond), short beside the retry schedule of a caller that
// waits under a timer for a holder that stays. Waiters are served in order of arrival.
// One setting for the process and every engine: the environment's QUORIN_BUSY_WAIT_MS
// (whole milliseconds, 0 to 60000) when set, else 10 ms; 0 reports a held table at once. A
// setting that is no such number raises EConvertError at the first call, and at each call
// after it, until it is mended or SetBusyWait sets the wait.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace quorin {

std::chrono::milliseconds BusyWait();
void SetBusyWait(std::chrono::milliseconds Wait);

// Makes Attempt until it succeeds, in growing steps (50 us, doubling up to 2 ms) as long as
// the next would come before Deadline; says whether one succeeded. For a lock that its
// holder gives up within a moment and that offers no queue to wait in.
template <class TAttempt>
bool RetryUntil(std::chrono::steady_clock::time_point Deadline, TAttempt Attempt) {
  using namespace std::chrono_literals;
  for (std::chrono::microseconds Step = 50us;; Step = std::min(2 * Step, std::chrono::microseconds(2000us))) {
    if (Attempt()) return true;
    if (std::chrono::steady_clock::now() + Step > Deadline) return false;
    std::this_thread::sleep_for(Step);
  }
}

}  // namespace quorin
