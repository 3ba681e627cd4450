// quorin_bench: the cost of one key request, each figure beside its peer in the same run.
//
//   GetNewKey        the component's request on a free key table (Reserve 1), with the
//                    default busy wait
//   BusyWaitCost     requests with the default busy wait and with none, in turn on one table
//                    (counters wait_us and nowait_us: the medians of each, ratio: the first
//                    over the second; hold_wait_us, hold_nowait_us and hold_ratio: the same of
//                    their holds from the end of the lock attempt)
//   BareCycle        the same durable work by the bare SQLite cycle (BareCycle.h)
//   WalFullCycle, WalCheckpointCycle, WalTruncateCycle, RollbackCycle
//                    the engine's cycle done directly on a kept connection, in each journal
//                    setting of TKeptJournal: before, now, and the two alternatives
//   Fsync            a 4 KiB write plus fsync: the floor of one durable request
//   Fdatasync        a 4 KiB write plus fdatasync, SQLite's own sync
//   WalFrameSync     one WAL frame written plus fdatasync: the floor of one WAL commit
//   HoldTime         how long a request holds the key table (manual time and median_us: the
//                    upper bound of the hold; from_lock_us: from the end of the lock attempt)
//   WaitCpuShare     a request waiting on a table that the sqlite3 shell holds, MaxRetries 10;
//                    the counter cpu_share is the process's CPU time over the wall time
//   HeldTable        a request with MaxRetries 0 on a table that the shell holds: how long one
//                    attempt waits before "Max retries"; HeldTableNoWait with a busy wait of 0
//
// Each timed benchmark also reports its repetition's median iteration as counter median_us.
// The busy wait is the process's setting (BusyWait.h), set anew by each benchmark, since
// repetitions of different benchmarks interleave; its default is what the process started with.
// Usage: quorin_bench --dir DIR [Google Benchmark flags]. DIR must be on the disk being
// measured (not a tmpfs); the key tables are made there afresh. Never asserts a time.
#include "BareCycle.h"
#include "BusyWait.h"
#include "FsyncProbe.h"
#include "HoldTimedQuorin.h"
#include "quorin/Quorin.h"
#include "SqliteShell.h"

#include <QCoreApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <iostream>
#include <set>
#include <sys/resource.h>
#include <vector>

namespace quorin {

namespace {

std::filesystem::path DataDir;
std::chrono::milliseconds DefaultBusyWait{};
constexpr std::chrono::milliseconds NoBusyWait{0};

// A benchmark's key table, made afresh once per run as a user would make it; repetitions reuse
// it, so that each measures the same file in the same steady state.
std::filesystem::path BenchTable(const std::string& Name) {
  static std::set<std::string> Made;
  const std::filesystem::path File = DataDir / (Name + ".db");
  if (Made.insert(Name).second) CreatePlainKeyTable(File);
  return File;
}

void Configure(TQuorin& KeyGen, const std::filesystem::path& File) {
  KeyGen.SetDatabaseName(File.parent_path().string());
  KeyGen.SetTableName(File.filename().string());
}

double CpuSeconds() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  auto Seconds = [](const timeval& T) { return double(T.tv_sec) + double(T.tv_usec) / 1e6; };
  return Seconds(Usage.ru_utime) + Seconds(Usage.ru_stime);
}

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration D) { return std::chrono::duration<double, std::micro>(D).count(); }

// The median of one repetition's iterations, in µs: a stall of the shared disk moves a
// repetition's mean (the benchmark's own time) but hardly its median.
class TMedian {
public:
  TMedian() { FUs.reserve(1 << 16); }
  void Add(double Us) { FUs.push_back(Us); }
  double Value() {
    if (FUs.empty()) return 0;
    std::nth_element(FUs.begin(), FUs.begin() + std::ptrdiff_t(FUs.size() / 2), FUs.end());
    return FUs[FUs.size() / 2];
  }

private:
  std::vector<double> FUs;
};

// Runs Body once per iteration and reports the repetition's median as counter median_us.
template <class TBody>
void TimeEach(benchmark::State& State, TBody Body) {
  TMedian Median;
  for (auto _ : State) {
    const Clock::time_point Start = Clock::now();
    Body();
    Median.Add(Micros(Clock::now() - Start));
  }
  State.counters["median_us"] = Median.Value();
}

void BM_GetNewKey(benchmark::State& State) {
  SetBusyWait(DefaultBusyWait);
  TQuorin KeyGen(nullptr);
  Configure(KeyGen, BenchTable("getnewkey"));
  KeyGen.GetNewKey();  // the engine's first open of the file is not a request's steady cost
  TimeEach(State, [&] { benchmark::DoNotOptimize(KeyGen.GetNewKey()); });
}

// Request by request in turn, which of the two goes first alternating, so that a slow spell
// of the shared disk falls on both waits alike: their difference is then measurable to a
// fraction of the spread that separate benchmarks show.
void BM_BusyWaitCost(benchmark::State& State) {
  THoldTimedQuorin KeyGen(nullptr);
  Configure(KeyGen, BenchTable("busywait"));
  KeyGen.GetNewKey();
  TMedian Request[2], Hold[2];  // [0]: no busy wait, [1]: the default
  bool DefaultFirst = false;
  for (auto _ : State) {
    for (const bool Default : {DefaultFirst, !DefaultFirst}) {
      SetBusyWait(Default ? DefaultBusyWait : NoBusyWait);
      const Clock::time_point Start = Clock::now();
      KeyGen.GetNewKey();
      Request[Default].Add(Micros(Clock::now() - Start));
      Hold[Default].Add(Micros(KeyGen.LastHoldFromLock()));
    }
    DefaultFirst = !DefaultFirst;
  }
  SetBusyWait(DefaultBusyWait);
  const double Wait = Request[1].Value(), NoWait = Request[0].Value();
  const double HoldWait = Hold[1].Value(), HoldNoWait = Hold[0].Value();
  State.counters["wait_us"] = Wait;
  State.counters["nowait_us"] = NoWait;
  State.counters["ratio"] = Wait / NoWait;
  State.counters["hold_wait_us"] = HoldWait;
  State.counters["hold_nowait_us"] = HoldNoWait;
  State.counters["hold_ratio"] = HoldWait / HoldNoWait;
}

