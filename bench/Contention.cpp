// quorin_contention: N worker processes requesting blocks from one key table for a fixed
// window, with one engine (LoadWorker.h). Back to back by default; with a demand of K keys
// per second, each process uses keys at random moments K times a second on average and asks
// for the next block when it needs a key beyond the last one (at once when it fell behind). Prints one JSON line: keys
// handed out per second within the window, request latency (median, 99th percentile,
// maximum; every request started in the window, given up or not), the median latency of the
// slowest process, the requests that gave up, the fewest and most requests of one process,
// and whether the table's last key equals every block handed out (a check of the run, not a
// proof: the load-and-fault harness is that).
//
// Usage: quorin_contention --engine quorin|bare --processes N --reserve R --seconds T
//                          --dir DIR [--demand K]
#include "BareCycle.h"
#include "LoadWorker.h"

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct TSettings {
  TLoadEngine Engine = TLoadEngine::Quorin;
  std::string EngineName;
  int Processes = 1;
  int32_t Reserve = 1;
  double Seconds = 5;
  double Demand = 0;  // keys per second and process; 0: back to back
  std::filesystem::path Dir;
};

// One request as a worker saw it; times on the machine's monotonic clock.
struct TRecord {
  int64_t StartNs;
  int64_t EndNs;
  int64_t Ok;
};

int64_t NowNs() {
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC, &T);
  return int64_t(T.tv_sec) * 1000000000 + T.tv_nsec;
}

void SleepUntil(int64_t Ns) {
  const timespec T{time_t(Ns / 1000000000), long(Ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &T, nullptr) == EINTR) {
  }
}

TSettings ParseSettings(int argc, char** argv) {
  std::map<std::string, std::string> Options;
  for (int I = 1; I + 1 < argc; I += 2) Options[argv[I]] = argv[I + 1];
  auto Need = [&](const char* Name) {
    const auto It = Options.find(Name);
    if (It == Options.end()) throw std::invalid_argument(std::string("missing ") + Name);
    return It->second;
  };
  TSettings S;
  S.EngineName = Need("--engine");
  S.Engine = ParseLoadEngine(S.EngineName);
  S.Processes = std::stoi(Need("--processes"));
  S.Reserve = std::stoi(Need("--reserve"));
  S.Seconds = std::stod(Need("--seconds"));
  S.Dir = Need("--dir");
  if (Options.count("--demand")) S.Demand = std::stod(Options["--demand"]);
  if (S.Processes < 1 || S.Reserve < 1 || S.Seconds <= 0 || S.Demand < 0) throw std::invalid_argument("bad value");
  return S;
}

std::filesystem::path RecordFile(const TSettings& S, int Worker) {
  return S.Dir / ("worker-" + std::to_string(Worker) + ".records");
}

// The child: warm up, say so, wait for the common start, run the window, write the records.
int RunWorker(const TSettings& S, const std::filesystem::path& Table, int Worker, int Ready,
              int Go, int argc, char** argv) {
  bool Started = false;
  try {
    QCoreApplication App(argc, argv);
    const std::unique_ptr<TLoadWorker> Load = MakeLoadWorker(S.Engine, Table, S.Reserve);
    Started = true;
    if (write(Ready, "r", 1) != 1) return 1;
    int64_t Start = 0;
    if (read(Go, &Start, sizeof Start) != sizeof Start) return 1;
    const int64_t End = Start + int64_t(S.Seconds * 1e9);
    std::vector<TRecord> Records;
    Records.reserve(100000);
    // Keys are used as a Poisson process of rate Demand, so that processes do not run in
    // lockstep; NeedS is when the first key beyond the blocks obtained is needed.
    std::mt19937_64 Rng(uint64_t(Worker) + 1);
    std::exponential_distribution<double> Gap(S.Demand > 0 ? S.Demand : 1);
    double NeedS = S.Demand > 0 ? Gap(Rng) : 0;
    while (NowNs() < End) {
      if (S.Demand > 0) {
        const int64_t Due = Start + int64_t(NeedS * 1e9);
        if (Due >= End) break;
        SleepUntil(Due);
      }
      const int64_t Begin = NowNs();
      const bool Ok = Load->Request();
      Records.push_back({Begin, NowNs(), Ok});
      if (Ok && S.Demand > 0)
        for (int32_t I = 0; I < S.Reserve; ++I) NeedS += Gap(Rng);
    }
    std::ofstream Out(RecordFile(S, Worker), std::ios::binary);
    Out.write(reinterpret_cast<const char*>(Records.data()),
              std::streamsize(Records.size() * sizeof(TRecord)));
    return Out.good() ? 0 : 1;
  } catch (const std::exception& E) {
    std::cerr << "worker " << Worker << ": " << E.what() << "\n";
    // The driver waits for every worker's word; a failed start must not leave it waiting.
    if (!Started && write(Ready, "f", 1) != 1) return 1;
    return 1;
  }
}

