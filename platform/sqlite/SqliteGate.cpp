#include "SqliteGate.h"

#include "BusyWait.h"

#include <fcntl.h>
#include <sched.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstddef>
#include <thread>
#include <vector>

namespace quorin {

namespace sqlite {

namespace {

constexpr unsigned BellCount = 64;

// The file's words, read and written through the file under the ticket byte's lock. A ticket's
// bell is a word that its predecessor rings; tickets a ring apart share one, and a waiter
// woken for another only looks again.
struct Header {
  uint64_t Magic;
  uint64_t Next;  // the ticket to draw next
  uint64_t Unused[6];
  uint32_t Bells[BellCount];
};

constexpr uint64_t GateMagic = 0x32657461476e7251;   // "QrnGate2"
constexpr uint64_t FormerMagic = 0x31657461476e7251;  // a gate of the mutex kept before: made again
constexpr ssize_t FormerSize = 64;
constexpr size_t PageSize = 4096;
// Locked bytes: the ticket byte while a ticket is drawn, then each ticket's own.
constexpr off_t TicketByte = 0;
constexpr off_t TicketBytes = 1 << 20;
constexpr unsigned TicketByteCount = 1024;
constexpr int TicketTries = 200;
// A waiter looks at its predecessor's byte at least this often: one that dies rings no bell.
constexpr auto DeathLook = std::chrono::milliseconds(2);

enum class TKind { Ours, Blank, Foreign };

// Whether a gate file's start, Read bytes of it, is the engine's; one cut short or zeroed, or
// of the former kind, is the engine's still, and is written afresh.
TKind KindOf(const Header& Start, ssize_t Read) {
  if (Read == static_cast<ssize_t>(sizeof Start) && Start.Magic == GateMagic) return TKind::Ours;
  if (Read == FormerSize && Start.Magic == FormerMagic) return TKind::Blank;
  if (Read >= 0 && Read < static_cast<ssize_t>(sizeof Start))
    return std::memcmp(&Start.Magic, &GateMagic, std::min<size_t>(static_cast<size_t>(Read), sizeof GateMagic)) == 0
               ? TKind::Blank
               : TKind::Foreign;
  const auto* Bytes = reinterpret_cast<const unsigned char*>(&Start);
  return std::all_of(Bytes, Bytes + sizeof Start, [](unsigned char B) { return B == 0; }) ? TKind::Blank : TKind::Foreign;
}

bool LockByte(int Descriptor, short Type, off_t Byte) {
  struct flock Lock = {};
  Lock.l_type = Type;
  Lock.l_whence = SEEK_SET;
  Lock.l_start = Byte;
  Lock.l_len = 1;
  return ::fcntl(Descriptor, F_OFD_SETLK, &Lock) == 0;
}

bool LockedElsewhere(int Descriptor, off_t Byte) {
  struct flock Lock = {};
  Lock.l_type = F_WRLCK;
  Lock.l_whence = SEEK_SET;
  Lock.l_start = Byte;
  Lock.l_len = 1;
  return ::fcntl(Descriptor, F_OFD_GETLK, &Lock) == 0 && Lock.l_type != F_UNLCK;
}

off_t ByteOf(uint64_t Ticket) { return TicketBytes + static_cast<off_t>(Ticket % TicketByteCount); }
off_t BellOf(uint64_t Ticket) {
  return static_cast<off_t>(offsetof(Header, Bells) + sizeof(uint32_t) * (Ticket % BellCount));
}

// Waits while Word holds Seen, for up to Wait; false where the word's page is gone.
bool WaitForBell(void* Word, uint32_t Seen, std::chrono::nanoseconds Wait) {
  const timespec For = {static_cast<time_t>(Wait.count() / 1'000'000'000), static_cast<long>(Wait.count() % 1'000'000'000)};
  return ::syscall(SYS_futex, Word, FUTEX_WAIT, Seen, &For, nullptr, 0) == 0 || errno != EFAULT;
}

// Adds one to Word and wakes whoever waits on it.
void Ring(void* Word) {
  ::syscall(SYS_futex, Word, FUTEX_WAKE_OP, INT_MAX, nullptr, Word, FUTEX_OP(FUTEX_OP_ADD, 1, FUTEX_OP_CMP_EQ, 0));
}

// The gates that this process holds: a second open of the same file must not wait for itself.
std::vector<const Gate*>& Holders() {
  static auto* const All = new std::vector<const Gate*>;
  return *All;
}

}  // namespace

std::filesystem::path Gate::PathFor(const std::filesystem::path& File) { return File.string() + "-gate"; }

Gate::Gate(const std::filesystem::path& File, bool Exclusive) : FFile(File), FExclusive(Exclusive) {}

Gate::~Gate() {
  Leave();
  Close();
}

bool Gate::Usable() {
  if (FDescriptor < 0) Open();
  return FDescriptor >= 0;
}

// Nothing is written here: a file is taken for the gate only once it is known as one.
void Gate::Open() {
  const std::string Path = PathFor(FFile).string();
  constexpr int Flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  bool Made = false;
  int Descriptor = ::open(Path.c_str(), O_RDWR | Flags);
  if (Descriptor < 0 && errno == ENOENT) {
    // Whoever may write the table may pass its gate: the gate takes the table's permissions,
    // as SQLite's log and index do. One who may only read it makes none: the file would be
    // the reader's, which the owner may not write (nor, in a sticky directory, remove).
    if (::faccessat(AT_FDCWD, FFile.c_str(), W_OK, AT_EACCESS) != 0) return;
    struct stat Table;
    const bool Known = ::stat(FFile.c_str(), &Table) == 0;
    const mode_t Mode = Known ? (Table.st_mode & 0666) : 0666;
    Descriptor = ::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | Flags, Mode);
    if (Descriptor >= 0) {
      Made = true;
      // And its group, which a writer of another primary group would not give it; made by
      // the administrator, its owner too, as SQLite does with the log and index.
      if (Known) (void)::fchown(Descriptor, ::geteuid() == 0 ? Table.st_uid : static_cast<uid_t>(-1), Table.st_gid);
      (void)::fchmod(Descriptor, Mode);  // past the umask
    } else if (errno == EEXIST) {
      Descriptor = ::open(Path.c_str(), O_RDWR | Flags);
    }
  }
  const bool Writable = Descriptor >= 0;
  if (Descriptor < 0 && errno == EACCES) Descriptor = ::open(Path.c_str(), O_RDONLY | Flags);
  if (Descriptor < 0) return;
  struct stat Status;
  Header Start = {};
  const bool Ours = ::fstat(Descriptor, &Status) == 0 && S_ISREG(Status.st_mode) && Status.st_nlink == 1 &&
                    (Made || KindOf(Start, ::pread(Descriptor, &Start, sizeof Start, 0)) != TKind::Foreign);
  if (!Ours) {
    ::close(Descriptor);
    return;
  }
  FDescriptor = Descriptor;
  FWritable = Writable;
  FDevice = Status.st_dev;
  FInode = Status.st_ino;
  if (Writable) {
    void* Page = ::mmap(nullptr, PageSize, PROT_READ | PROT_WRITE, MAP_SHARED, Descriptor, 0);
    FWords = Page == MAP_FAILED ? nullptr : Page;
  }
}

void Gate::Close() {
  if (FWords) ::munmap(FWords, PageSize);
  if (FDescriptor >= 0) ::close(FDescriptor);
  FWords = nullptr;
  FDescriptor = -1;
  FWritable = false;
}

bool Gate::Replaced() const {
  // Asks for no time stamp: a query of one makes the file's next write stamp it anew (and
  // so, by the kernel's shared floor of stamps, the table's and the log's writes too), and
  // each stamp costs the next sync of that file a write of its inode.
  struct statx Named;
  if (::statx(AT_FDCWD, PathFor(FFile).c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO, &Named) == 0)
    return makedev(Named.stx_dev_major, Named.stx_dev_minor) != FDevice || Named.stx_ino != FInode;
  // Beside a table that is gone no gate is made again.
  std::error_code Unknown;
  return std::filesystem::exists(FFile, Unknown);
}

bool Gate::Enter(TClock::time_point Deadline) {
  if (FHeld) return false;
  // Deleted or replaced since (a clean-up while workstations run): the processes started
  // since queue in the gate the name designates now, and so must this one.
  if (FDescriptor >= 0 && Replaced()) Close();
  if (FDescriptor < 0) Open();
  if (FDescriptor >= 0) {
    for (const Gate* Holder : Holders())
      if (Holder->FDevice == FDevice && Holder->FInode == FInode) return false;
    // A predecessor that stays in the gate outside SQLite's lock (stopped between its commit
    // and its checkpoint) holds up the queue only: where the gate does not exclude, SQLite's
    // lock decides.
    if (!Queue(Deadline) && FExclusive) return false;
    if (!Exclude(Deadline)) {
      LeaveQueue();
      return false;
    }
    Holders().push_back(this);
  }
  FHeld = true;
  return true;
}

void Gate::Leave() {
  if (!FHeld) return;
  FHeld = false;
  std::erase(Holders(), this);
  if (FFlocked) ::flock(FDescriptor, LOCK_UN);
  FFlocked = false;
  LeaveQueue();
}

bool Gate::Awaited() const {
  uint64_t Next = 0;
  return FTicket && ::pread(FDescriptor, &Next, sizeof Next, offsetof(Header, Next)) == sizeof Next &&
         Next > *FTicket + 1;
}

// True once this process's turn has come, or where it cannot queue (it goes on in SQLite's
// order); false at Deadline.
bool Gate::Queue(TClock::time_point Deadline) {
  const std::optional<TDrawn> Drawn = DrawTicket(Deadline);
  if (!Drawn) return true;
  FTicket = Drawn->Ticket;
  if (AwaitPredecessor(*Drawn, Deadline)) return true;
  LeaveQueue();
  return false;
}

std::optional<Gate::TDrawn> Gate::DrawTicket(TClock::time_point Deadline) {
  if (!FWritable || !FWords) return std::nullopt;
  // Held for a read and a write of the file only: tried again at once, a while, before in
  // steps (a holder stopped there is waited for no longer than the deadline).
  int Error = 0;
  const auto Decide = [&] {
    Error = LockByte(FDescriptor, F_WRLCK, TicketByte) ? 0 : errno;
    return Error != EAGAIN && Error != EACCES && Error != EINTR;
  };
  bool Decided = false;
  for (int Attempt = 0; Attempt < TicketTries && !Decided; ++Attempt) Decided = Decide() || (sched_yield(), false);
  if (!Decided) Decided = RetryUntil(Deadline, Decide);
  if (!Decided || Error) return std::nullopt;
  Header Start = {};
  TKind Kind = KindOf(Start, ::pread(FDescriptor, &Start, sizeof Start, 0));
  if (Kind == TKind::Blank) {
    Start = {};
    Start.Magic = GateMagic;
    if (::pwrite(FDescriptor, &Start, sizeof Start, 0) == static_cast<ssize_t>(sizeof Start)) Kind = TKind::Ours;
  }
  std::optional<TDrawn> Drawn;
  const uint64_t Next = Start.Next + 1;
  // A ticket's byte still locked: the counter went back (the file zeroed or restored).
  if (Kind == TKind::Ours && ::pwrite(FDescriptor, &Next, sizeof Next, offsetof(Header, Next)) == sizeof Next &&
      LockByte(FDescriptor, F_WRLCK, ByteOf(Start.Next)))
    Drawn = TDrawn{Start.Next, Start.Bells[Start.Next % BellCount]};
  LockByte(FDescriptor, F_UNLCK, TicketByte);
  return Drawn;
}

// The bell is read before the predecessor's byte is looked at, so that a ring between the
// two is not missed.
bool Gate::AwaitPredecessor(TDrawn Drawn, TClock::time_point Deadline) {
  void* const Bell = static_cast<char*>(FWords) + BellOf(Drawn.Ticket);
  uint32_t Seen = Drawn.Bell;
  for (bool Read = true;; Read = ::pread(FDescriptor, &Seen, sizeof Seen, BellOf(Drawn.Ticket)) == sizeof Seen) {
    if (!LockedElsewhere(FDescriptor, ByteOf(Drawn.Ticket - 1))) return true;
    const auto Now = TClock::now();
    if (Now >= Deadline) return false;
    const auto Wait = std::min<std::chrono::nanoseconds>(Deadline - Now, DeathLook);
    // A file cut short has no bell to wait on.
    if (!Read || !WaitForBell(Bell, Seen, Wait)) std::this_thread::sleep_for(Wait);
  }
}

void Gate::LeaveQueue() {
  if (!FTicket) return;
  LockByte(FDescriptor, F_UNLCK, ByteOf(*FTicket));
  Ring(static_cast<char*>(FWords) + BellOf(*FTicket + 1));
  FTicket.reset();
}

// A file that cannot be flocked leaves the order to the queue.
bool Gate::Exclude(TClock::time_point Deadline) {
  if (!FExclusive) return true;
  int Error = 0;
  const bool Decided = RetryUntil(Deadline, [&] {
    Error = ::flock(FDescriptor, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    return Error != EWOULDBLOCK && Error != EINTR;
  });
  FFlocked = Decided && !Error;
  return Decided;
}

}  // namespace sqlite

}  // namespace quorin
