// One worker process's side of the contention load: requests of one engine on one key table.
// A worker is warmed up when made (its first request has run, keeping on until it got a
// block), so that the load measures the steady state of a running program.
#pragma once

#include "BareCycle.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace quorin {

struct TLoadEngine {
  enum TKind {
    Quorin,  // TQuorin::GetNewKey with the default MaxRetries (10) and its retry schedule
    Bare,    // the bare SQLite cycle waiting in SQLite's busy handler (BareBusyTimeoutMs)
    Kept     // a kept cycle (TKeptCycle) of Journal, waiting in SQLite's busy handler too
  } Kind = Quorin;
  TKeptJournal Journal = TKeptJournal::WalCheckpoint;
};

inline constexpr int BareBusyTimeoutMs = 5000;

// "quorin", "bare" or a journal's name (ParseKeptJournal); throws std::invalid_argument for
// anything else.
TLoadEngine ParseLoadEngine(const std::string& Name);

class TLoadWorker {
public:
  virtual ~TLoadWorker() = default;
  // One request of Reserve keys: true when a block was handed out, false when the request
  // gave up on a held table ("Max retries", or the busy timeout). Throws on any other failure.
  virtual bool Request() = 0;
};

// The key table is TableName in DatabaseName, as TQuorin takes them: for the quorin engine a
// directory or an alias (a table on a server), for the others a directory.
// REQUIRES a QCoreApplication for TLoadEngine::Quorin.
std::unique_ptr<TLoadWorker> MakeLoadWorker(TLoadEngine Engine, const std::string& DatabaseName,
                                            const std::string& TableName, int32_t Reserve);

}  // namespace quorin
