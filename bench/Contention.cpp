// quorin_contention: N worker processes requesting blocks from one key table, with one engine
// (LoadWorker.h). Four loads:
//   back to back (the default)  each process asks again as soon as its request returned, for
//                               a window of --seconds
//   --demand K                  each process uses keys at random moments K times a second on
//                               average (a Poisson process) and asks for the next block when
//                               it needs a key beyond the last one (at once when it fell
//                               behind), for the window
//   --interval MS               each process makes one request every MS on average, each gap
//                               drawn evenly from 0.5 to 1.5 x MS, for the window
//   --requests R                each process makes R requests back to back, without a window
// Prints one JSON line: keys handed out per second (within the window, or over the whole run
// of --requests), request latency (median, 99th percentile, maximum; every request started in
// the window, given up or not), the median and the 99th percentile of the process that fared
// worst, the requests that gave up, the fewest, most and mean blocks served to one process
// (with --requests also as served when the first process was done), the run's length, the
// keys demanded within the window (--demand), and whether the table's last key equals every
// block handed out (a check of the run, not a proof: the load-and-fault harness is that).
//
// The key table is contention.db in --dir (where the workers' records go in any case), made
// afresh as a user makes it, or with --alias the table "quorin_contention" on the PostgreSQL
// server that the alias names (quorin engine only; made and checked through libpq's PG*
// variables, as script/with-postgres sets them). --busy-wait-ms sets the engine's busy wait in
// every worker (BusyWait.h); without it the process's own setting holds.
//
// Usage: quorin_contention --engine quorin|bare|<journal> --processes N --reserve R
//                          --dir DIR [--alias NAME] [--seconds T] [--demand K]
//                          [--interval MS] [--requests R] [--busy-wait-ms B]
#include "BareCycle.h"
#include "BusyWait.h"
#include "LoadWorker.h"
#include "Percentile.h"
#include "PgClient.h"

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <climits>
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

namespace quorin {

namespace {

struct TSettings {
  TLoadEngine Engine;
  std::string EngineName;
  int Processes = 1;
  int32_t Reserve = 1;
  double Seconds = 5;
  double Demand = 0;    // keys per second and process
  double IntervalMs = 0;
  long Requests = 0;    // per process, without a window
  int BusyWaitMs = -1;  // -1: the process's setting
  std::filesystem::path Dir;
  std::string Alias;
};

const std::string PgTable = "quorin_contention";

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
  auto Number = [&](const char* Name, double Default) {
    return Options.count(Name) ? std::stod(Options[Name]) : Default;
  };
  TSettings S;
  S.EngineName = Need("--engine");
  S.Engine = ParseLoadEngine(S.EngineName);
  S.Processes = std::stoi(Need("--processes"));
  S.Reserve = std::stoi(Need("--reserve"));
  S.Seconds = Number("--seconds", S.Seconds);
  S.Demand = Number("--demand", 0);
  S.IntervalMs = Number("--interval", 0);
  S.Requests = long(Number("--requests", 0));
  S.BusyWaitMs = int(Number("--busy-wait-ms", -1));
  if (Options.count("--alias")) S.Alias = Options["--alias"];
  S.Dir = Need("--dir");
  const int Loads = (S.Demand > 0) + (S.IntervalMs > 0) + (S.Requests > 0);
  if (S.Processes < 1 || S.Reserve < 1 || S.Seconds <= 0 || S.Demand < 0 || S.IntervalMs < 0 ||
      S.Requests < 0 || Loads > 1)
    throw std::invalid_argument("bad value, or more than one of --demand, --interval and --requests");
  if (!S.Alias.empty() && S.Engine.Kind != TLoadEngine::Quorin)
    throw std::invalid_argument("--alias takes the quorin engine");
  return S;
}

std::filesystem::path RecordFile(const TSettings& S, int Worker) {
  return S.Dir / ("worker-" + std::to_string(Worker) + ".records");
}

// When a paced worker's next request is due, in seconds from the start; the gaps follow the
// load (a Poisson process of keys, or jittered intervals), drawn from the worker's own seed so
// that processes do not run in lockstep. The keys are drawn in the same order however the
// requests fare, so that the keys demanded within the window can be counted at its end.
class TPace {
public:
  TPace(const TSettings& S, int Worker)
      : FSettings(S), FRng(uint64_t(Worker) + 1), FKeyGap(S.Demand > 0 ? S.Demand : 1), FJitter(0.5, 1.5) {
    if (S.Demand > 0) NextKey();
    if (S.IntervalMs > 0) FDueS = (FJitter(FRng) - 0.5) * S.IntervalMs / 1e3;
  }
  bool Paced() const { return FSettings.Demand > 0 || FSettings.IntervalMs > 0; }
  double DueS() const { return FDueS; }
  // A request that gave up leaves a key needed at once; an interval's request is made anyway.
  void Done(bool Ok) {
    if (FSettings.IntervalMs > 0) FDueS += FJitter(FRng) * FSettings.IntervalMs / 1e3;
    else if (Ok && FSettings.Demand > 0)
      for (int32_t I = 0; I < FSettings.Reserve; ++I) NextKey();
  }
  // The keys needed within the window, every one drawn so far and those still to come.
  int64_t Demanded() {
    while (FSettings.Demand > 0 && FDueS <= FSettings.Seconds) NextKey();
    return FDemanded;
  }

private:
  void NextKey() {
    FDueS += FKeyGap(FRng);
    FDemanded += FDueS <= FSettings.Seconds;
  }

