// The queue in front of a table file's write lock. Waiters for SQLite's own lock would each
// take a read mark of the log while they retry, which keeps the log from restarting, and
// SQLite serves none of them in order. So the engine's processes first take a mutex shared
// through a small mapped file beside the table (<file>-gate): robust (a holder that dies
// frees it at once) and with priority inheritance, whose waiters the kernel serves in turn.
// A holder also takes the gate file's flock, which needs only read access: a process that
// cannot map the mutex (the gate made by another user) still never begins while another
// copies its commit into the file: SQLite 3.40's checkpoint can copy pages of the log's
// previous round, an older key among them, into the file when another connection starts the
// log over meanwhile (keys handed out twice under load). SQLite's lock still decides: a
// client that does not know the gate (the sqlite3 shell) is met as before. Where no gate
// can be had (a directory that cannot be written) the wait is SQLite's alone; neither can a
// log be made there, so no checkpoint runs. A gate deleted or replaced while a process has
// it is left, at that process's next entry, for the one that its name designates.
//
// The gate also counts the commits made in it and how many of them a checkpoint has made
// durable, so that a holder may let the queue pass before its checkpoint: whoever comes
// back first copies every commit made meanwhile into the file with one pair of syncs.
// REQUIRES one thread per process to use one Gate object.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorin {

namespace sqlite {

class Gate {
public:
  using TClock = std::chrono::steady_clock;

  // Maps the gate beside File (the table's name, links resolved), making it when missing.
  explicit Gate(const std::filesystem::path& File);
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Passes the gate (true) or gives up at Deadline (false); passes at once without a gate.
  // False at once when this process holds it already: a second open of the same file.
  bool Enter(TClock::time_point Deadline);
  void Leave();
  // False where the gate's file cannot be opened at all (tried again each time).
  bool Usable();

  // A commit counted in the gate: its number there, and which opening of the gate's file
  // counted it (a gate made again counts afresh).
  struct TCommit {
    unsigned Opening;
    uint64_t Number;
  };
  // In the gate, after a commit: its count; none where the gate keeps no count (its mutex
  // not held), so that the commit must be made durable at once.
  std::optional<TCommit> CountCommit();
  // In the gate: whether a checkpoint has made Commit durable.
  bool Durable(const TCommit& Commit) const;
  // In the gate, after a checkpoint: every commit counted so far is durable.
  void NoteDurable();

  static std::filesystem::path PathFor(const std::filesystem::path& File);

private:
  void Open();
  void Close();
  bool Pass(TClock::time_point Deadline);
  bool Replaced() const;
  void Unlock();

  std::filesystem::path FFile;
  struct Shared;
  int FDescriptor = -1;       // the gate's file, locked with flock while held; -1: no gate
  Shared* FShared = nullptr;  // its mutex, where the file could be written and mapped
  bool FHeld = false;
  bool FLocked = false;  // the mutex
  unsigned FOpenings = 0;
};

}  // namespace sqlite

}  // namespace quorin
