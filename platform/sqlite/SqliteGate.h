// The queue in front of a table file's write lock. Waiters for SQLite's own lock would each
// take a read mark of the log while they retry, which keeps the log from restarting, and
// SQLite serves none of them in order. So the engine's processes first queue in a small
// file beside the table (<file>-gate), served in order of arrival: each draws a ticket from
// the file's counter and holds a byte-range lock (an OFD lock, of its open file, freed by the
// kernel when the process dies) on its ticket's byte while it waits and while it holds the
// gate; it passes once its predecessor's byte is free, woken by a futex word of the file that
// the predecessor rings as it leaves. Nothing in the file names a process or a thread, so
// workstations in different PID namespaces queue together, and a copy of the file restored
// later is as good as the original.
//
// The queue serves order and speed only: SQLite's lock still decides, and a client that does
// not know the gate (the sqlite3 shell) is met as before. A gate that cannot be used (not a
// regular file of one name with the engine's header, unreadable, damaged meanwhile) means
// SQLite's own locking for that request. The file is never mapped for reading or writing:
// its words are read and written through the file (a truncated file makes no signal), and
// the mapping serves the futex calls only, which fail where the page is gone.
//
// On a SQLite with the WAL-reset race (SqliteVersion.h) the gate also excludes: a holder
// takes the file's flock, which needs only read access, so that no workstation begins, and
// so starts the log over, while another copies its commit into the file.
// REQUIRES one thread per process to use one Gate object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorin {

namespace sqlite {

class Gate {
public:
  using TClock = std::chrono::steady_clock;

  // Opens the gate beside File (the table's name, links resolved), making it when missing.
  // Exclusive: one holder at a time, also past a queue whose order is broken.
  Gate(const std::filesystem::path& File, bool Exclusive);
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Passes the gate (true) or gives up at Deadline (false); passes at once without a gate,
  // and at Deadline where it does not exclude (SQLite's lock decides then).
  // False at once when this process holds it already: a second open of the same file.
  bool Enter(TClock::time_point Deadline);
  void Leave();
  // Whether the gate beside the file is one of the engine's (opened again when it was not).
  bool Usable();
  // In the gate: whether another process has queued behind this one.
  bool Awaited() const;

  static std::filesystem::path PathFor(const std::filesystem::path& File);

private:
  void Open();
  void Close();
  bool Replaced() const;
  bool Queue(TClock::time_point Deadline);
  // A ticket drawn, and its bell as it was then.
  struct TDrawn {
    uint64_t Ticket;
    uint32_t Bell;
  };
  std::optional<TDrawn> DrawTicket(TClock::time_point Deadline);
  bool AwaitPredecessor(TDrawn Drawn, TClock::time_point Deadline);
  void LeaveQueue();
  bool Exclude(TClock::time_point Deadline);

  std::filesystem::path FFile;
  bool FExclusive;
  int FDescriptor = -1;           // the gate's file; -1: no gate
  bool FWritable = false;         // may draw tickets
  void* FWords = nullptr;         // the file's first page, for futex calls only
  dev_t FDevice = 0;
  ino_t FInode = 0;
  std::optional<uint64_t> FTicket;  // drawn, its byte locked
  bool FHeld = false;
  bool FFlocked = false;
};

}  // namespace sqlite

}  // namespace quorin
