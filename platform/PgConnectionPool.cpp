/*
 * Lends connections, grouped by connection string, to one user at a time. Acquire reuses an idle
 * one or opens another, and each must come back through Release; broken ones are dropped on either
 * path.
 */
#include "PgConnectionPool.h"

#include "Retire.h"

#include <unistd.h>

namespace pg {

Connection& ConnectionPool::Acquire(const TTableLocation& Where) {
  std::vector<std::unique_ptr<Connection>>& Connections = FByTarget[Where.Connection];
  const pid_t Self = getpid();
  for (auto It = Connections.begin(); It != Connections.end();) {
    Connection& C = **It;
    if (C.Owner() != Self) {
      // Inherited through fork, it shares the parent's socket: closing would end its session.
      Retire(std::move(*It));
      It = Connections.erase(It);
    } else if (!C.InUse && C.Broken) {
      It = Connections.erase(It);
    } else if (!C.InUse) {
      C.InUse = true;
      return C;
    } else {
      ++It;
    }
  }
  // A constructor that throws leaves the list unchanged. The list holds pointers, so its growth
  // does not move connections already lent.
  Connections.push_back(std::make_unique<Connection>(Where.Connection, Where));
  Connections.back()->InUse = true;
  return *Connections.back();
}

void ConnectionPool::Release(Connection& C) {
  // This comes before the test of Broken, because a failed clean-up sets it.
  C.DropForgotten();
  C.InUse = false;
  C.Used = true;
  if (!C.Broken) return;
  for (auto& [Target, Connections] : FByTarget)
    std::erase_if(Connections, [&C](const std::unique_ptr<Connection>& P) { return P.get() == &C; });
}

ConnectionPool& Pool() {
  static ConnectionPool ThePool;
  return ThePool;
}

}  // namespace pg