void BM_BareCycle(benchmark::State& State) {
  TBareCycle Cycle(BenchTable("barecycle"));
  Cycle.Request(1);
  TimeEach(State, [&] { benchmark::DoNotOptimize(Cycle.Request(1)); });
}

void KeptCycle(benchmark::State& State, const char* Journal) {
  TKeptCycle Cycle(BenchTable(Journal), ParseKeptJournal(Journal));
  Cycle.Request(1);
  TimeEach(State, [&] { benchmark::DoNotOptimize(Cycle.Request(1)); });
}

void BM_WalFullCycle(benchmark::State& State) { KeptCycle(State, "wal-full"); }
void BM_WalCheckpointCycle(benchmark::State& State) { KeptCycle(State, "wal-checkpoint"); }
void BM_WalTruncateCycle(benchmark::State& State) { KeptCycle(State, "wal-truncate"); }
void BM_RollbackCycle(benchmark::State& State) { KeptCycle(State, "rollback"); }

void BM_Fsync(benchmark::State& State) {
  TFsyncProbe Probe(DataDir / "fsync.probe");
  TimeEach(State, [&] { Probe.WriteAndSync(); });
}

void BM_Fdatasync(benchmark::State& State) {
  TFsyncProbe Probe(DataDir / "fdatasync.probe");
  TimeEach(State, [&] { Probe.WriteAndDatasync(); });
}

void BM_WalFrameSync(benchmark::State& State) {
  TFsyncProbe Probe(DataDir / "walframe.probe");
  TimeEach(State, [&] { Probe.WriteFrameAndSync(); });
}

void BM_HoldTime(benchmark::State& State) {
  SetBusyWait(DefaultBusyWait);
  THoldTimedQuorin KeyGen(nullptr);
  Configure(KeyGen, BenchTable("holdtime"));
  KeyGen.GetNewKey();
  TMedian Hold, FromLock;
  for (auto _ : State) {
    KeyGen.GetNewKey();
    State.SetIterationTime(std::chrono::duration<double>(KeyGen.LastHold()).count());
    Hold.Add(Micros(KeyGen.LastHold()));
    FromLock.Add(Micros(KeyGen.LastHoldFromLock()));
  }
  State.counters["median_us"] = Hold.Value();
  State.counters["from_lock_us"] = FromLock.Value();
}


void BM_WaitCpuShare(benchmark::State& State) {
  SetBusyWait(DefaultBusyWait);
  TQuorin KeyGen(nullptr);
  const std::filesystem::path File = BenchTable("wait");
  Configure(KeyGen, File);
  KeyGen.SetMaxRetries(10);
  KeyGen.GetNewKey();  // the file is in the engine's journal mode before the shell takes it
  const ShellHolder Holder(File);
  double Cpu = 0, Wall = 0;
  for (auto _ : State) {
    const double CpuBefore = CpuSeconds();
    const auto WallBefore = std::chrono::steady_clock::now();
    try {
      KeyGen.GetNewKey();
      State.SkipWithError("the held table was locked");
    } catch (const EQuorinMaxRetries&) {
    }
    Wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - WallBefore).count();
    Cpu += CpuSeconds() - CpuBefore;
  }
  State.counters["cpu_share"] = Cpu / Wall;
  State.counters["cpu_ms"] = Cpu * 1e3 / double(State.iterations());
}

// On a table of its own for each wait.
void HeldTable(benchmark::State& State, std::chrono::milliseconds Wait) {
  SetBusyWait(Wait);
  TQuorin KeyGen(nullptr);
  const std::filesystem::path File = BenchTable(Wait.count() ? "held" : "held-nowait");
  Configure(KeyGen, File);
  KeyGen.GetNewKey();
  KeyGen.SetMaxRetries(0);
  const ShellHolder Holder(File);
  TimeEach(State, [&] {
    try {
      KeyGen.GetNewKey();
      State.SkipWithError("the held table was locked");
    } catch (const EQuorinMaxRetries&) {
    }
  });
}

void BM_HeldTable(benchmark::State& State) { HeldTable(State, DefaultBusyWait); }
void BM_HeldTableNoWait(benchmark::State& State) { HeldTable(State, NoBusyWait); }

BENCHMARK(BM_GetNewKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BusyWaitCost)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalFullCycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalCheckpointCycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalTruncateCycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RollbackCycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fsync)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fdatasync)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalFrameSync)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HoldTime)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeldTable)->Iterations(20)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeldTableNoWait)->Iterations(20)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaitCpuShare)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace quorin

using namespace quorin;

int main(int argc, char** argv) {
  DefaultBusyWait = BusyWait();
  benchmark::Initialize(&argc, argv);
  for (int I = 1; I + 1 < argc; ++I)
    if (std::strcmp(argv[I], "--dir") == 0) DataDir = argv[I + 1];
  if (DataDir.empty()) {
    std::cerr << "usage: quorin_bench --dir DIR [benchmark flags]\n";
    return 2;
  }
  std::filesystem::create_directories(DataDir);
  QCoreApplication App(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
