#include "SqliteLogVfs.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quorin {

namespace sqlite {

namespace {

// From SQLite's documented WAL-index layout: the header's page size, frame count and first
// salt, the checkpoint's count of frames copied, and the locks that a writer takes over all read marks
// but the first to start the log over.
constexpr int PageSizeHalfWord = 7;  // of 16 bits; 1 for 65536
constexpr int FrameCountWord = 4;    // 32-bit words of the first copy of the index header
constexpr int SaltWord = 8;
constexpr int BackfillWord = 24;  // after the header's two copies
constexpr int RestartLockOffset = 4;
constexpr int RestartLockCount = SQLITE_SHM_NLOCK - 4;

// A table file: SQLite's own file, which follows in memory, and the index it maps.
// SQLite allocates it aligned for a pointer only: no member may ask for more.
struct LogFile {
  sqlite3_file Base;
  volatile void* Index;  // the index's first region, once mapped
  const char* Name;      // as opened, valid until closed
  int Descriptor;        // SQLite's descriptor of the file, where known (DescriptorOf)
  uint32_t RoomRound;    // the log's round (its first salt) in which Room was found
  std::optional<bool> Room;  // whether the file system had room for the kept log then
  bool Cramped;          // a commit found no room: the log starts over as SQLite would have it
  // Keeps SQLite's file as aligned as this.
  char Unused[2 * sizeof(std::max_align_t) - sizeof(char*) - sizeof(int) - sizeof(uint32_t) -
              sizeof(std::optional<bool>) - sizeof(bool)];

  sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
static_assert(sizeof(LogFile) % alignof(std::max_align_t) == 0);

sqlite3_file* RealOf(sqlite3_file* File) { return reinterpret_cast<LogFile*>(File)->Real(); }

template <auto Method>
struct ToReal;

template <typename Result, typename... Arguments, Result (*sqlite3_io_methods::*Method)(sqlite3_file*, Arguments...)>
struct ToReal<Method> {
  static Result Call(sqlite3_file* File, Arguments... Values) {
    sqlite3_file* Real = RealOf(File);
    return (Real->pMethods->*Method)(Real, Values...);
  }
};

// The group (and owner) of a file, asked for without its time stamps (FileSize).
bool GroupOf(int Descriptor, const char* Path, int Flags, gid_t& Group, uid_t* Owner = nullptr) {
  struct statx Status;
  if (::statx(Descriptor, Path, Flags, STATX_UID | STATX_GID, &Status) != 0 ||
      (Status.stx_mask & (STATX_UID | STATX_GID)) != (STATX_UID | STATX_GID))
    return false;
  Group = Status.stx_gid;
  if (Owner) *Owner = Status.stx_uid;
  return true;
}

// SQLite gives the log and index the table's mode but their maker's group: made by a writer
// of the table's group whose own group is another (a directory without the setgid bit), they
// would keep the owner from the table. One of this user's takes the table's group.
void ShareGroup(gid_t Table, int Descriptor, const char* Path) {
  gid_t Group;
  uid_t Owner;
  const int Flags = Descriptor >= 0 ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
  if (!GroupOf(Descriptor >= 0 ? Descriptor : AT_FDCWD, Descriptor >= 0 ? "" : Path, Flags, Group, &Owner) ||
      Owner != ::geteuid() || Group == Table)
    return;
  if (Descriptor >= 0)
    (void)::fchown(Descriptor, static_cast<uid_t>(-1), Table);
  else
    (void)::lchown(Path, static_cast<uid_t>(-1), Table);
}

int ShmMap(sqlite3_file* File, int Region, int Size, int Extend, void volatile** Mapped) {
  const int Rc = ToReal<&sqlite3_io_methods::xShmMap>::Call(File, Region, Size, Extend, Mapped);
  auto* Table = reinterpret_cast<LogFile*>(File);
  if (Rc == SQLITE_OK && Region == 0 && !Table->Index) {
    gid_t Group;
    if (Table->Name && Table->Descriptor >= 0 && GroupOf(Table->Descriptor, "", AT_EMPTY_PATH, Group))
      ShareGroup(Group, -1, (std::string(Table->Name) + "-shm").c_str());
  }
  if (Rc == SQLITE_OK && Region == 0) Table->Index = *Mapped;
  return Rc;
}

int ShmUnmap(sqlite3_file* File, int Delete) {
  reinterpret_cast<LogFile*>(File)->Index = nullptr;
  return ToReal<&sqlite3_io_methods::xShmUnmap>::Call(File, Delete);
}

// Whether the file system of Table has room for the log to grow to LogFramesKept frames:
// asked once a round of the log, not at each request (a disk that fills within the round is
// a commit that finds no room, Cramped).
bool RoomForKeptLog(LogFile& Table) {
  const volatile void* Index = Table.Index;
  const uint32_t Round = static_cast<const volatile uint32_t*>(Index)[SaltWord];
  if (Table.Room && Table.RoomRound == Round) return *Table.Room;
  const uint32_t Page = static_cast<const volatile uint16_t*>(Index)[PageSizeHalfWord];
  struct statvfs Space;
  if (Table.Descriptor < 0 || ::fstatvfs(Table.Descriptor, &Space) != 0) return true;
  const uint64_t Frame = (Page == 1 ? 65536 : Page) + 24;
  Table.RoomRound = Round;
  Table.Room = static_cast<uint64_t>(Space.f_bavail) * Space.f_frsize >= Frame * LogFramesKept;
  return *Table.Room;
}

// The caller holds the write lock, so the frame count it reads here stays as it is.
int ShmLock(sqlite3_file* File, int Offset, int Count, int Flags) {
  auto* Table = reinterpret_cast<LogFile*>(File);
  const volatile void* Index = Table->Index;
  if (Flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE) && Offset == RestartLockOffset &&
      Count == RestartLockCount && Index &&
      static_cast<const volatile uint32_t*>(Index)[FrameCountWord] < LogFramesKept && !Table->Cramped &&
      RoomForKeptLog(*Table))
    return SQLITE_BUSY;
  return ToReal<&sqlite3_io_methods::xShmLock>::Call(File, Offset, Count, Flags);
}

// On a file system of fine-grained stamps, a query of a file's stamps (fstat asks for all)
// makes its next write stamp it anew, and each new stamp, of any file, raises the kernel's
// floor of stamps so that the next write of every other file is stamped too. A stamped
// inode is written and waited for by the next fdatasync of its file on ext4, which nearly
// doubles that sync. SQLite's checkpoint asks for the table file's size before it writes:
// asked here for the size alone.
int FileSize(sqlite3_file* File, sqlite3_int64* Size) {
  const int Descriptor = reinterpret_cast<LogFile*>(File)->Descriptor;
  struct statx Status;
  if (Descriptor < 0) return ToReal<&sqlite3_io_methods::xFileSize>::Call(File, Size);
  if (::statx(Descriptor, "", AT_EMPTY_PATH, STATX_SIZE, &Status) != 0 || !(Status.stx_mask & STATX_SIZE))
    return ToReal<&sqlite3_io_methods::xFileSize>::Call(File, Size);
  *Size = static_cast<sqlite3_int64>(Status.stx_size);
  return SQLITE_OK;
}

// A checkpoint cuts the file to the size it has; on ext4 even that makes the sync after it
// commit the file system's journal, as long again as the sync itself.
int Truncate(sqlite3_file* File, sqlite3_int64 Size) {
  sqlite3_int64 Now = -1;
  if (FileSize(File, &Now) == SQLITE_OK && Now == Size) return SQLITE_OK;
  return ToReal<&sqlite3_io_methods::xTruncate>::Call(File, Size);
}

const sqlite3_io_methods TableFileMethods = {
    3,
    ToReal<&sqlite3_io_methods::xClose>::Call,
    ToReal<&sqlite3_io_methods::xRead>::Call,
    ToReal<&sqlite3_io_methods::xWrite>::Call,
    Truncate,
    ToReal<&sqlite3_io_methods::xSync>::Call,
    FileSize,
    ToReal<&sqlite3_io_methods::xLock>::Call,
    ToReal<&sqlite3_io_methods::xUnlock>::Call,
    ToReal<&sqlite3_io_methods::xCheckReservedLock>::Call,
    ToReal<&sqlite3_io_methods::xFileControl>::Call,
    ToReal<&sqlite3_io_methods::xSectorSize>::Call,
    ToReal<&sqlite3_io_methods::xDeviceCharacteristics>::Call,
    ShmMap,
    ShmLock,
    ToReal<&sqlite3_io_methods::xShmBarrier>::Call,
    ShmUnmap,
    ToReal<&sqlite3_io_methods::xFetch>::Call,
    ToReal<&sqlite3_io_methods::xUnfetch>::Call,
};

sqlite3_vfs* RealVfs = nullptr;  // SQLite's own, wrapped

// The descriptor of Real, a file of SQLite's unix layer opened as Name, which begins with
// its methods, its layer, its lock record and then the descriptor (as it has since 3.7);
// -1 unless that descriptor is Name's file, so that another layout costs speed only.
int DescriptorOf(sqlite3_file* Real, const char* Name) {
  struct UnixFileStart {
    const sqlite3_io_methods* Methods;
    sqlite3_vfs* Vfs;
    void* Inode;
    int Descriptor;
  };
  const int Descriptor = reinterpret_cast<const UnixFileStart*>(Real)->Descriptor;
  struct stat Opened, Named;
  if (!Name || Descriptor < 0 || ::fstat(Descriptor, &Opened) != 0 || ::stat(Name, &Named) != 0 ||
      Opened.st_dev != Named.st_dev || Opened.st_ino != Named.st_ino)
    return -1;
  return Descriptor;
}

// The checkpoint reads the log's frames after each commit has stamped it, and a read after
// a stamp stamps the access time (relatime): the same cost as a stamp by a write. Only the
// file's owner may leave access times alone; for others the times go on being kept.
void KeepNoAccessTime(int Descriptor) {
  const int Flags = Descriptor < 0 ? -1 : ::fcntl(Descriptor, F_GETFL);
  if (Flags >= 0 && !(Flags & O_NOATIME)) ::fcntl(Descriptor, F_SETFL, Flags | O_NOATIME);
}

// Logs and journals are SQLite's own files; only the table file is wrapped. A reader that
// may not write the table (its index opened read-only) opens the log read-only too: SQLite
// would make it where it is missing, as a file of the reader's that the owner cannot write.
int Open(sqlite3_vfs*, sqlite3_filename Name, sqlite3_file* File, int Flags, int* OutFlags) {
  sqlite3_vfs* const Real = RealVfs;
  if ((Flags & SQLITE_OPEN_WAL) && sqlite3_uri_boolean(Name, "readonly_shm", 0))
    Flags = (Flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
  if (!(Flags & SQLITE_OPEN_MAIN_DB)) {
    const int Rc = Real->xOpen(Real, Name, File, Flags, OutFlags);
    if (Rc == SQLITE_OK && (Flags & SQLITE_OPEN_WAL)) {
      const int Descriptor = DescriptorOf(File, Name);
      KeepNoAccessTime(Descriptor);
      gid_t Group;
      if (Descriptor >= 0 && GroupOf(AT_FDCWD, sqlite3_filename_database(Name), 0, Group))
        ShareGroup(Group, Descriptor, Name);
    }
    return Rc;
  }
  auto* Wrapped = new (File) LogFile{{nullptr}, nullptr, Name, -1, 0, std::nullopt, false, {}};
  const int Rc = Real->xOpen(Real, Name, Wrapped->Real(), Flags, OutFlags);
  // SQLite closes a file whose methods are set, also after a failed open.
  if (Wrapped->Real()->pMethods) Wrapped->Base.pMethods = &TableFileMethods;
  if (Rc == SQLITE_OK) {
    Wrapped->Descriptor = DescriptorOf(Wrapped->Real(), Name);
    KeepNoAccessTime(Wrapped->Descriptor);
  }
  return Rc;
}

sqlite3_vfs* MakeLogVfs() {
  // SQLite's own layer for this system, whose files have every method wrapped here.
  sqlite3_vfs* const Real = sqlite3_vfs_find(nullptr);
  if (!Real || Real->iVersion < 3 || std::strcmp(Real->zName, "unix") != 0) return nullptr;
  RealVfs = Real;
  // The rest of SQLite's layer serves unchanged: it keeps nothing of its own in the vfs.
  auto* Vfs = new sqlite3_vfs(*Real);
  Vfs->zName = "quorin-log";
  Vfs->szOsFile = static_cast<int>(sizeof(LogFile)) + Real->szOsFile;
  Vfs->xOpen = Open;
  Vfs->pNext = nullptr;
  if (sqlite3_vfs_register(Vfs, 0) != SQLITE_OK) {
    delete Vfs;
    return nullptr;
  }
  return Vfs;
}

uint32_t IndexWord(const volatile void* Index, int Word) {
  return __atomic_load_n(static_cast<const volatile uint32_t*>(Index) + Word, __ATOMIC_ACQUIRE);
}

// Db's table file, where it was opened through this layer.
LogFile* TableFileOf(sqlite3* Db) {
  sqlite3_file* File = nullptr;
  if (sqlite3_file_control(Db, "main", SQLITE_FCNTL_FILE_POINTER, &File) != SQLITE_OK || !File ||
      File->pMethods != &TableFileMethods)
    return nullptr;
  return reinterpret_cast<LogFile*>(File);
}

// The index of Db's table file, where mapped.
const volatile void* IndexOf(sqlite3* Db) {
  const LogFile* File = TableFileOf(Db);
  return File ? File->Index : nullptr;
}

}  // namespace

std::optional<TLogPlace> LogEnd(sqlite3* Db) {
  const volatile void* Index = IndexOf(Db);
  if (!Index) return std::nullopt;
  return TLogPlace{IndexWord(Index, SaltWord), IndexWord(Index, FrameCountWord)};
}

// The round is read again after the count: a start over between the two resets the count.
bool CopiedThrough(sqlite3* Db, TLogPlace Place) {
  const volatile void* Index = IndexOf(Db);
  if (!Index) return false;
  if (IndexWord(Index, SaltWord) != Place.Round) return true;
  const bool Copied = IndexWord(Index, BackfillWord) >= Place.Frames;
  return Copied || IndexWord(Index, SaltWord) != Place.Round;
}

void StartLogOverFreely(sqlite3* Db) {
  if (LogFile* File = TableFileOf(Db)) File->Cramped = true;
}

std::optional<std::string> TableFileBytes(sqlite3* Db, size_t Limit) {
  const LogFile* File = TableFileOf(Db);
  const int Descriptor = File ? File->Descriptor : -1;
  if (Descriptor < 0) return std::nullopt;
  // One read past the limit tells the size too.
  static thread_local std::string Buffer;
  Buffer.resize(Limit + 1);
  const ssize_t Read = ::pread(Descriptor, Buffer.data(), Buffer.size(), 0);
  if (Read < 0 || static_cast<size_t>(Read) > Limit) return std::nullopt;
  return Buffer.substr(0, static_cast<size_t>(Read));
}

const char* LogVfs() {
  static sqlite3_vfs* const Vfs = MakeLogVfs();
  return Vfs ? Vfs->zName : nullptr;
}

}  // namespace sqlite

}  // namespace quorin
