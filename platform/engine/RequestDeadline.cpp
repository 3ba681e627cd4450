/*
 * Holds one optional end time in a function-local static without a lock, empty until a caller sets
 * it.
 */
#include "RequestDeadline.h"

namespace quorin {

namespace {

std::optional<TRequestClock::time_point>& Deadline() {
  static std::optional<TRequestClock::time_point> End;
  return End;
}

}  // namespace

void SetRequestDeadline(std::optional<TRequestClock::time_point> End) { Deadline() = End; }

std::optional<TRequestClock::time_point> RequestDeadline() { return Deadline(); }

}  // namespace quorin
