// proof_harness: the load-and-fault harness. Two checks, each for every Reserve asked for,
// on a SQLite file and on a table of a PostgreSQL server:
//   Load   N workstations × M requests, no faults: no key twice, and the table's last key is
//          the sum of all acknowledged blocks (nothing taken without being handed out).
//   Faults the same while a killer SIGKILLs workers at random moments, also while one holds
//          the table and between its Post and its Close, and restarts them; on PostgreSQL a
//          cutter also ends workers' server sessions, aimed the same way, and a request that
//          fails so is made again: no acknowledged key twice, none above the table's last
//          key, the table intact, no lock left behind.
// The PostgreSQL runs need a server (QUORIN_REQUIRE_POSTGRES): psql reaches it through PG*,
// the workers through the alias --pg-alias. Options (after GoogleTest's own): --workers N (8)
// --requests N (200) --kills N (60) --cuts N (60) --reserve LIST (1,7) --seed N (1)
// --timeout SECONDS per run (240) --worker PROGRAM --pg-alias NAME (pgtest).
// It prints a summary table at the end; the exit status is GoogleTest's.
#include "Postgres.h"
#include "Scenario.h"
#include "TempDir.h"
#include "TestApplication.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>

namespace quorin {

namespace {

struct THarnessOptions {
  int Workers = 8;
  long Requests = 200;
  int Kills = 60;
  int Cuts = 60;
  std::vector<int32_t> Reserves = {1, 7};
  uint32_t Seed = 1;
  int TimeoutSeconds = 240;
  std::string Worker = PROOF_WORKER;
  std::string PgAlias = quorin::PgAlias;
};

THarnessOptions Options;
std::vector<TScenarioResult> Results;

TScenarioPlan Plan(const std::string& Name, int32_t Reserve, const std::string& PgAlias) {
  TScenarioPlan P;
  P.Name = Name;
  P.Worker = Options.Worker;
  P.PgAlias = PgAlias;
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
  EXPECT_EQ(R.Verdict.Lost, 0) << "acknowledged keys above the table's last key " << R.Table.LastKey;
  EXPECT_GE(R.Table.LastKey, R.Verdict.Highest);
  EXPECT_EQ(R.Table.Records, 1);
  EXPECT_EQ(R.Table.Integrity, "ok");
  EXPECT_TRUE(R.Table.LockFree) << "a lock was left behind";
}

// No faults: every key taken from the table was handed out, once.
void ExpectLoad(const std::string& PgAlias) {
  for (const int32_t Reserve : Options.Reserves) {
    SCOPED_TRACE("Reserve " + std::to_string(Reserve));
    TempDir Dir;
    const TScenarioResult& R = Results.emplace_back(RunScenario(Plan("load", Reserve, PgAlias), Dir.Path()));
    ExpectSoundRun(R);
    EXPECT_EQ(R.Verdict.Unacknowledged, 0) << "keys taken from the table that no workstation got";
    EXPECT_EQ(R.Table.LastKey, R.Verdict.Acknowledged);
    EXPECT_EQ(R.Attempted, R.Verdict.Blocks);
    EXPECT_EQ(R.Disconnected, 0);
  }
}

void ExpectAimedFaults(const TFaultCount& Count, const char* What) {
  EXPECT_GT(Count.Holding, 0) << "no " << What << " found a worker holding the table";
  EXPECT_GT(Count.Posted, 0) << "no " << What << " found a worker between its Post and its Close";
}

// Kills, and cuts where the table is on a server: keys may be burnt, never handed out twice.
void ExpectFaults(const std::string& PgAlias, int Cuts) {
  for (const int32_t Reserve : Options.Reserves) {
    SCOPED_TRACE("Reserve " + std::to_string(Reserve));
    TempDir Dir;
    TScenarioPlan P = Plan("faults", Reserve, PgAlias);
    P.Kills = Options.Kills;
    P.Cuts = Cuts;
    // One locked step in ten lingers up to 10 ms: often enough to be hit on purpose, rarely
    // enough to keep the run short.
    P.LingerPercent = 10;
    P.LingerMs = 10;
    const TScenarioResult& R = Results.emplace_back(RunScenario(P, Dir.Path()));
    ExpectSoundRun(R);
    EXPECT_EQ(R.Kills.Done, P.Kills);
    EXPECT_EQ(R.Cuts.Done, P.Cuts);
    // Three turns make one of each aim.
    if (P.Kills >= 3) ExpectAimedFaults(R.Kills, "kill");
    if (P.Cuts >= 3) {
      ExpectAimedFaults(R.Cuts, "cut");
      EXPECT_GT(R.Disconnected, 0) << "no cut made a request fail";
    }
  }
}

void PrintSummary() {
  std::printf("\nseed %u\n", Options.Seed);
  const char* Header = "%-6s %-6s %7s %7s %8s %9s %12s %10s %5s %7s %9s %5s %4s %6s %5s %4s %6s %6s %7s\n";
  std::printf(Header, "run", "engine", "reserve", "workers", "requests", "attempted", "acknowledged", "duplicated",
              "lost", "unacked", "last key", "kills", "", "", "cuts", "", "", "failed", "seconds");
  std::printf(Header, "", "", "", "", "each", "requests", "blocks", "keys", "keys", "keys", "", "all", "held",
              "posted", "all", "held", "posted", "by cut", "");
  for (const TScenarioResult& R : Results)
    std::printf("%-6s %-6s %7d %7d %8ld %9lld %12lld %10lld %5lld %7lld %9lld %5d %4d %6d %5d %4d %6d %6lld %7.1f\n",
                R.Plan.Name.c_str(), R.Plan.PgAlias.empty() ? "sqlite" : "pg", R.Plan.Reserve, R.Plan.Workers,
                R.Plan.Requests, static_cast<long long>(R.Attempted), static_cast<long long>(R.Verdict.Blocks),
                static_cast<long long>(R.Verdict.Duplicated), static_cast<long long>(R.Verdict.Lost),
                static_cast<long long>(R.Verdict.Unacknowledged), static_cast<long long>(R.Table.LastKey),
                R.Kills.Done, R.Kills.Holding, R.Kills.Posted, R.Cuts.Done, R.Cuts.Holding, R.Cuts.Posted,
                static_cast<long long>(R.Disconnected), R.Seconds);
  std::fflush(stdout);
}

}  // namespace

TEST(LoadAndFaults, EveryKeyOnceAndNoneLost) { ExpectLoad(""); }

TEST(LoadAndFaults, KillsLoseNoAcknowledgedKey) { ExpectFaults("", 0); }

TEST(LoadAndFaultsOnPostgres, EveryKeyOnceAndNoneLost) {
  QUORIN_REQUIRE_POSTGRES();
  ExpectLoad(Options.PgAlias);
}

TEST(LoadAndFaultsOnPostgres, KillsAndCutSessionsLoseNoAcknowledgedKey) {
  QUORIN_REQUIRE_POSTGRES();
  ExpectFaults(Options.PgAlias, Options.Cuts);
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
      else if (Name == "--cuts") Options.Cuts = std::stoi(Value);
      else if (Name == "--seed") Options.Seed = static_cast<uint32_t>(std::stoul(Value));
      else if (Name == "--timeout") Options.TimeoutSeconds = std::stoi(Value);
      else if (Name == "--worker") Options.Worker = Value;
      else if (Name == "--pg-alias") Options.PgAlias = Value;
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
  return Options.Workers >= 1 && Options.Requests >= 1 && Options.Kills >= 0 && Options.Cuts >= 0 &&
         !Options.Reserves.empty();
}

}  // namespace

}  // namespace quorin

using namespace quorin;

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!ParseOptions(argc, argv)) return 2;
  const int Status = RunTestsInApplication(1, argv);
  PrintSummary();
  return Status;
}
