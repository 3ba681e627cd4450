/*
 * Keeps the wait as a millisecond count in one atomic, which the first call of either public
 * function fills from the environment.
 */
#include "BusyWait.h"

#include "EnvironmentNumber.h"

#include <atomic>

namespace quorin {

namespace {

constexpr std::chrono::milliseconds DefaultWait{10};
constexpr TNumberRule Rule{0, true, 60'000, false, "a whole number of milliseconds from 0 to 60000"};

std::chrono::milliseconds FromEnvironment() {
  const std::optional<double> Milliseconds = EnvironmentNumber("QUORIN_BUSY_WAIT_MS", Rule);
  return Milliseconds ? std::chrono::milliseconds(static_cast<long long>(*Milliseconds)) : DefaultWait;
}

std::atomic<long long>& Setting() {
  // If FromEnvironment throws, the static stays unmade and the next call runs it again; once made,
  // the environment is not read any more.
  static std::atomic<long long> Wait{FromEnvironment().count()};
  return Wait;
}

}  // namespace

std::chrono::milliseconds BusyWait() { return std::chrono::milliseconds(Setting().load()); }

void SetBusyWait(std::chrono::milliseconds Wait) { Setting() = Wait.count(); }

}  // namespace quorin
