// The queue in front of a table file's write lock. Waiters for SQLite's own lock would each
// take a read mark of the log while they retry, which keeps the log from restarting, and
// SQLite serves none of them in order. So the engine's processes first take a mutex shared
// through a small mapped file beside the table (<file>-gate): robust (a holder that dies
// frees it at once) and with priority inheritance, whose waiters the kernel serves in turn.
// SQLite's lock still decides: a client that does not know the gate (the sqlite3 shell) is
// met as before. Where no gate can be had (a directory that cannot be written), there is
// none and the wait is SQLite's alone.
// REQUIRES one thread per process to use one Gate object.
#pragma once

#include <pthread.h>

#include <chrono>
#include <filesystem>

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

  static std::filesystem::path PathFor(const std::filesystem::path& File);

private:
  struct Shared;
  Shared* FShared = nullptr;  // nullptr: no gate here
  bool FHeld = false;
};

}  // namespace sqlite
