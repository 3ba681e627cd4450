// proof_harness: the load-and-fault harness. Two checks, each for every Reserve asked for:
//   Load   N workstations × M requests, no faults: no key twice, and the table's last key is
//          the sum of all acknowledged blocks (nothing taken without being handed out).
//   Kills  the same while a killer SIGKILLs workers at random moments, also while one holds
//          the table and between its Post and its Close, and restarts them: no acknowledged
//          key twice, none above the table's last key, the file intact, no lock left behind.
// Options (after GoogleTest's own): --workers N (8) --requests N (200) --kills N (60)
// --reserve LIST (1,7) --seed N (1) --timeout SECONDS per run (240) --worker PROGRAM.
// It prints a summary table at the end; the exit status is GoogleTest's.
#include "Scenario.h"
#include "TempDir.h"
#include "TestApplication.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>

namespace {

struct THarnessOptions {
  int Workers = 8;
  long Requests = 200;
  int Kills = 60;
  std::vector<int32_t> Reserves = {1, 7};
  uint32_t Seed = 1;
  int TimeoutSeconds = 240;
  std::string Worker = PROOF_WORKER;
};

THarnessOptions Options;
std::vector<TScenarioResult> Results;

TScenarioPlan Plan(const std::string& Name, int32_t Reserve) {
  TScenarioPlan P;
  P.Name = Name;
  P.Worker = Options.Worker;
  P.Workers = Options.Workers;
  P.Requests = Options.Requests;
  P.Reserve = Reserve;
  P.Seed = Options.Seed + static_cast<uint32_t>(Reserve);
  P.TimeoutSeconds = Options.TimeoutSeconds;
  return P;
}

std::string Joined(const std::vector<std::string>& Lines) {
  std::string Text;
  for (const std::string& L : Lines) Text += L + "\n";
  return Text;
}

// What every run must show, faults or not.
void ExpectSoundRun(const TScenarioResult& R) {
  EXPECT_FALSE(R.TimedOut) << "the run did not finish within " << R.Plan.TimeoutSeconds << " s";
  EXPECT_TRUE(R.Failures.empty()) << Joined(R.Failures);
  EXPECT_EQ(R.Verdict.Blocks, R.Plan.Workers * R.Plan.Requests) << "every request owed was acknowledged";
  EXPECT_EQ(R.Verdict.Duplicated, 0) << "keys handed out twice";
  EXPECT_EQ(R.Verdict.Lost, 0) << "acknowledged keys above the table's last key " << R.LastKey;
  EXPECT_GE(R.LastKey, R.Verdict.Highest);
  EXPECT_EQ(R.Records, 1);
  EXPECT_EQ(R.Integrity, "ok");
  EXPECT_TRUE(R.LockFree) << "a write lock was left behind";
}

void PrintSummary() {
  std::printf("\nseed %u\n", Options.Seed);
  std::printf("%-6s %7s %7s %8s %9s %12s %10s %5s %7s %9s %7s %6s %8s %7s\n", "run", "reserve", "workers",
              "requests", "attempted", "acknowledged", "duplicated", "lost", "unacked", "last key",
              "kills", "while", "between", "seconds");
  std::printf("%-6s %7s %7s %8s %9s %12s %10s %5s %7s %9s %7s %6s %8s %7s\n", "", "", "", "each", "requests",
              "blocks", "keys", "keys", "keys", "", "", "held", "Post/Close", "");
  for (const TScenarioResult& R : Results)
    std::printf("%-6s %7d %7d %8ld %9lld %12lld %10lld %5lld %7lld %9lld %7d %6d %8d %7.1f\n", R.Plan.Name.c_str(),
                R.Plan.Reserve, R.Plan.Workers, R.Plan.Requests, static_cast<long long>(R.Attempted),
                static_cast<long long>(R.Verdict.Blocks), static_cast<long long>(R.Verdict.Duplicated),
                static_cast<long long>(R.Verdict.Lost), static_cast<long long>(R.Verdict.Unacknowledged),
                static_cast<long long>(R.LastKey), R.Kills, R.KillsHolding, R.KillsPosted, R.Seconds);
  std::fflush(stdout);
}

}  // namespace

TEST(LoadAndFaults, EveryKeyOnceAndNoneLost) {
  for (const int32_t Reserve : Options.Reserves) {
    SCOPED_TRACE("Reserve " + std::to_string(Reserve));
    TempDir Dir;
    const TScenarioResult& R = Results.emplace_back(RunScenario(Plan("load", Reserve), Dir.Path()));
    ExpectSoundRun(R);
    EXPECT_EQ(R.Verdict.Unacknowledged, 0) << "keys taken from the table that no workstation got";
    EXPECT_EQ(R.LastKey, R.Verdict.Acknowledged);
    EXPECT_EQ(R.Attempted, R.Verdict.Blocks);
  }
}

TEST(LoadAndFaults, KillsLoseNoAcknowledgedKey) {
  for (const int32_t Reserve : Options.Reserves) {
    SCOPED_TRACE("Reserve " + std::to_string(Reserve));
    TempDir Dir;
    TScenarioPlan P = Plan("kills", Reserve);
    P.Kills = Options.Kills;
    // One locked step in ten lingers up to 10 ms: often enough to be hit on purpose, rarely
    // enough to keep the run short.
    P.LingerPercent = 10;
    P.LingerMs = 10;
    const TScenarioResult& R = Results.emplace_back(RunScenario(P, Dir.Path()));
    ExpectSoundRun(R);
    EXPECT_EQ(R.Kills, P.Kills);
    if (P.Kills >= 3) {
      EXPECT_GT(R.KillsHolding, 0) << "no kill found a worker holding the table";
      EXPECT_GT(R.KillsPosted, 0) << "no kill found a worker between its Post and its Close";
    }
  }
}

namespace {

bool ParseOptions(int argc, char** argv) {
  try {
    for (int I = 1; I < argc; ++I) {
      const std::string Name = argv[I];
      if (I + 1 >= argc) throw std::invalid_argument(Name + " needs a value");
      const std::string Value = argv[++I];
      if (Name == "--workers") Options.Workers = std::stoi(Value);
      else if (Name == "--requests") Options.Requests = std::stol(Value);
      else if (Name == "--kills") Options.Kills = std::stoi(Value);
      else if (Name == "--seed") Options.Seed = static_cast<uint32_t>(std::stoul(Value));
      else if (Name == "--timeout") Options.TimeoutSeconds = std::stoi(Value);
      else if (Name == "--worker") Options.Worker = Value;
      else if (Name == "--reserve") {
        Options.Reserves.clear();
        std::istringstream List(Value);
        for (std::string Item; std::getline(List, Item, ',');) Options.Reserves.push_back(std::stoi(Item));
      } else throw std::invalid_argument("unknown option " + Name);
    }
  } catch (const std::exception& E) {
    std::cerr << "proof_harness: " << E.what() << "\n";
    return false;
  }
  return Options.Workers >= 1 && Options.Requests >= 1 && Options.Kills >= 0 && !Options.Reserves.empty();
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!ParseOptions(argc, argv)) return 2;
  const int Status = RunTestsInApplication(1, argv);
  PrintSummary();
  return Status;
}
