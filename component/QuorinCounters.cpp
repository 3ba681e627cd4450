/*
 * Keeps one set of counters per table location for the whole process and copies them out as plain
 * figures. CountersFor finds or creates a set under the registry's mutex and returns a reference
 * that is then counted into with relaxed atomics, outside the mutex. QuorinFigures holds the same
 * mutex while it walks the sets, so none is added meanwhile, but the counts can still move: the
 * figures in one copy may stem from slightly different moments.
 */
#include "QuorinCounters.h"

#include <bit>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace quorin {

namespace {

struct TRegistry {
  std::mutex Lock;
  // By location, in order of first use, and the names already resolved to one.
  std::vector<std::unique_ptr<TQuorinCounters>> Tables;
  // Several name pairs can lead to one set. The pointers stay valid when Tables grows, because it
  // moves the unique_ptrs and not the counters.
  std::map<std::pair<std::string, std::string>, TQuorinCounters*> ByNames;
};

TRegistry& Registry() {
  static TRegistry* const Kept = new TRegistry;  // counted into until the process's very end
  return *Kept;
}

}  // namespace

void TQuorinCounters::AddHold(uint64_t Ns) {
  const uint64_t Microseconds = (Ns + 999) / 1000;
  // Bucket N takes holds up to 2^N microseconds: 1500 ns rounds up to 2, bit_width(1) is 1, bucket
  // 1. The test for 1 or less keeps a zero from wrapping in the subtraction.
  const int Bucket = Microseconds <= 1 ? 0 : std::bit_width(Microseconds - 1);
  Add(Holds[static_cast<size_t>(std::min(Bucket, TQuorinFigures::HoldBuckets - 1))]);
  Add(HoldNs, Ns);
  uint64_t Longest = HoldMaxNs.load(std::memory_order_relaxed);
  // A failed exchange reloads Longest, so the loop ends as soon as another thread has stored a
  // longer hold.
  while (Ns > Longest && !HoldMaxNs.compare_exchange_weak(Longest, Ns, std::memory_order_relaxed)) {}
}

TQuorinFigures TQuorinCounters::Read() const {
  const auto Get = [](const std::atomic<uint64_t>& C) { return C.load(std::memory_order_relaxed); };
  TQuorinFigures F;
  F.Table = Table;
  F.Requests = Get(Requests);
  F.Failures = Get(Failures);
  F.Keys = Get(Keys);
  F.BusyAttempts = Get(BusyAttempts);
  F.Retries = Get(Retries);
  F.Waits = Get(Waits);
  F.WaitNs = Get(WaitNs);
  F.MaxRetries = Get(MaxRetries);
  F.Reconnects = Get(Reconnects);
  for (size_t I = 0; I < Holds.size(); ++I) F.Holds[I] = Get(Holds[I]);
  F.HoldNs = Get(HoldNs);
  F.HoldMaxNs = Get(HoldMaxNs);
  return F;
}

TQuorinCounters& CountersFor(const std::string& DatabaseName, const std::string& TableName,
                             const std::function<std::string()>& Location) {
  TRegistry& R = Registry();
  const std::lock_guard<std::mutex> Held(R.Lock);
  // A new pair gets a null entry here. If Location() throws, the null stays and the next call asks
  // again. Location() runs under the mutex, so it must not call back into this registry.
  TQuorinCounters*& Known = R.ByNames[{DatabaseName, TableName}];
  if (Known) return *Known;
  const std::string Where = Location();
  for (const auto& Table : R.Tables)
    if (Table->Table == Where) return *(Known = Table.get());
  R.Tables.push_back(std::make_unique<TQuorinCounters>());
  R.Tables.back()->Table = Where;
  return *(Known = R.Tables.back().get());
}

std::vector<TQuorinFigures> QuorinFigures() {
  TRegistry& R = Registry();
  const std::lock_guard<std::mutex> Held(R.Lock);
  std::vector<TQuorinFigures> Result;
  for (const auto& Table : R.Tables) Result.push_back(Table->Read());
  return Result;
}

}  // namespace quorin
