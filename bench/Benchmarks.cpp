// quorin_bench: the cost of one key request, each figure beside its peer in the same run.
//
//   GetNewKey    the component's request on a free key table (Reserve 1)
//   BareCycle    the same durable work by the bare SQLite cycle (BareCycle.h)
//   Fsync        a 4 KiB write plus fsync: the floor of one durable request
//   WalFrameSync one WAL frame written plus fdatasync: the floor of one WAL commit
//   HoldTime     how long a request holds the key table (manual time and median_us: the
//                upper bound of the hold; from_lock_us: from the end of the lock attempt)
//   WaitCpuShare a request waiting on a table that the sqlite3 shell holds, MaxRetries 10;
//                the counter cpu_share is the process's CPU time over the wall time
//
// Each timed benchmark also reports its repetition's median iteration as counter median_us.
// Usage: quorin_bench --dir DIR [Google Benchmark flags]. DIR must be on the disk being
// measured (not a tmpfs); the key tables are made there afresh. Never asserts a time.
#include "BareCycle.h"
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

namespace {

std::filesystem::path DataDir;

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
  TQuorin KeyGen(nullptr);
  Configure(KeyGen, BenchTable("getnewkey"));
  KeyGen.GetNewKey();  // the engine's first open of the file is not a request's steady cost
  TimeEach(State, [&] { benchmark::DoNotOptimize(KeyGen.GetNewKey()); });
}

void BM_BareCycle(benchmark::State& State) {
  TBareCycle Cycle(BenchTable("barecycle"));
  Cycle.Request(1);
  TimeEach(State, [&] { benchmark::DoNotOptimize(Cycle.Request(1)); });
}

void BM_Fsync(benchmark::State& State) {
  TFsyncProbe Probe(DataDir / "fsync.probe");
  TimeEach(State, [&] { Probe.WriteAndSync(); });
}

void BM_WalFrameSync(benchmark::State& State) {
  TFsyncProbe Probe(DataDir / "walframe.probe");
  TimeEach(State, [&] { Probe.WriteFrameAndSync(); });
}

void BM_HoldTime(benchmark::State& State) {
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

BENCHMARK(BM_GetNewKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fsync)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalFrameSync)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HoldTime)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WaitCpuShare)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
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
