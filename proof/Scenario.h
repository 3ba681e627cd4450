// One run of the load-and-fault harness: N workstation processes (proof_worker) request
// blocks from one key table made by the sqlite3 shell, while a killer may SIGKILL them at
// random moments, also aimed at those that hold the table or have posted and not yet
// committed, and starts each killed one again for the requests it still owes. Afterwards
// the sqlite3 shell reads the table's last key, checks its integrity and that its write
// lock is free, and the ledger checks every acknowledged block.
#pragma once

#include "Ledger.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct TScenarioPlan {
  std::string Name;
  std::string Worker;     // the proof_worker program
  int Workers = 8;
  long Requests = 200;    // per workstation
  int32_t Reserve = 1;
  int Kills = 0;
  int LingerPercent = 0;  // how often a locked step lingers, and for up to how long
  int LingerMs = 0;
  uint32_t Seed = 1;
  int TimeoutSeconds = 240;
};

struct TScenarioResult {
  TScenarioPlan Plan;
  int64_t Attempted = 0;  // requests started
  TVerdict Verdict;
  int64_t LastKey = 0;
  int64_t Records = 0;
  std::string Integrity;  // what PRAGMA integrity_check said
  bool LockFree = false;  // the shell took BEGIN EXCLUSIVE afterwards at once
  int Kills = 0;
  int KillsHolding = 0;   // kills that found the worker holding the table
  int KillsPosted = 0;    // kills that found it between its Post and its Close
  bool TimedOut = false;
  std::vector<std::string> Failures;  // workers that failed on their own, odd output
  double Seconds = 0;
};

// Runs the plan in Dir (a fresh directory). Shell failures are test failures (SqliteShell.h).
TScenarioResult RunScenario(const TScenarioPlan& Plan, const std::filesystem::path& Dir);
