// An end that a program sets for all of its requests at once (the client's --timeout): every
// wait of an engine on a server (a connect, a statement, a commit) ends by it, as by the
// engine's own deadline, so that a program that must be done by a time is, whatever the
// server does. Unset, the engines' own bounds alone apply.
// REQUIRES the thread of the table services.
#pragma once

#include <chrono>
#include <optional>

namespace quorin {

using TRequestClock = std::chrono::steady_clock;

void SetRequestDeadline(std::optional<TRequestClock::time_point> End);
std::optional<TRequestClock::time_point> RequestDeadline();

}  // namespace quorin
