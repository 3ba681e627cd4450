#include "SqliteConnectionPool.h"

#include "KeptConnections.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace sqlite {

namespace {

// Set while the pool exists, with the thread that uses it: a fork from another thread, or
// from an exit handler once the pool is gone, leaves it alone.
std::atomic<bool> GPoolAlive{false};
pthread_t GPoolThread;

}  // namespace

ConnectionPool::ConnectionPool() {
  GPoolThread = pthread_self();
  GPoolAlive = true;
  pthread_atfork([] { if (GPoolAlive && pthread_equal(pthread_self(), GPoolThread)) Pool().CloseIdle(); }, nullptr,
                 nullptr);
}

ConnectionPool::~ConnectionPool() {
  GPoolAlive = false;
  const pid_t Self = getpid();
  for (auto& [File, Connections] : FByFile)
    for (std::unique_ptr<Connection>& C : Connections)
      if (C->Owner() != Self) Retire(std::move(C));
}

Connection& ConnectionPool::Acquire(const std::filesystem::path& File) {
  const pid_t Self = getpid();
  const FileIdentity Current = IdentityOf(File);
  for (const Connection* C : LiveConnections())
    if (C->Owner() != Self && C->Identity() == Current) throw InheritedFileError(File);
  RefuseSecondNames(File, Current);
  const auto Judge = [&](const Connection& C) {
    if (C.InUse) return TKeptConnection::InUse;
    // Inherited: closing would act on the parent's session.
    if (C.Owner() != Self) return TKeptConnection::Retire;
    // Its file was moved, removed or replaced: the name designates another file now.
    if (C.Stale() || !(C.Identity() == Current)) return TKeptConnection::Drop;
    return TKeptConnection::Use;
  };
  return TakeKeptConnection(FByFile[File.string()], Judge, [&] { return std::make_unique<Connection>(File); });
}

void ConnectionPool::CloseIdle() {
  const pid_t Self = getpid();
  for (auto& [File, Connections] : FByFile)
    for (auto It = Connections.begin(); It != Connections.end();) {
      Connection& C = **It;
      if (C.Owner() != Self || C.InUse) {
        ++It;
        continue;
      }
      It = Connections.erase(It);
    }
}

ConnectionPool& Pool() {
  static ConnectionPool ThePool;
  return ThePool;
}

}  // namespace sqlite
