#include "SqliteGate.h"

#include "BusyWait.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace quorin {

namespace sqlite {

struct Gate::Shared {
  uint64_t Made;  // GateMade once the mutex is made
  pthread_mutex_t Mutex;
  // Read and written by the mutex's holder only; zero in a gate just made or lengthened.
  uint64_t Committed;
  uint64_t Durable;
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

Gate::Gate(const std::filesystem::path& File) : FFile(File) { Open(); }

bool Gate::Usable() {
  if (FDescriptor < 0) Open();
  return FDescriptor >= 0;
}

void Gate::Open() {
  ++FOpenings;
  const std::filesystem::path& File = FFile;
  // Whoever may write the table may pass its gate: the gate takes the table's permissions,
  // as SQLite's log and index do.
  struct stat Table;
  const mode_t Mode = ::stat(File.c_str(), &Table) == 0 ? (Table.st_mode & 0666) : 0666;
  FDescriptor = ::open(PathFor(File).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, Mode);
  if (FDescriptor >= 0) {
    (void)::fchmod(FDescriptor, Mode);  // refused where another user made it: theirs stands
  } else {
    FDescriptor = ::open(PathFor(File).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    return;
  }
  // The first process to reach a new gate makes its mutex; the others wait for that. (A
  // lock of another kind than the holders' flock, which a holder keeps for its session.)
  struct flock Making = {};
  Making.l_type = F_WRLCK;
  Making.l_whence = SEEK_SET;
  Making.l_len = 1;
  if (::fcntl(FDescriptor, F_OFD_SETLKW, &Making) == 0) {
    struct stat Status;
    const bool Sized = ::fstat(FDescriptor, &Status) == 0 &&
                       (Status.st_size >= static_cast<off_t>(sizeof(Shared)) || ::ftruncate(FDescriptor, sizeof(Shared)) == 0);
    void* Mapped = Sized ? ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, FDescriptor, 0) : MAP_FAILED;
    if (Mapped != MAP_FAILED) {
      FShared = static_cast<Shared*>(Mapped);
      if (FShared->Made != GateMade) {
        MakeMutex(FShared->Mutex);
        FShared->Made = GateMade;
      }
    }
    Making.l_type = F_UNLCK;
    ::fcntl(FDescriptor, F_OFD_SETLK, &Making);
  }
}

Gate::~Gate() {
  Leave();
  Close();
}

void Gate::Close() {
  if (FShared) ::munmap(FShared, sizeof(Shared));
  if (FDescriptor >= 0) ::close(FDescriptor);
  FShared = nullptr;
  FDescriptor = -1;
}

bool Gate::Replaced() const {
  struct stat Open, Named;
  if (FDescriptor < 0 || ::fstat(FDescriptor, &Open) != 0) return false;
  if (::stat(PathFor(FFile).c_str(), &Named) == 0) return Named.st_dev != Open.st_dev || Named.st_ino != Open.st_ino;
  // Beside a table that is gone no gate is made again.
  std::error_code Unknown;
  return std::filesystem::exists(FFile, Unknown);
}

bool Gate::Enter(TClock::time_point Deadline) {
  if (!Pass(Deadline)) return false;
  // Deleted or replaced while this process had it (a clean-up while workstations run): the
  // processes started since queue in the gate the name designates now, and so must this one.
  if (Replaced()) {
    Leave();
    Close();
    Open();
    return FDescriptor >= 0 && Pass(Deadline);  // one that cannot be opened is refused next time
  }
  return true;
}

bool Gate::Pass(TClock::time_point Deadline) {
  if (FDescriptor < 0) return true;
  if (FHeld) return false;
  if (FShared) {
    const timespec Until = MonotonicTime(Deadline);
    int Rc = pthread_mutex_clocklock(&FShared->Mutex, CLOCK_MONOTONIC, &Until);
    // The holder died: what it did to the table SQLite has undone.
    if (Rc == EOWNERDEAD) Rc = pthread_mutex_consistent(&FShared->Mutex);
    // Another open of this process holds it (EDEADLK), or the wait ran out.
    if (Rc == ETIMEDOUT || Rc == EDEADLK) return false;
    FLocked = Rc == 0;
  }
  // The file's lock admits one holder among all processes, also those that cannot map the
  // gate (it needs only read access): a workstation must never begin while another copies
  // its commit into the file. Among those that queue in the mutex it is free at once.
  int Error = 0;
  const bool Decided = RetryUntil(Deadline, [&] {
    Error = ::flock(FDescriptor, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    return Error != EWOULDBLOCK && Error != EINTR;
  });
  if (!Decided) {
    Unlock();
    return false;
  }
  // A file that cannot be locked (Error) leaves the queue to the mutex, where there is one.
  FHeld = true;
  return true;
}

std::optional<Gate::TCommit> Gate::CountCommit() {
  if (!FLocked) return std::nullopt;
  return TCommit{FOpenings, ++FShared->Committed};
}

bool Gate::Durable(const TCommit& Commit) const {
  return FLocked && Commit.Opening == FOpenings && FShared->Durable >= Commit.Number;
}

void Gate::NoteDurable() {
  if (FLocked) FShared->Durable = FShared->Committed;
}

void Gate::Leave() {
  if (!FHeld) return;
  FHeld = false;
  ::flock(FDescriptor, LOCK_UN);
  Unlock();
}

void Gate::Unlock() {
  if (FLocked) pthread_mutex_unlock(&FShared->Mutex);
  FLocked = false;
}

}  // namespace sqlite

}  // namespace quorin
