#include "SqliteGate.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace sqlite {

struct Gate::Shared {
  uint64_t Made;  // GateMade once the mutex is made
  pthread_mutex_t Mutex;
};

namespace {

constexpr uint64_t GateMade = 0x31657461476e7251;

void MakeMutex(pthread_mutex_t& Mutex) {
  pthread_mutexattr_t Attributes;
  pthread_mutexattr_init(&Attributes);
  pthread_mutexattr_setpshared(&Attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&Attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_setprotocol(&Attributes, PTHREAD_PRIO_INHERIT);
  pthread_mutexattr_settype(&Attributes, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(&Mutex, &Attributes);
  pthread_mutexattr_destroy(&Attributes);
}

timespec MonotonicTime(Gate::TClock::time_point Time) {
  const auto Nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(Time.time_since_epoch()).count();
  return {static_cast<time_t>(Nanoseconds / 1'000'000'000), static_cast<long>(Nanoseconds % 1'000'000'000)};
}

}  // namespace

std::filesystem::path Gate::PathFor(const std::filesystem::path& File) { return File.string() + "-gate"; }

Gate::Gate(const std::filesystem::path& File) {
  const int Descriptor = ::open(PathFor(File).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (Descriptor < 0) return;
  // The first process to reach a new gate makes its mutex; the others wait for that.
  if (::flock(Descriptor, LOCK_EX) == 0) {
    struct stat Status;
    const bool Sized = ::fstat(Descriptor, &Status) == 0 &&
                       (Status.st_size >= static_cast<off_t>(sizeof(Shared)) || ::ftruncate(Descriptor, sizeof(Shared)) == 0);
    void* Mapped = Sized ? ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, Descriptor, 0) : MAP_FAILED;
    if (Mapped != MAP_FAILED) {
      FShared = static_cast<Shared*>(Mapped);
      if (FShared->Made != GateMade) {
        MakeMutex(FShared->Mutex);
        FShared->Made = GateMade;
      }
    }
    ::flock(Descriptor, LOCK_UN);
  }
  ::close(Descriptor);
}

Gate::~Gate() {
  Leave();
  if (FShared) ::munmap(FShared, sizeof(Shared));
}

bool Gate::Enter(TClock::time_point Deadline) {
  if (!FShared) return true;
  if (FHeld) return false;
  const timespec Until = MonotonicTime(Deadline);
  int Rc = pthread_mutex_clocklock(&FShared->Mutex, CLOCK_MONOTONIC, &Until);
  // The holder died: what it did to the table SQLite has undone.
  if (Rc == EOWNERDEAD) Rc = pthread_mutex_consistent(&FShared->Mutex);
  if (Rc == 0) {
    FHeld = true;
    return true;
  }
  // Another open of this process holds it (EDEADLK), or the wait ran out; a gate that
  // cannot be used leaves the wait to SQLite's lock.
  return Rc != ETIMEDOUT && Rc != EDEADLK;
}

void Gate::Leave() {
  if (!FHeld) return;
  FHeld = false;
  pthread_mutex_unlock(&FShared->Mutex);
}

}  // namespace sqlite
