// The engine's connections, kept by connection string for the process's life, so that an
// open after the first finds a connection with its statements prepared. One per session
// open at the same time; a broken one is dropped, and so is one inherited through fork
// (PgConnection.h says how its parent's session is left alone).
// REQUIRES one thread: nothing here is locked.
#pragma once

#include "PgConnection.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorin {

namespace pg {

class ConnectionPool {
public:
  // A connection to Where's server that no session uses, made when there is none.
  Connection& Acquire(const TTableLocation& Where);
  // Takes back a connection acquired: what it forgot is dropped on the server, and a broken
  // one is closed.
  void Release(Connection& C);
  // The next connection to Where's server starts on the host after the one that the latest
  // acquired had reached; the idle ones to that host are closed.
  void Leave(const TTableLocation& Where);

private:
  std::map<std::string, std::vector<std::unique_ptr<Connection>>> FByTarget;
  std::map<std::string, size_t> FFirstHost, FLastHost;  // by connection string
};

ConnectionPool& Pool();

}  // namespace pg

}  // namespace quorin
