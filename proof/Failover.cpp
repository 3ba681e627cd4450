// proof_failover: workstations through the loss of a PostgreSQL primary. N proof_workers
// request keys through a multi-host alias while, in each cycle, a helper (script/
// proof-failover-pair) loses the primary in one way or another, promotes the standby and
// makes the old primary the new standby. The helper prints "value V" once the primary is
// gone and the standby has applied all it received (V: the table's last key there), then
// "promoted" once the standby takes writes.
//
// Checked, with the ledger: no key twice; no key acknowledged before a promotion above the
// value that the standby held (such a key would be handed out again: lost at failover); the
// table's final last key equals the highest key handed out; every worker hands out a key
// again within the bound after each promotion; no worker fails. With --expect-loss (the
// negative control, asynchronous replication) the run passes only if the checks report a
// loss, so that we know they see one.
//
//   proof_failover --worker PROGRAM --pair PROGRAM --alias NAME --table NAME
//                  [--workers 8] [--cycles kill,cancel,freeze] [--load SECONDS 2]
//                  [--bound SECONDS 5] [--expect-loss]
// Cycles: kill (SIGKILL of the primary's processes), cancel (the standby cut off, the waits
// of commits for it cancelled, then the kill), freeze (the primary's processes stopped, then
// fenced by the kill). It prints a report; exit 0 when the run holds, 1 when it does not, 2
// usage.
#include "Ledger.h"
#include "WorkerProcess.h"

#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quorin {

namespace {

using TClock = std::chrono::steady_clock;

struct TOptions {
  std::string Worker, Pair, Alias, Table;
  int Workers = 8;
  std::vector<std::string> Cycles = {"kill", "cancel", "freeze"};
  double LoadSeconds = 2;
  double BoundSeconds = 5;
  bool ExpectLoss = false;
};

struct TAck {
  TClock::time_point At;
  int64_t Key;
};

struct TCycle {
  std::string Kind;
  int64_t StandbyValue = 0;
  int64_t AckedBefore = 0;   // keys acknowledged before the promotion
  int64_t AboveStandby = 0;  // of those, above the standby's value: lost at failover
  TClock::time_point Promoted;
  std::vector<double> Back;  // seconds from the promotion to each worker's next key
  std::vector<std::string> Said;  // what the helper printed besides value and promoted
};

double Seconds(TClock::duration D) { return std::chrono::duration<double>(D).count(); }

class TRun {
public:
  explicit TRun(const TOptions& O) : FOptions(O) {}

  bool Go() {
    for (int I = 0; I < FOptions.Workers; ++I)
      FWorkers.push_back(std::make_unique<TWorkerProcess>(
          FOptions.Worker, std::vector<std::string>{"--database", FOptions.Alias, "--table", FOptions.Table, "--count",
                                                    "1000000000", "--keep-trying", "--session-name",
                                                    FOptions.Table + "_w" + std::to_string(I)}));
    FAcks.resize(FWorkers.size());
    const auto Began = TClock::now();
    PumpFor(FOptions.LoadSeconds);
    const int64_t Steady = Count();
    const double SteadySeconds = Seconds(TClock::now() - Began);
    for (const std::string& Kind : FOptions.Cycles) {
      FCycles.push_back({});
      TCycle& C = FCycles.back();
      C.Kind = Kind;
      if (!Helper({"failover", Kind, FOptions.Table}, &C)) return Report(Steady / SteadySeconds, false);
      if (!Helper({"rebuild"}, nullptr)) return Report(Steady / SteadySeconds, false);
      PumpFor(FOptions.LoadSeconds);
    }
    for (auto& W : FWorkers) W->Stop();
    const auto Stopped = TClock::now() + std::chrono::minutes(1);
    while (Pump(TClock::now() + std::chrono::seconds(1)) && TClock::now() < Stopped) {
    }
    for (size_t I = 0; I < FWorkers.size(); ++I) {
      const int Status = FWorkers[I]->Reap();
      if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        FFailures.push_back("worker " + std::to_string(I) + " ended with status " + std::to_string(Status));
    }
    for (TCycle& C : FCycles) BackTimes(C);
    std::vector<std::string> Final;
    if (!Helper({"final", FOptions.Table}, nullptr, &Final) || Final.empty()) return Report(Steady / SteadySeconds, false);
    FFinal = std::stoll(Final.back());
    return Report(Steady / SteadySeconds, true);
  }

private:
  int64_t Count() const {
    int64_t N = 0;
    for (const auto& A : FAcks) N += static_cast<int64_t>(A.size());
    return N;
  }

