/*
 * Drives worker processes against one key table in a single-threaded loop: wait briefly for
 * output, collect it, then inflict at most one kill and one cut. Workers report through their
 * pipes, which feed the ledger, and through the phase board, which steers the choice of victims. A
 * killed worker is replaced by the collecting step, not by the killing one, after its pipe has
 * been read to the end. The table is read and judged last, when no worker process is left.
 */
#include "Scenario.h"

#include "PgSessions.h"
#include "PhaseBoard.h"
#include "WorkerProcess.h"

#include <chrono>
#include <memory>
#include <optional>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/wait.h>

namespace quorin {

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct TSlot {
  std::unique_ptr<TWorkerProcess> Process;
  long Acknowledged = 0;
  int Starts = 0;
  bool Done = false;
};

// Each kind of fault takes turns: any worker at any moment, then one seen holding the table,
// then one seen between its Post and its Close. An aimed fault that finds no such worker for
// this long takes any worker instead, so that a run cannot stall on it.
const std::optional<TPhase> Aims[] = {std::nullopt, TPhase::Holding, TPhase::Posted};
constexpr auto LongestAim = 3s;
// How long the sessions of killed workers may take to go from the server.
constexpr auto SessionsGone = 10s;

struct TFaults {
  int Due = 0;
  TFaultCount Count;
  TClock::time_point Next;
};

struct TVictim {
  int Slot = 0;
  bool Aimed = false;  // chosen for the phase it was seen in
  TPhase Seen = TPhase::Idle;
};

class TRun {
public:
  TRun(const TScenarioPlan& Plan, const std::filesystem::path& Dir)
      : FPlan(Plan), FDir(Dir), FBoard((Dir / "phases").string(), Plan.Workers, true), FRandom(Plan.Seed),
        FSlots(static_cast<size_t>(Plan.Workers)) {
    FResult.Plan = Plan;
    if (Plan.PgAlias.empty()) {
      FTable = std::make_unique<TSqliteProofTable>(Dir);
    } else {
      auto Table = std::make_unique<TPgProofTable>(Plan.PgAlias);
      // The name must be read before the move below, which leaves Table null.
      FSessions = std::make_unique<TPgSessions>(Table->Name());
      FTable = std::move(Table);
    }
    FKills.Due = Plan.Kills;
    // Without sessions nothing is due, so Choose gives MaybeCut no victim and the null FSessions
    // is never used there.
    FCuts.Due = FSessions ? Plan.Cuts : 0;
  }

  TScenarioResult Go() {
    const auto Began = TClock::now();
    const auto Deadline = Began + std::chrono::seconds(FPlan.TimeoutSeconds);
    for (int I = 0; I < FPlan.Workers; ++I) Start(I);
    Schedule(FKills, Began);
    Schedule(FCuts, Began);
    while (!AllDone()) {
      if (TClock::now() > Deadline) {
        FResult.TimedOut = true;
        break;
      }
      WaitForOutput();
      for (int I = 0; I < FPlan.Workers; ++I) Collect(I);
      MaybeKill();
      MaybeCut();
    }
    // After a timeout some workers may still run; this kills and reaps them, since one that holds
    // the table would spoil the reading below.
    for (TSlot& S : FSlots) S.Process.reset();
    FResult.Seconds = std::chrono::duration<double>(TClock::now() - Began).count();

    if (FSessions && !FSessions->WaitUntilGone(SessionsGone))
      FResult.Failures.push_back("sessions of workers were still on the server after all workers had ended");
    FResult.Table = FTable->Read();
    FResult.Verdict = FLedger.Check(0, FResult.Table.LastKey);
    FResult.Kills = FKills.Count;
    FResult.Cuts = FCuts.Count;
    return FResult;
  }

private:
  // Gives a new process only the requests still owed: with 200 requests and 57 acknowledged it
  // gets --count 143. The phase is reset before the spawn, so that the new worker is not judged by
  // its predecessor's last post and its own posts are not overwritten.
  void Start(int I) {
    TSlot& S = FSlots[static_cast<size_t>(I)];
    FBoard.Set(I, TPhase::Idle);
    // Starts gives a replacement another seed than the process it replaces; the unsigned
    // arithmetic may wrap. Plan seed 1, slot 2, second start: 7919 + 209458 + 1 = 217378.
    const uint32_t Seed = FPlan.Seed * 7919u + static_cast<uint32_t>(I) * 104729u + static_cast<uint32_t>(S.Starts);
    std::vector<std::string> Arguments = FTable->WorkerArguments();
    Arguments.insert(Arguments.end(),
                     {"--reserve", std::to_string(FPlan.Reserve), "--count", std::to_string(FPlan.Requests - S.Acknowledged),
                      "--keep-trying", "--phase-file", (FDir / "phases").string(), "--slot", std::to_string(I),
                      "--linger-percent", std::to_string(FPlan.LingerPercent), "--linger-ms",
                      std::to_string(FPlan.LingerMs), "--seed", std::to_string(Seed)});
    if (FSessions) Arguments.insert(Arguments.end(), {"--session-name", FSessions->Name(I)});
    S.Process = std::make_unique<TWorkerProcess>(FPlan.Worker, Arguments);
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
    // The 2 ms limit lets faults fall due while the workers are silent. The result is not needed:
    // Collect reads each pipe without blocking.
    poll(Fds.data(), Fds.size(), 2);
  }

