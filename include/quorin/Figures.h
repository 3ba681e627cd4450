// What the key requests of this process met, per key table: one call reads them all.
//
// Every TQuorin counts into the figures of the table its names designate, shared by all
// components of the process on that table. Counting is a few relaxed atomic additions per
// request; the figures start at zero with the process and are never reset. Nothing is
// kept across processes: a table holds no history of its own.
#pragma once

#include "Export.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorin {

struct TQuorinFigures {
  // Where the key table lives, as TTable::Location names it.
  std::string Table;
  // GetNewKey calls; those that raised; the keys of those that returned (Reserve each).
  uint64_t Requests = 0;
  uint64_t Failures = 0;
  uint64_t Keys = 0;
  // Lock attempts (of requests and raises) that found the table held by someone else, and
  // the timed attempts of the waits.
  uint64_t BusyAttempts = 0;
  uint64_t Retries = 0;
  // Waits for a busy table (one per round of timed attempts) and the time spent in them.
  uint64_t Waits = 0;
  uint64_t WaitNs = 0;
  // Rounds of timed attempts that all found the table busy ("Max retries"): OnMaxRetries
  // was asked, and the request then gave up or waited again.
  uint64_t MaxRetries = 0;
  // Requests that failed because the database server was not there for them (unreachable,
  // lost, too late, a standby); the next request connects afresh.
  uint64_t Reconnects = 0;

  // How long the table was held (from the lock to the end of the commit), in powers of
  // two: Holds[i] counts the holds of at most 2^i microseconds, less than those of the
  // bucket before; the last bucket, all longer ones.
  static constexpr int HoldBuckets = 24;
  std::array<uint64_t, HoldBuckets> Holds{};
  uint64_t HoldNs = 0;     // all holds together
  uint64_t HoldMaxNs = 0;  // the longest

  // The upper bound of Holds[Bucket] in microseconds; the last bucket has none (0).
  static uint64_t HoldBoundMicroseconds(int Bucket) {
    return Bucket + 1 < HoldBuckets ? uint64_t{1} << Bucket : 0;
  }
};

// A copy of the figures so far, one entry per key table in the order of first use; safe to
// call from any thread.
QUORIN_EXPORT std::vector<TQuorinFigures> QuorinFigures();

}  // namespace quorin
