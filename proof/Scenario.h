// One run of the load-and-fault harness: N workstation processes (proof_worker) request
// blocks from one key table, while a killer may SIGKILL them at random moments, also aimed
// at those that hold the table or have posted and not yet committed, and starts each killed
// one again for the requests it still owes. On a PostgreSQL table a cutter also ends
// workers' server sessions (pg_terminate_backend), aimed the same way; a worker whose
// request failed so makes it again. Afterwards an independent client of the engine reads
// the table's last key, checks its integrity and that its lock is free (ProofTable.h), and
// the ledger checks every acknowledged block.
#pragma once

#include "Ledger.h"
#include "ProofTable.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorin {

struct TScenarioPlan {
  std::string Name;
  std::string Worker;     // the proof_worker program
  std::string PgAlias;    // empty: a SQLite file; else a table on this alias's PostgreSQL database
  int Workers = 8;
  long Requests = 200;    // per workstation
  int32_t Reserve = 1;
  int Kills = 0;
  int Cuts = 0;           // server sessions to end; PostgreSQL only
  int LingerPercent = 0;  // how often a locked step lingers, and for up to how long
  int LingerMs = 0;
  uint32_t Seed = 1;
  int TimeoutSeconds = 240;
};

// Faults of one kind that were inflicted, and those that found the worker in a step that
// matters: holding the table, or between its Post and its Close. A cut counts there only
// when the server, too, saw the session holding the table.
struct TFaultCount {
  int Done = 0;
  int Holding = 0;
  int Posted = 0;
};

struct TScenarioResult {
  TScenarioPlan Plan;
  int64_t Attempted = 0;     // requests started
  int64_t Disconnected = 0;  // requests that failed because the server ended their session
  TVerdict Verdict;
  TTableState Table;         // read once every workstation had gone
  TFaultCount Kills;
  TFaultCount Cuts;
  bool TimedOut = false;
  std::vector<std::string> Failures;  // workers that failed on their own, odd output
  double Seconds = 0;
};

// Runs the plan in Dir (a fresh directory). Client failures are test failures.
TScenarioResult RunScenario(const TScenarioPlan& Plan, const std::filesystem::path& Dir);

}  // namespace quorin
