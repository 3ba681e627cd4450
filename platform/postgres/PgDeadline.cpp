/*
 * Fixes one end time on the steady clock when a Deadline is made. Each later wait is measured
 * against that end, so several waits in a row share one budget rather than getting a full one
 * each. Wait reports a missed end as false, and Missed words the error from the bound noted at
 * construction.
 */
#include "PgDeadline.h"

#include "EnvironmentNumber.h"
#include "PgErrors.h"
#include "RequestDeadline.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace quorin {

namespace pg {

namespace {

constexpr const char* Setting = "QUORIN_PG_TIMEOUT";
constexpr const char* Default = "5";
constexpr TNumberRule Rule{0, false, 24 * 60 * 60, true, "a number of seconds above 0 and at most a day"};

}  // namespace

Deadline::Deadline(const TTableLocation& Where, std::chrono::milliseconds Extra) {
  const char* Given = std::getenv(Setting);
  FSetting = Given && *Given ? Given : Default;
  double Seconds = 0;
  try {
    Seconds = EnvironmentNumber(Setting, Rule).value_or(std::atof(Default));
  } catch (const EConvertError& E) {
    throw EDBEngineError({{0, E.Message()}, {0, TableContext(Where)}});
  }
  FEnd = std::chrono::steady_clock::now() + Extra +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(Seconds));
  // Extra does not stretch the program's end: with 5 s set, 2 s extra and 3 s left to the program,
  // the wait ends after 3 s.
  if (const auto Program = RequestDeadline(); Program && *Program < FEnd) {
    FEnd = *Program;
    FProgramsEnd = true;
  }
}

bool Deadline::Wait(int Socket, short Events) const {
  if (Socket < 0) return true;
  for (;;) {
    const auto Left = FEnd - std::chrono::steady_clock::now();
    // Checked before the call, since poll takes a negative timeout as none and would block for
    // ever.
    if (Left <= std::chrono::steady_clock::duration::zero()) return false;
    // Rounded up, so that a wait does not end a moment before the deadline and spin.
    const auto Milliseconds = std::chrono::ceil<std::chrono::milliseconds>(Left).count();
    pollfd Poll{Socket, Events, 0};
    const int Ready = ::poll(&Poll, 1, static_cast<int>(Milliseconds));
    if (Ready > 0) return true;
    // Interrupted by a signal, it goes round again with only the time still left.
    if (Ready < 0 && errno != EINTR) return true;
  }
}

Deadline Deadline::Within(std::chrono::milliseconds Span) const {
  Deadline Sooner = *this;
  if (Span.count() > 0) Sooner.FEnd = std::min(FEnd, std::chrono::steady_clock::now() + Span);
  return Sooner;
}

EDBEngineError Deadline::Missed(const TTableLocation& Where) const {
  return EDBEngineError({{0, LateText + (FProgramsEnd ? std::string("the time the program left its requests.")
                                                       : FSetting + " s.")},
                         {0, TableContext(Where)}});
}

}  // namespace pg

}  // namespace quorin