  const TSettings& FSettings;
  std::mt19937_64 FRng;
  std::exponential_distribution<double> FKeyGap;
  std::uniform_real_distribution<double> FJitter;
  double FDueS = 0;
  int64_t FDemanded = 0;
};

// The child: warm up, say so, wait for the common start, run the load, write the records.
int RunWorker(const TSettings& S, int Worker, int Ready, int Go, int argc, char** argv) {
  bool Started = false;
  try {
    QCoreApplication App(argc, argv);
    if (S.BusyWaitMs >= 0) SetBusyWait(std::chrono::milliseconds(S.BusyWaitMs));
    const std::unique_ptr<TLoadWorker> Load =
        S.Alias.empty() ? MakeLoadWorker(S.Engine, S.Dir.string(), "contention.db", S.Reserve)
                        : MakeLoadWorker(S.Engine, S.Alias, PgTable, S.Reserve);
    Started = true;
    if (write(Ready, "r", 1) != 1) return 1;
    int64_t Start = 0;
    if (read(Go, &Start, sizeof Start) != sizeof Start) return 1;
    const int64_t End = S.Requests > 0 ? INT64_MAX : Start + int64_t(S.Seconds * 1e9);
    std::vector<TRecord> Records;
    Records.reserve(100000);
    TPace Pace(S, Worker);
    while (NowNs() < End && (S.Requests == 0 || long(Records.size()) < S.Requests)) {
      if (Pace.Paced()) {
        const int64_t Due = Start + int64_t(Pace.DueS() * 1e9);
        if (Due >= End) break;
        SleepUntil(Due);
      }
      const int64_t Begin = NowNs();
      const bool Ok = Load->Request();
      Records.push_back({Begin, NowNs(), Ok});
      Pace.Done(Ok);
    }
    // The first record carries the keys demanded within the window.
    Records.insert(Records.begin(), TRecord{0, 0, Pace.Demanded()});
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
  std::sort(Ms.begin(), Ms.end());
  return Percentile(Ms, P);
}

void MakeTable(const TSettings& S) {
  if (S.Alias.empty()) {
    CreatePlainKeyTable(S.Dir / "contention.db");
    return;
  }
  // Closed before the fork: a child must not share the connection.
  TPgClient Client;
  MakePgKeyTable(Client, PgTable);
}

int64_t LastKey(const TSettings& S) {
  if (S.Alias.empty()) return ReadLastKey(S.Dir / "contention.db");
  TPgClient Client;
  return PgLastKey(Client, PgTable);
}

int Run(int argc, char** argv) {
  const TSettings S = ParseSettings(argc, argv);
  std::filesystem::create_directories(S.Dir);
  MakeTable(S);

  int Ready[2], Go[2];
  if (pipe(Ready) != 0 || pipe(Go) != 0) throw std::runtime_error("pipe failed");
  std::vector<pid_t> Workers;
  for (int I = 0; I < S.Processes; ++I) {
    const pid_t Pid = fork();
    if (Pid < 0) throw std::runtime_error("fork failed");
    if (Pid == 0) {
      close(Ready[0]);
      close(Go[1]);
      _exit(RunWorker(S, I, Ready[1], Go[0], argc, argv));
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

  std::vector<std::vector<TRecord>> Records;
  int64_t Demanded = 0;
  for (int I = 0; I < S.Processes; ++I) {
    Records.push_back(ReadRecords(RecordFile(S, I)));
    std::filesystem::remove(RecordFile(S, I));
    if (Records.back().empty()) throw std::runtime_error("a worker wrote no records");
    Demanded += Records.back().front().Ok;
    Records.back().erase(Records.back().begin());
  }
  int64_t Last = Start, FirstDone = INT64_MAX;
  for (const std::vector<TRecord>& Own : Records)
    if (!Own.empty()) {
      Last = std::max(Last, Own.back().EndNs);
      FirstDone = std::min(FirstDone, Own.back().EndNs);
    }
  const int64_t End = S.Requests > 0 ? Last : Start + int64_t(S.Seconds * 1e9);
  std::vector<double> LatencyMs;
  int64_t Blocks = 0, BlocksInWindow = 0, GaveUp = 0;
  int64_t Fewest = INT64_MAX, Most = 0, FirstDoneFewest = INT64_MAX, FirstDoneSum = 0;
  double SlowestMedianMs = 0, WorstP99Ms = 0;
  for (const std::vector<TRecord>& Own : Records) {
    std::vector<double> OwnMs;
    int64_t Served = 0, ServedByFirstDone = 0;
    for (const TRecord& R : Own) {
      OwnMs.push_back(double(R.EndNs - R.StartNs) / 1e6);
      LatencyMs.push_back(OwnMs.back());
      if (!R.Ok) ++GaveUp;
      Served += R.Ok;
      ServedByFirstDone += R.Ok && R.EndNs <= FirstDone;
      BlocksInWindow += R.Ok && R.EndNs <= End;
    }
    Blocks += Served;
    Fewest = std::min(Fewest, Served);
    Most = std::max(Most, Served);
    FirstDoneFewest = std::min(FirstDoneFewest, ServedByFirstDone);
    FirstDoneSum += ServedByFirstDone;
    SlowestMedianMs = std::max(SlowestMedianMs, PercentileMs(OwnMs, 0.5));
    WorstP99Ms = std::max(WorstP99Ms, PercentileMs(OwnMs, 0.99));
  }
  const double ElapsedS = double(End - Start) / 1e9;
  const int64_t WarmUpBlocks = S.Processes;
  const bool LastKeyOk = LastKey(S) == (Blocks + WarmUpBlocks) * S.Reserve;
  const long long BusyWaitMs = S.BusyWaitMs >= 0 ? S.BusyWaitMs : BusyWait().count();
  std::printf(
      "{\"engine\": \"%s\", \"server\": %s, \"busy_wait_ms\": %lld, \"busy_wait_set\": %s, "
      "\"processes\": %d, \"reserve\": %d, "
      "\"seconds\": %g, \"demand\": %g, \"interval_ms\": %g, \"requests_each\": %ld, \"requests\": %zu, "
      "\"elapsed_s\": %.4f, \"keys_per_s\": %.1f, \"p50_ms\": %.4f, \"p99_ms\": %.4f, \"max_ms\": %.4f, "
      "\"slowest_p50_ms\": %.4f, \"worst_p99_ms\": %.4f, \"gave_up\": %lld, \"fewest\": %lld, "
      "\"most\": %lld, \"mean\": %.1f, \"first_done_fewest\": %lld, \"first_done_mean\": %.1f, "
      "\"demanded_keys\": %lld, \"last_key_ok\": %s}\n",
      S.EngineName.c_str(), S.Alias.empty() ? "false" : "true", BusyWaitMs, S.BusyWaitMs >= 0 ? "true" : "false",
      S.Processes, S.Reserve,
      S.Requests > 0 ? ElapsedS : S.Seconds, S.Demand, S.IntervalMs, S.Requests, LatencyMs.size(), ElapsedS,
      double(BlocksInWindow * S.Reserve) / ElapsedS, PercentileMs(LatencyMs, 0.5), PercentileMs(LatencyMs, 0.99),
      PercentileMs(LatencyMs, 1.0), SlowestMedianMs, WorstP99Ms, static_cast<long long>(GaveUp),
      static_cast<long long>(Fewest), static_cast<long long>(Most), double(Blocks) / S.Processes,
      static_cast<long long>(FirstDoneFewest), double(FirstDoneSum) / S.Processes,
      static_cast<long long>(Demanded), LastKeyOk ? "true" : "false");
  return LastKeyOk ? 0 : 1;
}

}  // namespace

}  // namespace quorin

using namespace quorin;

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& E) {
    std::cerr << "quorin_contention: " << E.what() << "\n";
    return 2;
  }
}