  // Reads what the workers printed; false once every worker's output has ended.
  bool Collect() {
    bool Any = false;
    for (size_t I = 0; I < FWorkers.size(); ++I) {
      for (const std::string& Line : FWorkers[I]->ReadLines()) {
        std::istringstream In(Line);
        std::string Word;
        TBlock Block;
        In >> Word;
        if (Word == "key" && In >> Block.First >> Block.Size) {
          FLedger.Add(Block);
          FAcks[I].push_back({TClock::now(), Block.First + Block.Size - 1});
        }
      }
      Any = Any || !FWorkers[I]->OutputEnded();
    }
    return Any;
  }

  // Collects until Until, or until Also (when given) has output; false once all workers ended.
  bool Pump(TClock::time_point Until, TWorkerProcess* Also = nullptr) {
    for (;;) {
      std::vector<pollfd> Fds;
      for (const auto& W : FWorkers)
        if (W->OutputFd() >= 0) Fds.push_back({W->OutputFd(), POLLIN, 0});
      const bool Watching = Also && Also->OutputFd() >= 0;
      if (Watching) Fds.push_back({Also->OutputFd(), POLLIN, 0});
      const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Until - TClock::now()).count();
      if (Left <= 0) return Collect();
      poll(Fds.data(), Fds.size(), static_cast<int>(std::min<long>(Left, 50)));
      const bool Going = Collect();
      if (Also && (!Watching || Fds.back().revents)) return Going;
      if (!Going) return false;
    }
  }

  void PumpFor(double S) {
    Pump(TClock::now() + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(S)));
  }

  // Runs the helper with Arguments while the workers go on; the cycle's events go to Cycle,
  // its other lines to Lines (when given) or to the report. False when it failed.
  bool Helper(const std::vector<std::string>& Arguments, TCycle* Cycle,
              std::vector<std::string>* Lines = nullptr) {
    TWorkerProcess P(FOptions.Pair, Arguments);
    const auto Give = TClock::now() + std::chrono::minutes(3);
    while (!P.OutputEnded() && TClock::now() < Give) {
      Pump(Give, &P);
      for (const std::string& Line : P.ReadLines()) {
        std::istringstream In(Line);
        std::string Word;
        In >> Word;
        if (Cycle && Word == "value" && In >> Cycle->StandbyValue) {
          // Whatever the old primary acknowledged has been printed by now: it is gone.
          Collect();
          for (const auto& Acks : FAcks)
            for (const TAck& A : Acks) {
              ++Cycle->AckedBefore;
              if (A.Key > Cycle->StandbyValue) ++Cycle->AboveStandby;
            }
        } else if (Cycle && Word == "promoted") {
          Cycle->Promoted = TClock::now();
        } else if (Lines) {
          Lines->push_back(Line);
        } else if (Cycle) {
          Cycle->Said.push_back(Line);
        }
      }
    }
    if (!P.OutputEnded()) {
      P.Kill();
      FFailures.push_back("the helper did not finish " + Arguments.front());
      return false;
    }
    const int Status = P.Reap();
    if (WIFEXITED(Status) && WEXITSTATUS(Status) == 0) return true;
    FFailures.push_back("the helper failed at " + Arguments.front());
    return false;
  }

  void BackTimes(TCycle& C) {
    for (const auto& Acks : FAcks) {
      const auto Next = std::find_if(Acks.begin(), Acks.end(), [&](const TAck& A) { return A.At > C.Promoted; });
      C.Back.push_back(Next == Acks.end() ? -1 : Seconds(Next->At - C.Promoted));
    }
  }

  bool Report(double KeysPerSecond, bool Finished) {
    const TVerdict V = FLedger.Check(0, FFinal);
    std::printf("load before the first failover: %.0f keys/s with %d workers\n", KeysPerSecond, FOptions.Workers);
    int64_t LostAtFailover = 0;
    bool AllBack = true;
    for (size_t I = 0; I < FCycles.size(); ++I) {
      const TCycle& C = FCycles[I];
      LostAtFailover += C.AboveStandby;
      double Longest = 0;
      int Back = 0;
      for (const double B : C.Back) {
        if (B >= 0 && B <= FOptions.BoundSeconds) ++Back;
        Longest = std::max(Longest, B);
      }
      AllBack = AllBack && Back == FOptions.Workers;
      std::printf("cycle %zu (%s): %lld keys acknowledged before the promotion, the standby held %lld, "
                  "%lld above it; workers back within %.1f s: %d of %d, the last after %.3f s\n",
                  I + 1, C.Kind.c_str(), static_cast<long long>(C.AckedBefore),
                  static_cast<long long>(C.StandbyValue), static_cast<long long>(C.AboveStandby),
                  FOptions.BoundSeconds, Back, FOptions.Workers, Longest);
      for (const std::string& Line : C.Said) std::printf("  %s\n", Line.c_str());
    }
    std::printf("blocks %lld, duplicated %lld, lost at failover %lld, above the final last key %lld, "
                "unacknowledged %lld, highest %lld, final last key %lld\n",
                static_cast<long long>(V.Blocks), static_cast<long long>(V.Duplicated),
                static_cast<long long>(LostAtFailover), static_cast<long long>(V.Lost),
                static_cast<long long>(V.Unacknowledged), static_cast<long long>(V.Highest),
                static_cast<long long>(FFinal));
    for (const std::string& F : FFailures) std::printf("failure: %s\n", F.c_str());
    const bool Loss = V.Duplicated > 0 || LostAtFailover > 0 || V.Lost > 0;
    if (FOptions.ExpectLoss) {
      std::printf(Loss ? "negative control: the loss was seen\n" : "negative control: NO LOSS SEEN\n");
      return Finished && Loss;
    }
    const bool Sound = Finished && FFailures.empty() && !Loss && FFinal == V.Highest && AllBack && V.Blocks > 0;
    std::printf(Sound ? "failover proof holds\n" : "FAILOVER PROOF FAILED\n");
    return Sound;
  }

  const TOptions& FOptions;
  std::vector<std::unique_ptr<TWorkerProcess>> FWorkers;
  std::vector<std::vector<TAck>> FAcks;
  std::vector<TCycle> FCycles;
  std::vector<std::string> FFailures;
  TLedger FLedger;
  int64_t FFinal = 0;
};

