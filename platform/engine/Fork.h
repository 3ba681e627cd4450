// What the table engines do about a child made by fork (without exec), and why; the one
// place for it. A child inherits copies of its parent's connections, but not what they stand
// for: a SQLite connection's locks on its file are the parent's (POSIX record locks belong to
// a process, and closing any descriptor of the file drops all of them), and a libpq
// connection's socket carries the parent's session (a statement sent on it would run there,
// and a proper close would end it). So:
// - every connection notes the process that made it (TMadeBy); one that the current process
//   did not make was inherited, and is never used or closed: it is retired (Retire);
// - an engine closes its idle connections before each fork made on its thread (TBeforeForks),
//   so that a child opens its tables afresh instead of retiring them;
// - a table that was open at the fork stays the parent's: the child refuses it, saying so.
// The engines' own reactions (the SQLite engine refusing a file its parent has open under any
// name, the PostgreSQL engine detaching an inherited socket before it lets go) sit beside
// their connections and rest on these.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace quorin {

// This process's id: asked once and again in each child of fork (glibc asks the kernel at
// each getpid(), and the engines ask before each statement). A child made by the clone
// system call itself, past glibc's fork, must exec before it uses an engine.
pid_t ThisProcess();

// The process that made an object.
class TMadeBy {
public:
  pid_t Process() const { return FProcess; }
  // Made by an ancestor of this process and inherited through fork.
  bool Inherited() const { return FProcess != ThisProcess(); }

private:
  pid_t FProcess = ThisProcess();
};

// Keeps a connection that must be neither used nor closed (one inherited through fork, or
// one whose target has changed under it): closing it would act on what now belongs to
// someone else. It stays reachable, so that leak checkers do not count it, until the process
// ends.
template <class TConnection>
void Retire(std::unique_ptr<TConnection> Connection) {
  static auto* const Retired = new std::vector<TConnection*>;
  Retired->push_back(Connection.release());
}

// Runs Action before each fork made on the thread that constructed this object, while the
// object lives: a fork from another thread, or from an exit handler once it is gone, leaves
// Action alone.
class TBeforeForks {
public:
  explicit TBeforeForks(void (*Action)());
  ~TBeforeForks();
  TBeforeForks(const TBeforeForks&) = delete;
  TBeforeForks& operator=(const TBeforeForks&) = delete;

private:
  int FSlot;
};

}  // namespace quorin
