/*
 * Lends connections by path: Acquire judges those kept against the file named now, and opens one
 * when none fits. A loan lasts while InUse is set, and CloseIdle passes over it before a fork.
 * Inherited connections are retired, not closed.
 */
#include "SqliteConnectionPool.h"

#include "KeptConnections.h"

namespace quorin {

namespace sqlite {

ConnectionPool::ConnectionPool() : FBeforeForks([] { Pool().CloseIdle(); }) {}

ConnectionPool::~ConnectionPool() {
  // Those not retired here close when FByFile is destroyed, after this body.
  for (auto& [File, Connections] : FByFile)
    for (std::unique_ptr<Connection>& C : Connections)
      if (C->Inherited()) Retire(std::move(C));
}

Connection& ConnectionPool::Acquire(const std::filesystem::path& File) {
  const FileIdentity Current = IdentityOf(File);
  // Compared by device and inode, so another path to the parent's file is refused too.
  for (const Connection* C : LiveConnections())
    if (C->Inherited() && C->Identity() == Current) throw InheritedFileError(File);
  RefuseSecondNames(File, Current);
  const auto Judge = [&](const Connection& C) {
    if (C.InUse) return TKeptConnection::InUse;
    // Inherited: closing would act on the parent's session.
    if (C.Inherited()) return TKeptConnection::Retire;
    // Its file was moved, removed or replaced: the name designates another file now.
    if (C.Stale() || !(C.Identity() == Current)) return TKeptConnection::Drop;
    return TKeptConnection::Use;
  };
  return TakeKeptConnection(FByFile[File.string()], Judge, [&] { return std::make_unique<Connection>(File); });
}

void ConnectionPool::CloseIdle() {
  for (auto& [File, Connections] : FByFile)
    for (auto It = Connections.begin(); It != Connections.end();) {
      Connection& C = **It;
      if (C.Inherited() || C.InUse) {
        ++It;
        continue;
      }
      // Erasing destroys the connection, which closes it, and yields the next position.
      It = Connections.erase(It);
    }
}

ConnectionPool& Pool() {
  static ConnectionPool ThePool;
  return ThePool;
}

}  // namespace sqlite

}  // namespace quorin
