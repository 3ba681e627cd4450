#include "BusyWait.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace quorin {

namespace {

constexpr std::chrono::milliseconds DefaultWait{10};
constexpr long LongestWait = 60'000;

std::chrono::milliseconds FromEnvironment() {
  const char* Text = std::getenv("QUORIN_BUSY_WAIT_MS");
  if (!Text || !*Text) return DefaultWait;
  char* End = nullptr;
  // End stops at the first character strtol cannot use, so "250ms" is refused whole; an
  // overflowing number yields a limit of long, which the range check refuses.
  const long Milliseconds = std::strtol(Text, &End, 10);
  // A setting that is not a number of milliseconds in range is no setting.
  if (*End || Milliseconds < 0 || Milliseconds > LongestWait) return DefaultWait;
  return std::chrono::milliseconds(Milliseconds);
}

std::atomic<long long>& Setting() {
  static std::atomic<long long> Wait{FromEnvironment().count()};
  return Wait;
}

}  // namespace

std::chrono::milliseconds BusyWait() { return std::chrono::milliseconds(Setting().load()); }

void SetBusyWait(std::chrono::milliseconds Wait) { Setting() = Wait.count(); }

}  // namespace quorin
