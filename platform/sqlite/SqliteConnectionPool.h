// The engine's connections, kept by file for the process's life, so that an open after the
// first finds a connection with its statements prepared; one per session open at the same
// time. Idle ones are closed before each fork (each costs a new connection afterwards), so
// that a child opens its files afresh; a child refuses the files of those its parent still
// had open (LiveConnections) and never closes those it inherited, not even at its exit. A
// connection whose file was moved, removed or replaced is closed (Connection's close leaves
// the file and its new holders alone). A file with a second hard link is refused.
// REQUIRES one thread: nothing here is locked.
#pragma once

#include "SqliteConnection.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorin {

namespace sqlite {

class ConnectionPool {
public:
  ConnectionPool();
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A connection to File that no session uses, made when there is none; the session gives
  // it back by clearing InUse.
  Connection& Acquire(const std::filesystem::path& File);

private:
  void CloseIdle();

  std::map<std::string, std::vector<std::unique_ptr<Connection>>> FByFile;
  // Last, so that it goes first: no fork closes connections of a pool being destroyed.
  TBeforeForks FBeforeForks;
};

ConnectionPool& Pool();

}  // namespace sqlite

}  // namespace quorin
