#include "Scenario.h"

#include "PhaseBoard.h"
#include "SqliteShell.h"
#include "WorkerProcess.h"

#include <chrono>
#include <memory>
#include <optional>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/wait.h>

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct TSlot {
  std::unique_ptr<TWorkerProcess> Process;
  long Acknowledged = 0;
  int Starts = 0;
  bool Done = false;
};

// The killer takes turns: any worker at any moment, then one seen holding the table, then one
// seen between its Post and its Close. An aimed kill that finds no such worker for this long
// takes any worker instead, so that a run cannot stall on it.
const std::optional<TPhase> KillAims[] = {std::nullopt, TPhase::Holding, TPhase::Posted};
constexpr auto LongestAim = 3s;

class TRun {
public:
  TRun(const TScenarioPlan& Plan, const std::filesystem::path& Dir)
      : FPlan(Plan), FDir(Dir), FBoard((Dir / "phases").string(), Plan.Workers, true),
        FRandom(Plan.Seed), FSlots(static_cast<size_t>(Plan.Workers)) {
    FResult.Plan = Plan;
  }

  TScenarioResult Go() {
    const std::filesystem::path File = FDir / "quorin1.db";
    MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"0"});
    const auto Began = TClock::now();
    const auto Deadline = Began + std::chrono::seconds(FPlan.TimeoutSeconds);
    for (int I = 0; I < FPlan.Workers; ++I) Start(I);
    ScheduleKill(TClock::now());
    while (!AllDone()) {
      if (TClock::now() > Deadline) {
        FResult.TimedOut = true;
        break;
      }
      WaitForOutput();
      for (int I = 0; I < FPlan.Workers; ++I) Collect(I);
      MaybeKill();
    }
    for (TSlot& S : FSlots) S.Process.reset();
    FResult.Seconds = std::chrono::duration<double>(TClock::now() - Began).count();

    const std::string Row = Sql(File, "SELECT LastKey FROM quorin1 ORDER BY rowid LIMIT 1;");
    FResult.LastKey = Row.empty() ? 0 : std::stoll(Row);
    FResult.Records = std::stoll(Sql(File, "SELECT count(*) FROM quorin1;"));
    FResult.Integrity = Sql(File, "PRAGMA integrity_check;");
    FResult.LockFree = Sql(File, ".bail on\nBEGIN EXCLUSIVE;\nSELECT 'free';\nCOMMIT;") == "free";
    FResult.Verdict = FLedger.Check(0, FResult.LastKey);
    return FResult;
  }

private:
  void Start(int I) {
    TSlot& S = FSlots[static_cast<size_t>(I)];
    FBoard.Set(I, TPhase::Idle);
    const uint32_t Seed = FPlan.Seed * 7919u + static_cast<uint32_t>(I) * 104729u + static_cast<uint32_t>(S.Starts);
    S.Process = std::make_unique<TWorkerProcess>(
        FPlan.Worker,
        std::vector<std::string>{"--database", FDir.string(), "--reserve", std::to_string(FPlan.Reserve),
                                 "--count", std::to_string(FPlan.Requests - S.Acknowledged), "--keep-trying",
                                 "--phase-file", (FDir / "phases").string(), "--slot", std::to_string(I),
                                 "--linger-percent", std::to_string(FPlan.LingerPercent), "--linger-ms",
                                 std::to_string(FPlan.LingerMs), "--seed", std::to_string(Seed)});
    ++S.Starts;
  }

  bool AllDone() const {
    for (const TSlot& S : FSlots)
      if (!S.Done) return false;
    return true;
  }

  void WaitForOutput() {
    std::vector<pollfd> Fds;
    for (const TSlot& S : FSlots)
      if (S.Process && S.Process->OutputFd() >= 0) Fds.push_back({S.Process->OutputFd(), POLLIN, 0});
    poll(Fds.data(), Fds.size(), 2);
  }

  void Collect(int I) {
    TSlot& S = FSlots[static_cast<size_t>(I)];
    if (!S.Process) return;
    for (const std::string& Line : S.Process->ReadLines()) {
      std::istringstream In(Line);
      std::string Word;
      In >> Word;
      TBlock Block;
      if (Word == "attempt") {
        ++FResult.Attempted;
      } else if (Word == "key" && In >> Block.First >> Block.Size && Block.Size >= 1) {
        FLedger.Add(Block);
        ++S.Acknowledged;
        if (Block.Size != FPlan.Reserve) Fail(I, "a block of " + std::to_string(Block.Size) + " keys");
      } else {
        Fail(I, "printed \"" + Line + "\"");
      }
    }
    if (!S.Process->OutputEnded()) return;
    const bool Killed = S.Process->Killed();
    const int Status = S.Process->Reap();
    S.Process.reset();
    FBoard.Set(I, TPhase::Idle);
    if (S.Acknowledged >= FPlan.Requests) {
      S.Done = true;
    } else if (Killed) {
      Start(I);
    } else {
      S.Done = true;
      Fail(I, WIFEXITED(Status) ? "exited with " + std::to_string(WEXITSTATUS(Status)) + " after " +
                                      std::to_string(S.Acknowledged) + " blocks"
                                : "died of signal " + std::to_string(WTERMSIG(Status)));
    }
  }

  void Fail(int I, const std::string& What) {
    FResult.Failures.push_back("worker " + std::to_string(I) + " " + What);
  }

  void ScheduleKill(TClock::time_point From) {
    FNextKill = From + std::chrono::milliseconds(std::uniform_int_distribution<int>(2, 30)(FRandom));
  }

  void MaybeKill() {
    const auto Now = TClock::now();
    if (FResult.Kills >= FPlan.Kills || Now < FNextKill) return;
    const std::optional<TPhase> Aim = KillAims[FResult.Kills % std::size(KillAims)];
    const bool GiveUpAim = Now - FNextKill > LongestAim;
    std::vector<int> Candidates;
    for (int I = 0; I < FPlan.Workers; ++I) {
      const TSlot& S = FSlots[static_cast<size_t>(I)];
      if (S.Process && !S.Process->Killed() && (!Aim || GiveUpAim || FBoard.Get(I) == *Aim))
        Candidates.push_back(I);
    }
    if (Candidates.empty()) return;
    const int Victim = Candidates[std::uniform_int_distribution<size_t>(0, Candidates.size() - 1)(FRandom)];
    const TPhase Seen = FBoard.Get(Victim);
    FSlots[static_cast<size_t>(Victim)].Process->Kill();
    ++FResult.Kills;
    if (Seen == TPhase::Holding) ++FResult.KillsHolding;
    if (Seen == TPhase::Posted) ++FResult.KillsPosted;
    ScheduleKill(Now);
  }

  const TScenarioPlan& FPlan;
  const std::filesystem::path FDir;
  TPhaseBoard FBoard;
  std::mt19937 FRandom;
  std::vector<TSlot> FSlots;
  TLedger FLedger;
  TScenarioResult FResult;
  TClock::time_point FNextKill;
};

}  // namespace

TScenarioResult RunScenario(const TScenarioPlan& Plan, const std::filesystem::path& Dir) {
  return TRun(Plan, Dir).Go();
}
