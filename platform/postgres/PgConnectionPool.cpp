#include "PgConnectionPool.h"

#include "KeptConnections.h"

namespace quorin {

namespace pg {

Connection& ConnectionPool::Acquire(const TTableLocation& Where) {
  const auto Judge = [](const Connection& C) {
    if (C.InUse) return TKeptConnection::InUse;
    return C.Broken || C.Inherited() ? TKeptConnection::Drop : TKeptConnection::Use;
  };
  return TakeKeptConnection(FByTarget[Where.Connection], Judge,
                            [&] { return std::make_unique<Connection>(Where.Connection, Where); });
}

void ConnectionPool::Release(Connection& C) {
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

}  // namespace quorin
