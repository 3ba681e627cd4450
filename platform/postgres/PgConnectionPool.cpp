/*
 * Hands out connections by connection string and takes them back. Acquire notes in FLastHost which
 * host it reached. Leave, and Release of a broken connection that was late, move FFirstHost past
 * the host reached, and the next connection made starts there.
 */
#include "PgConnectionPool.h"

#include "KeptConnections.h"

namespace quorin {

namespace pg {

Connection& ConnectionPool::Acquire(const TTableLocation& Where) {
  const auto Judge = [](const Connection& C) {
    if (C.InUse) return TKeptConnection::InUse;
    return C.Broken || C.Inherited() ? TKeptConnection::Drop : TKeptConnection::Use;
  };
  Connection& C = TakeKeptConnection(FByTarget[Where.Connection], Judge, [&] {
    return std::make_unique<Connection>(Where.Connection, Where, FFirstHost[Where.Connection]);
  });
  FLastHost[Where.Connection] = C.Host;
  return C;
}

void ConnectionPool::Leave(const TTableLocation& Where) {
  const auto Last = FLastHost.find(Where.Connection);
  if (Last == FLastHost.end()) return;
  FFirstHost[Where.Connection] = Last->second + 1;
  // Marking is enough: Judge answers Drop for a broken connection at a later Acquire. One with a
  // single host has nowhere else to go and stays.
  for (const std::unique_ptr<Connection>& C : FByTarget[Where.Connection])
    if (!C->InUse && C->Hosts > 1 && C->Host == Last->second) C->Broken = true;
}

void ConnectionPool::Release(Connection& C) {
  C.DropForgotten();
  C.InUse = false;
  C.Used = true;
  if (!C.Broken) return;
  // Read before the erase, which destroys C.
  const bool Late = C.Late;
  const size_t Next = C.Host + 1;
  for (auto& [Target, Connections] : FByTarget)
    if (std::erase_if(Connections, [&C](const std::unique_ptr<Connection>& P) { return P.get() == &C; }) && Late)
      FFirstHost[Target] = Next;
}

ConnectionPool& Pool() {
  static ConnectionPool ThePool;
  return ThePool;
}

}  // namespace pg

}  // namespace quorin
