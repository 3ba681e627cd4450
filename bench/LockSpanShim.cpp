// libquorin_lockspan.so: times how long a process holds SQLite's WAL write lock, exactly,
// from the fcntl call that takes it to the one that releases it. Loaded with LD_PRELOAD into
// a program that uses the shared SQLite library; writes one span per line, in nanoseconds,
// to the file that QUORIN_LOCK_SPANS names when the program ends.
//
// The WAL write lock is byte 120 of the -shm file, taken with F_SETLK(W) and F_WRLCK and
// released with F_UNLCK; every other fcntl call passes through untouched. Rollback-journal
// locks are not recognised.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <vector>

namespace {

constexpr off_t WalWriteLockByte = 120;

using TFcntl = int (*)(int, int, ...);

struct TSpans {
  std::vector<long long> Nanoseconds;
  long long TakenAt = -1;
  TSpans() { Nanoseconds.reserve(1 << 20); }
  ~TSpans() {
    const char* Path = std::getenv("QUORIN_LOCK_SPANS");
    if (!Path) return;
    if (FILE* Out = std::fopen(Path, "a")) {
      for (const long long Span : Nanoseconds) std::fprintf(Out, "%lld\n", Span);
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

int Intercept(const char* Name, int Fd, int Cmd, va_list Args) {
  static const TFcntl Real = reinterpret_cast<TFcntl>(dlsym(RTLD_NEXT, Name));
  void* Arg = va_arg(Args, void*);
  const int Result = Real(Fd, Cmd, Arg);
  if ((Cmd == F_SETLK || Cmd == F_SETLKW) && Result == 0) {
    const auto* Lock = static_cast<const struct flock*>(Arg);
    if (Lock->l_whence == SEEK_SET && Lock->l_start == WalWriteLockByte && Lock->l_len == 1) {
      TSpans& S = Spans();
      if (Lock->l_type == F_WRLCK) {
        S.TakenAt = Now();
      } else if (Lock->l_type == F_UNLCK && S.TakenAt >= 0) {
        S.Nanoseconds.push_back(Now() - S.TakenAt);
        S.TakenAt = -1;
      }
    }
  }
  return Result;
}

}  // namespace

extern "C" int fcntl(int Fd, int Cmd, ...) {
  va_list Args;
  va_start(Args, Cmd);
  const int Result = Intercept("fcntl", Fd, Cmd, Args);
  va_end(Args);
  return Result;
}

extern "C" int fcntl64(int Fd, int Cmd, ...) {
  va_list Args;
  va_start(Args, Cmd);
  const int Result = Intercept("fcntl64", Fd, Cmd, Args);
  va_end(Args);
  return Result;
}
