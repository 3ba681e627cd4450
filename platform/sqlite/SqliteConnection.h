// One connection to a table file, kept for the process's life: it knows the file's table
// (TableShape) and keeps its statements prepared while the schema holds, so that a key
// request costs no parsing after the first. It remembers which file it opened
// (FileIdentity) and which process opened it, because after a fork or a file replaced
// under its name, closing it would harm whoever now holds the file; every live connection
// is registered (LiveConnections) so that a child of fork can refuse its parent's files.
#pragma once

#include "Fork.h"
#include "SqliteGate.h"
#include "TableEngine.h"

#include <sqlite3.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorin {

namespace sqlite {

// Which file a path names now: a file replaced under the same name is another file.
struct FileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
  nlink_t Links = 0;  // the file's names: not part of which file it is
  bool operator==(const FileIdentity& Other) const { return Device == Other.Device && Inode == Other.Inode; }
};

// The identity of what File names now; a path that names nothing has the empty one.
FileIdentity IdentityOf(const std::filesystem::path& File);

// SQLite keeps a file's log and lock records beside the name it was opened by: a file with
// a second hard link would have two of each, and the workstations on the two names would
// take the same keys. Refused, naming the file.
void RefuseSecondNames(const std::filesystem::path& File, const FileIdentity& Identity);

// The table that File holds, read through Prepare (a statement of a connection to File): the
// one named after the file's stem (its case ignored, as SQLite does), else its only table.
// Raises EDatabaseError, naming File, when it holds none, or several and none is so named.
std::string TableOfFile(const std::function<sqlite3_stmt*(const std::string&)>& Prepare,
                        const std::filesystem::path& File);

// SQLite keeps a log (-wal) and its index (-shm) beside the file and writes them under
// their names: one with a second hard link would have it write over the other file. Refused
// before SQLite opens them, naming the file; so is, for a Writer, one that this user cannot
// write (left by a reader who could not write the table), naming its owner.
void RefuseSideFiles(const std::filesystem::path& LogBase, bool Writer);

// What a connection knows of the file's table; it holds while the schema version does.
struct TableShape {
  int64_t SchemaVersion = -1;
  std::string Table;           // quoted
  std::string RowidName;       // a name for the rowid that no column hides
  std::vector<TColumn> Columns;
};

class Connection;

// Every connection that this process has open or inherited through fork, retired ones too.
// SQLite keeps one record per open file and its locks for the whole process: a child that
// opened a file one of its parent's connections has open, under whatever name, would share
// that record and take no real locks, so that another process could take the same keys or
// remove the log under it.
std::vector<const Connection*>& LiveConnections();

// The refusal of a file that a connection inherited through fork has open.
EDatabaseError InheritedFileError(const std::filesystem::path& File);

class Connection {
public:
  // Opens File and checks that it holds the table meant, changing nothing; then sets the
  // journal up. A file that does not qualify is refused and the connection is not kept.
  explicit Connection(const std::filesystem::path& File);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::filesystem::path& File() const { return FFile; }
  const std::filesystem::path& LogBase() const { return FLogBase; }
  // Inherited through fork: neither to be used nor closed here (Fork.h).
  bool Inherited() const { return FMadeBy.Inherited(); }
  const FileIdentity& Identity() const { return FIdentity; }
  bool InUse = false;

  // The table's shape, read again only when the schema changed since the last time.
  const TableShape& LoadShape();

  // A statement prepared once for this connection and its table's shape.
  sqlite3_stmt* Prepare(const std::string& Sql);

  void Run(const std::string& Sql);
  // The one value that a pragma answers with; a failure is raised.
  std::string PragmaValue(const char* Pragma);
  // Runs Sql; false when the file is busy. Other failures are raised.
  bool RunUnlessBusy(const std::string& Sql);

  sqlite::Gate& Gate() { return *FGate; }

  bool Wal() const { return FWal; }
  // On a SQLite with the WAL-reset race the gate keeps a checkpoint apart from every other
  // workstation's transaction, and a table without a usable gate is not written.
  static bool GateExcludes();
  // Opened by a user who may not write the file: read without a log or index made beside
  // it, and where none is there, read as a file that nobody writes, which such a
  // connection is checked against (Unwritten) and used for one session only.
  bool ReadOnly() const { return FReadOnly; }
  bool Unwritten() const;
  bool InTransaction() const { return sqlite3_get_autocommit(FDb) == 0; }
  sqlite3* Db() const { return FDb; }
  // Under the lock: false when the name designates another file now, or when the file was
  // written behind SQLite's back since this connection's last commit (a backup copied over
  // it), so that the pages this connection has in memory are not the file's. Such a
  // connection is stale: not to be used again.
  bool StillCurrent();
  bool Stale() const { return FStale || FUnlogged; }
  // After a commit of this connection, and after its checkpoint: what others have committed
  // so far, and how the file looks once the commit is in it.
  void NoteCommit();
  void NoteCheckpoint();

  // After a commit: the log, every commit in it so far, is copied into the file and synced,
  // so that the file alone holds the last key while no request runs (a copy, move or
  // backup of the file loses nothing). Where a reader of another client keeps the copy
  // from completing, the log is at least synced. A failure is raised: the commit may not be
  // durable.
  void Checkpoint();

  // Undoes an open transaction; a failure here leaves nothing more to undo.
  void RollBack() noexcept {
    if (!Inherited() && InTransaction()) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
  }

private:
  TableShape ReadShape();
  void CheckIntact();
  void SetUpJournal();
  int ExecForValue(const char* Pragma, std::string& Value);
  void ForgetStatements();
  void SyncLog();
  int64_t DataVersion();
  void Close();
  void EmptyAbandonedLog();

  std::filesystem::path FFile;
  std::filesystem::path FLogBase;  // where SQLite puts -wal and -shm: the name, links resolved
  TMadeBy FMadeBy;
  FileIdentity FIdentity;
  sqlite3* FDb = nullptr;
  bool FWal = false;
  bool FStale = false;
  bool FReadOnly = false;
  bool FUnlogged = false;  // read-only with no log beside the file: SQLite takes no lock
  // At the last commit: SQLite's count of commits by others, and the file's bytes (a small
  // file) or else its stamp.
  std::optional<int64_t> FDataVersion;
  std::optional<std::string> FBytes;
  timespec FModified = {};
  off_t FSize = 0;
  TableShape FShape;
  std::unordered_map<std::string, sqlite3_stmt*> FStatements;
  std::unique_ptr<sqlite::Gate> FGate;
};

}  // namespace sqlite

}  // namespace quorin
