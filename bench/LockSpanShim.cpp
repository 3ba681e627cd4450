// libquorin_lockspan.so: times how long a process holds SQLite's WAL write lock, exactly,
// from the fcntl call that takes it to the one that releases it, and splits each span at
// the sync inside it. Loaded with LD_PRELOAD into a program that uses the shared SQLite
// library; when the program ends, writes one line per span to the file that
// QUORIN_LOCK_SPANS names: the nanoseconds from taking the lock to the start of the sync,
// of the sync (fdatasync or fsync, the last one inside the span), and from its end to the
// release; a span without a sync is all in the first figure.
//
// The WAL write lock is byte 120 of the -shm file, taken with F_SETLK(W) and F_WRLCK and
// released with F_UNLCK; every other call passes through untouched. Rollback-journal locks
// are not recognised.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <vector>

namespace quorin {

namespace {

constexpr off_t WalWriteLockByte = 120;

struct TSpan {
  long long BeforeSync, Sync, AfterSync;
};

struct TSpans {
  std::vector<TSpan> Done;
  long long TakenAt = -1, SyncStart = -1, SyncEnd = -1;
  TSpans() { Done.reserve(1 << 20); }
  ~TSpans() {
    const char* Path = std::getenv("QUORIN_LOCK_SPANS");
    if (!Path) return;
    if (FILE* Out = std::fopen(Path, "a")) {
      for (const TSpan& S : Done) std::fprintf(Out, "%lld %lld %lld\n", S.BeforeSync, S.Sync, S.AfterSync);
      std::fclose(Out);
    }
  }
};

TSpans& Spans() {
  static TSpans TheSpans;
  return TheSpans;
}

long long Now() {
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC, &T);
  return static_cast<long long>(T.tv_sec) * 1000000000 + T.tv_nsec;
}

void Locked(const struct flock& Lock) {
  if (Lock.l_whence != SEEK_SET || Lock.l_start != WalWriteLockByte || Lock.l_len != 1) return;
  TSpans& S = Spans();
  if (Lock.l_type == F_WRLCK) {
    S.TakenAt = Now();
    S.SyncStart = S.SyncEnd = -1;
  } else if (Lock.l_type == F_UNLCK && S.TakenAt >= 0) {
    const long long Released = Now();
    if (S.SyncEnd >= 0) S.Done.push_back({S.SyncStart - S.TakenAt, S.SyncEnd - S.SyncStart, Released - S.SyncEnd});
    else S.Done.push_back({Released - S.TakenAt, 0, 0});
    S.TakenAt = -1;
  }
}

using TRealFcntl = int (*)(int, int, ...);
using TRealSync = int (*)(int);

template <class TReal>
TReal Real(const char* Name) {
  return reinterpret_cast<TReal>(dlsym(RTLD_NEXT, Name));
}

int Fcntl(TRealFcntl RealFcntl, int Fd, int Cmd, va_list Args) {
  void* Arg = va_arg(Args, void*);
  const int Result = RealFcntl(Fd, Cmd, Arg);
  if ((Cmd == F_SETLK || Cmd == F_SETLKW) && Result == 0) Locked(*static_cast<const struct flock*>(Arg));
  return Result;
}

int Sync(TRealSync RealSync, int Fd) {
  const long long Start = Now();
  const int Result = RealSync(Fd);
  TSpans& S = Spans();
  if (S.TakenAt >= 0) {
    S.SyncStart = Start;
    S.SyncEnd = Now();
  }
  return Result;
}

}  // namespace

extern "C" int fcntl(int Fd, int Cmd, ...) {
  va_list Args;
  va_start(Args, Cmd);
  static const TRealFcntl RealFcntl = Real<TRealFcntl>("fcntl");
  const int Result = Fcntl(RealFcntl, Fd, Cmd, Args);
  va_end(Args);
  return Result;
}

extern "C" int fcntl64(int Fd, int Cmd, ...) {
  va_list Args;
  va_start(Args, Cmd);
  static const TRealFcntl RealFcntl = Real<TRealFcntl>("fcntl64");
  const int Result = Fcntl(RealFcntl, Fd, Cmd, Args);
  va_end(Args);
  return Result;
}

extern "C" int fdatasync(int Fd) {
  static const TRealSync RealSync = Real<TRealSync>("fdatasync");
  return Sync(RealSync, Fd);
}

extern "C" int fsync(int Fd) {
  static const TRealSync RealSync = Real<TRealSync>("fsync");
  return Sync(RealSync, Fd);
}

}  // namespace quorin