  // Lines are counted before the end is handled, so blocks that a killed worker acknowledged just
  // before it died lower what its replacement owes.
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
      } else if (Word == "disconnected") {
        ++FResult.Disconnected;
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
    // Comes before the test for a kill: a worker killed after its last block owes nothing, and a
    // restart would get --count 0.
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

  void Schedule(TFaults& F, TClock::time_point From) {
    F.Next = From + std::chrono::milliseconds(std::uniform_int_distribution<int>(2, 30)(FRandom));
  }

  // A running worker for the next fault of F once it is due, seen in the phase of its turn.
  std::optional<TVictim> Choose(const TFaults& F) {
    const auto Now = TClock::now();
    if (F.Count.Done >= F.Due || Now < F.Next) return std::nullopt;
    // Faults 0, 1, 2 and 3 aim at any worker, Holding, Posted and any worker again. Done moves on
    // only when a fault is counted, so the aim stays until then.
    const std::optional<TPhase> Aim = Aims[F.Count.Done % std::size(Aims)];
    // Measured from the due time: a fault due at 1000 ms is aimed up to 4000 ms, and after that
    // any running worker will do.
    const bool Aimed = Aim && Now - F.Next <= LongestAim;
    std::vector<int> Candidates;
    for (int I = 0; I < FPlan.Workers; ++I) {
      const TSlot& S = FSlots[static_cast<size_t>(I)];
      if (S.Process && !S.Process->Killed() && (!Aimed || FBoard.Get(I) == *Aim)) Candidates.push_back(I);
    }
    if (Candidates.empty()) return std::nullopt;
    const int Slot = Candidates[std::uniform_int_distribution<size_t>(0, Candidates.size() - 1)(FRandom)];
    // Reads the phase again, as the worker may have moved on since it became a candidate.
    return TVictim{Slot, Aimed, FBoard.Get(Slot)};
  }

  void Count(TFaults& F, TPhase Seen) {
    ++F.Count.Done;
    if (Seen == TPhase::Holding) ++F.Count.Holding;
    if (Seen == TPhase::Posted) ++F.Count.Posted;
    Schedule(F, TClock::now());
  }

  void MaybeKill() {
    const std::optional<TVictim> Victim = Choose(FKills);
    if (!Victim) return;
    FSlots[static_cast<size_t>(Victim->Slot)].Process->Kill();
    Count(FKills, Victim->Seen);
  }

  // An aimed cut ends the session only if the server sees it holding the table; one that
  // misses is tried again on the next turn of the loop.
  void MaybeCut() {
    const std::optional<TVictim> Victim = Choose(FCuts);
    if (!Victim) return;
    const TCut Cut = FSessions->Cut(Victim->Slot, Victim->Aimed);
    // Done and Next stay as they are, so the time spent missing counts towards LongestAim and the
    // cut becomes unaimed in the end.
    if (Cut == TCut::Missed) return;
    Count(FCuts, Cut == TCut::EndedHolding ? Victim->Seen : TPhase::Idle);
  }

  const TScenarioPlan& FPlan;
  const std::filesystem::path FDir;
  TPhaseBoard FBoard;
  std::mt19937 FRandom;
  std::unique_ptr<TProofTable> FTable;
  std::unique_ptr<TPgSessions> FSessions;
  // After the table: the workers, which may hold it, end before it is dropped.
  std::vector<TSlot> FSlots;
  TLedger FLedger;
  TScenarioResult FResult;
  TFaults FKills, FCuts;
};

}  // namespace

TScenarioResult RunScenario(const TScenarioPlan& Plan, const std::filesystem::path& Dir) {
  return TRun(Plan, Dir).Go();
}

}  // namespace quorin
