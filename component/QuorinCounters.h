// The counters behind QuorinFigures (Figures.h): one set per key table of the process, found
// once per table names and then counted into without a lock.
#pragma once

#include "quorin/Figures.h"

#include <atomic>
#include <functional>
#include <string>

namespace quorin {

struct TQuorinCounters {
  std::string Table;
  std::atomic<uint64_t> Requests{0}, Failures{0}, Keys{0}, BusyAttempts{0}, Retries{0}, Waits{0}, WaitNs{0},
      MaxRetries{0}, Reconnects{0}, HoldNs{0}, HoldMaxNs{0};
  std::array<std::atomic<uint64_t>, TQuorinFigures::HoldBuckets> Holds{};

  static void Add(std::atomic<uint64_t>& Counter, uint64_t Amount = 1) {
    Counter.fetch_add(Amount, std::memory_order_relaxed);
  }
  void AddHold(uint64_t Ns);
  TQuorinFigures Read() const;
};

// The counters of the table at Location (Location() is asked only for names not seen before).
// The object lives as long as the process.
TQuorinCounters& CountersFor(const std::string& DatabaseName, const std::string& TableName,
                             const std::function<std::string()>& Location);

}  // namespace quorin