std::optional<TOptions> Parse(int argc, char** argv) {
  TOptions O;
  try {
    for (int I = 1; I < argc; ++I) {
      const std::string Name = argv[I];
      if (Name == "--expect-loss") {
        O.ExpectLoss = true;
        continue;
      }
      if (I + 1 >= argc) throw std::invalid_argument(Name + " needs a value");
      const std::string Value = argv[++I];
      if (Name == "--worker") O.Worker = Value;
      else if (Name == "--pair") O.Pair = Value;
      else if (Name == "--alias") O.Alias = Value;
      else if (Name == "--table") O.Table = Value;
      else if (Name == "--workers") O.Workers = std::stoi(Value);
      else if (Name == "--load") O.LoadSeconds = std::stod(Value);
      else if (Name == "--bound") O.BoundSeconds = std::stod(Value);
      else if (Name == "--cycles") {
        O.Cycles.clear();
        std::istringstream List(Value);
        for (std::string Kind; std::getline(List, Kind, ',');) O.Cycles.push_back(Kind);
      } else throw std::invalid_argument("unknown option " + Name);
    }
  } catch (const std::exception& E) {
    std::cerr << "proof_failover: " << E.what() << "\n";
    return std::nullopt;
  }
  if (O.Worker.empty() || O.Pair.empty() || O.Alias.empty() || O.Table.empty() || O.Workers < 1) {
    std::cerr << "proof_failover: --worker, --pair, --alias and --table are needed\n";
    return std::nullopt;
  }
  return O;
}

}  // namespace

}  // namespace quorin

using namespace quorin;

int main(int argc, char** argv) {
  const std::optional<TOptions> Options = Parse(argc, argv);
  if (!Options) return 2;
  TRun Run(*Options);
  const bool Holds = Run.Go();
  std::fflush(stdout);
  return Holds ? 0 : 1;
}
