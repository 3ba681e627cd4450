// The bare SQLite cycles: one key request written directly against the SQLite C API, without
// the platform.
//
// TBareCycle is the straightforward program: per request it opens the file, takes the write
// lock (BEGIN EXCLUSIVE, default rollback journal, synchronous FULL), reads the first row,
// writes the new last key, commits and closes. It keeps no connection and no statement.
//
// TKeptCycle is what the engine does, stripped of its checks: one connection kept open and
// its statements prepared once, in one of the journal settings that the engine had or could
// have (TKeptJournal), so that what each costs is measured beside the others.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorin {

// The benchmarks' key tables: table "quorin1", one INTEGER column "LastKey".
inline constexpr const char* BenchTableName = "quorin1";

// Creates File as a user would with the sqlite3 shell (default journal mode): table quorin1
// with one INTEGER column LastKey and one row holding Start. Replaces any file of that name
// and its journals. Throws std::runtime_error on any SQLite failure.
void CreatePlainKeyTable(const std::filesystem::path& File, int32_t Start = 0);

// The last key that File's first row holds. Throws std::runtime_error.
int64_t ReadLastKey(const std::filesystem::path& File);

class TBareCycle {
public:
  // BusyTimeoutMs 0: a held table fails at once; otherwise SQLite's own busy handler waits up
  // to that long.
  explicit TBareCycle(std::filesystem::path File, int BusyTimeoutMs = 0);

  // One request reserving Reserve keys: returns the first key of the block, or nothing when
  // the table stayed busy. Throws std::runtime_error on any other failure (nothing written).
  std::optional<int32_t> Request(int32_t Reserve);

private:
  std::filesystem::path FFile;
  int FBusyTimeoutMs;
};

enum class TKeptJournal {
  WalFull,        // the engine before: WAL, synchronous=FULL, SQLite's automatic checkpoint
  WalCheckpoint,  // the engine now: WAL, synchronous=NORMAL, a PASSIVE checkpoint per commit
  WalTruncate,    // as WalCheckpoint with a TRUNCATE checkpoint, which also empties the log
  Rollback        // rollback journal (DELETE), synchronous=EXTRA, BEGIN EXCLUSIVE
};

// "wal-full", "wal-checkpoint", "wal-truncate" or "rollback"; throws std::invalid_argument.
TKeptJournal ParseKeptJournal(const std::string& Name);

class TKeptCycle {
public:
  // Opens File and switches it to Journal's mode. BusyTimeoutMs as for TBareCycle. Throws
  // std::runtime_error.
  TKeptCycle(const std::filesystem::path& File, TKeptJournal Journal, int BusyTimeoutMs = 0);
  ~TKeptCycle();
  TKeptCycle(const TKeptCycle&) = delete;
  TKeptCycle& operator=(const TKeptCycle&) = delete;

  // As TBareCycle::Request; the checkpoint, where there is one, runs after the commit, and a
  // checkpoint that another connection holds back is left to the next request.
  std::optional<int32_t> Request(int32_t Reserve);

private:
  struct TState;
  std::unique_ptr<TState> FState;
};

}  // namespace quorin