std::vector<TRecord> ReadRecords(const std::filesystem::path& File) {
  std::ifstream In(File, std::ios::binary);
  std::vector<TRecord> Records(std::filesystem::file_size(File) / sizeof(TRecord));
  In.read(reinterpret_cast<char*>(Records.data()), std::streamsize(Records.size() * sizeof(TRecord)));
  return Records;
}

double PercentileMs(std::vector<double> Ms, double P) {
  if (Ms.empty()) return 0;
  std::sort(Ms.begin(), Ms.end());
  const size_t Rank = size_t(std::ceil(P * double(Ms.size())));
  return Ms[std::clamp<size_t>(Rank, 1, Ms.size()) - 1];
}

int Run(int argc, char** argv) {
  const TSettings S = ParseSettings(argc, argv);
  std::filesystem::create_directories(S.Dir);
  const std::filesystem::path Table = S.Dir / "contention.db";
  CreatePlainKeyTable(Table);

  int Ready[2], Go[2];
  if (pipe(Ready) != 0 || pipe(Go) != 0) throw std::runtime_error("pipe failed");
  std::vector<pid_t> Workers;
  for (int I = 0; I < S.Processes; ++I) {
    const pid_t Pid = fork();
    if (Pid < 0) throw std::runtime_error("fork failed");
    if (Pid == 0) {
      close(Ready[0]);
      close(Go[1]);
      _exit(RunWorker(S, Table, I, Ready[1], Go[0], argc, argv));
    }
    Workers.push_back(Pid);
  }
  close(Ready[1]);
  close(Go[0]);
  for (int I = 0; I < S.Processes; ++I) {
    char Byte;
    if (read(Ready[0], &Byte, 1) != 1 || Byte != 'r') throw std::runtime_error("a worker failed to start");
  }
  const int64_t Start = NowNs();
  for (int I = 0; I < S.Processes; ++I)
    if (write(Go[1], &Start, sizeof Start) != sizeof Start) throw std::runtime_error("start failed");
  bool AllOk = true;
  for (const pid_t Pid : Workers) {
    int Status = 0;
    waitpid(Pid, &Status, 0);
    AllOk = AllOk && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
  }
  if (!AllOk) throw std::runtime_error("a worker failed");

  const int64_t End = Start + int64_t(S.Seconds * 1e9);
  std::vector<double> LatencyMs;
  int64_t Blocks = 0, BlocksInWindow = 0, GaveUp = 0;
  size_t Fewest = SIZE_MAX, Most = 0;
  double SlowestMedianMs = 0;
  for (int I = 0; I < S.Processes; ++I) {
    const std::vector<TRecord> Records = ReadRecords(RecordFile(S, I));
    std::filesystem::remove(RecordFile(S, I));
    Fewest = std::min(Fewest, Records.size());
    Most = std::max(Most, Records.size());
    std::vector<double> OwnMs;
    for (const TRecord& R : Records) {
      OwnMs.push_back(double(R.EndNs - R.StartNs) / 1e6);
      LatencyMs.push_back(OwnMs.back());
      if (!R.Ok) ++GaveUp;
      Blocks += R.Ok;
      BlocksInWindow += R.Ok && R.EndNs <= End;
    }
    SlowestMedianMs = std::max(SlowestMedianMs, PercentileMs(OwnMs, 0.5));
  }
  const int64_t WarmUpBlocks = S.Processes;
  const bool LastKeyOk = ReadLastKey(Table) == (Blocks + WarmUpBlocks) * S.Reserve;
  std::printf(
      "{\"engine\": \"%s\", \"processes\": %d, \"reserve\": %d, \"seconds\": %g, "
      "\"demand\": %g, \"requests\": %zu, \"keys_per_s\": %.1f, \"p50_ms\": %.4f, "
      "\"p99_ms\": %.4f, \"max_ms\": %.2f, \"slowest_p50_ms\": %.4f, \"gave_up\": %lld, "
      "\"fewest\": %zu, \"most\": %zu, \"last_key_ok\": %s}\n",
      S.EngineName.c_str(), S.Processes, S.Reserve, S.Seconds, S.Demand, LatencyMs.size(),
      double(BlocksInWindow * S.Reserve) / S.Seconds, PercentileMs(LatencyMs, 0.5),
      PercentileMs(LatencyMs, 0.99), PercentileMs(LatencyMs, 1.0), SlowestMedianMs,
      static_cast<long long>(GaveUp),
      Fewest, Most, LastKeyOk ? "true" : "false");
  return LastKeyOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& E) {
    std::cerr << "quorin_contention: " << E.what() << "\n";
    return 2;
  }
}
