// The seam between a table and the engine that stores it. A TableSession is one open table:
// its columns, its first record, and writes to it. An exclusive session holds the table's
// write lock from its start to Commit; a shared one holds nothing and each write commits at
// once. A TTableEngine opens sessions and creates tables for one kind of place (a SQLite
// file, a table of a PostgreSQL server).
//
// Engines are found by the kind of place in a registry that the engine libraries fill while
// the program starts (each registers itself from a static object of its own), so that this
// code names no engine and a new engine adds a library without touching the table classes.
// The registry is also where a test puts a wrapper around an engine to make it fail on
// demand (testing/FaultyEngine.h), as a full disk or a lost connection would.
#pragma once

#include "quorin/DBEngine.h"
#include "DatabaseLocation.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorin {

// The kind of field that a column's values are read through (the field classes of DB.h).
enum class TFieldType {
  ftInteger, ftSmallint, ftWord, ftFloat, ftCurrency, ftBCD, ftString,
  ftBoolean, ftDate, ftTime, ftDateTime, ftBlob,
};

// The values that a field of an integer type holds; none for a type without integer form.
struct TIntegerRange {
  int32_t Min;
  int32_t Max;
};
std::optional<TIntegerRange> IntegerRangeOf(TFieldType Type);

// One check of a table's health that its engine answers: a short name for scripts
// ("journal_mode"), whether it holds, and what was found, for a person.
struct THealthCheck {
  std::string Name;
  bool Holds = false;
  std::string Found;
};

struct TColumn {
  std::string Name;
  // SQLite: as written in the table's definition, "" when none. PostgreSQL: the name of the
  // column's type (of a domain's base type) in the server's catalog, such as "int4".
  std::string DeclaredType;
  // What the engine makes of DeclaredType; ignored when a table is created.
  TFieldType Type = TFieldType::ftInteger;
  bool operator==(const TColumn&) const = default;
};

class TableSession {
public:
  virtual ~TableSession() = default;

  virtual const std::vector<TColumn>& Columns() const = 0;
  // The first record (SQLite: the lowest rowid; PostgreSQL: the first by primary key, else
  // in physical order), one value per column; empty when the table has none.
  // It becomes the record that Update writes.
  virtual std::vector<TFieldValue> ReadFirst() = 0;
  // Writes the values marked changed into the record last read (Update) or a new record
  // (Insert), which then becomes the current one.
  virtual void Update(const std::vector<TFieldValue>& Record, const std::vector<bool>& Changed) = 0;
  virtual void Insert(const std::vector<TFieldValue>& Record, const std::vector<bool>& Changed) = 0;
  // Ends the session: an exclusive one commits durably and releases the lock. A commit that
  // fails is rolled back, so the table keeps what it held before the session, and raised.
  virtual void Commit() = 0;

  // The highest value of Column in Table, another table of the same database (or the key
  // table itself), read while this session holds its table; none when the column holds no
  // value. SQLite: a table of the key table's own file, else the table of the file that Table
  // names in the database's directory (as a TableName does), read on a read-only connection
  // of its own and never created. PostgreSQL: in this session's transaction; Table is
  // SCHEMA.TABLE when it holds a dot (split at the first), else found on the search path.
  // Both names are taken as written, never as SQL, and compared as the engine compares
  // identifiers (SQLite ignores the case of ASCII letters, PostgreSQL does not). Raises
  // EDatabaseError for a table or column that does not exist (naming each place looked), a
  // column that is not of an integer type, or a highest value that is not an integer.
  virtual std::optional<int64_t> HighestOf(const std::string& Table, const std::string& Column) = 0;
  // The engine's checks of the table's settings, made on this session's connection without
  // changing anything: what an operator looks at before trusting the table.
  virtual std::vector<THealthCheck> EngineChecks() = 0;
};
// Destroying a session that was not committed rolls it back and releases its hold.

class TTableEngine {
public:
  virtual ~TTableEngine() = default;
  // Opens the table at Location. Raises EDatabaseError for a table that is missing or that
  // the place does not make clear; TableBusyError (DB.h) when Exclusive and someone else
  // holds the table. Never creates or changes a table it refuses.
  virtual std::unique_ptr<TableSession> Open(const TTableLocation& Location, bool Exclusive) = 0;
  // Creates the table at Location with the given columns and one record of Values (one per
  // column), durably. Refuses a table that exists already (EDatabaseError); leaves nothing
  // behind when creation fails.
  virtual void Create(const TTableLocation& Location, const std::vector<TColumn>& Columns,
                      const std::vector<TFieldValue>& Values) = 0;
  // Whether E is this engine's error for a server that was not there for the request (not
  // reached, lost, too late, ...): a failure that handed nothing out, after which the next
  // request connects afresh, so that a client may keep trying. Never, without a server.
  virtual bool Unavailable(const std::exception& E) const = 0;
  // The table at Location stayed busy for longer than its caller would wait: its next
  // session starts on the next server that Location names, where it names several (a
  // primary and its standbys, one of which may have taken over while the one left keeps
  // the table). Nothing, without a server.
  virtual void LeaveServer(const TTableLocation& Location) = 0;
};

// Whether an engine in place says E is its error for a server that was not there for the
// request (TTableEngine::Unavailable).
bool IsServerUnavailable(const std::exception& E);

// The engine in place for Location's kind leaves its server (TTableEngine::LeaveServer).
void LeaveServer(const TTableLocation& Location);

// An engine made of its two entry points, in place for Kind from its construction to its
// end: what an engine library defines as a static object to register its engine.
class TRegisteredEngine : public TTableEngine {
public:
  using TOpen = std::unique_ptr<TableSession> (*)(const TTableLocation& Location, bool Exclusive);
  using TCreate = void (*)(const TTableLocation& Location, const std::vector<TColumn>& Columns,
                           const std::vector<TFieldValue>& Values);
  using TUnavailable = bool (*)(const std::exception& E);
  using TLeave = void (*)(const TTableLocation& Location);
  // Unavailable and Leave: nullptr for an engine without a server.
  TRegisteredEngine(TTableLocation::TEngine Kind, TOpen Open, TCreate Create, TUnavailable Unavailable = nullptr,
                    TLeave Leave = nullptr);
  ~TRegisteredEngine() override;

  std::unique_ptr<TableSession> Open(const TTableLocation& Location, bool Exclusive) override;
  void Create(const TTableLocation& Location, const std::vector<TColumn>& Columns,
              const std::vector<TFieldValue>& Values) override;
  bool Unavailable(const std::exception& E) const override { return FUnavailable && FUnavailable(E); }
  void LeaveServer(const TTableLocation& Location) override {
    if (FLeave) FLeave(Location);
  }

private:
  TTableLocation::TEngine FKind;
  TOpen FOpen;
  TCreate FCreate;
  TUnavailable FUnavailable;
  TLeave FLeave;
};

// Puts Engine in place for the places of kind Kind and returns the one it replaces (nullptr
// for none); nullptr removes it. The caller keeps Engine alive while it is in place.
// REQUIRES the thread of the table services, or the program's start.
TTableEngine* SetTableEngine(TTableLocation::TEngine Kind, TTableEngine* Engine);
// The engine in place for Kind; nullptr when no engine for it is linked in.
TTableEngine* TableEngine(TTableLocation::TEngine Kind);

// What an engine runs on, as "SQLite 3.53.4": each engine library names its library and the
// version it runs with from a static object, beside the one that registers its engine.
class TEngineLibrary {
public:
  using TDescribe = std::string (*)();
  explicit TEngineLibrary(TDescribe Describe);
};
// The libraries of the engines linked into the program, in alphabetical order.
std::vector<std::string> EngineLibraries();

// The engine in place for Location's kind opens, or creates, the table there; without one,
// EDatabaseError.
std::unique_ptr<TableSession> OpenTableSession(const TTableLocation& Location, bool Exclusive);
void CreateTable(const TTableLocation& Location, const std::vector<TColumn>& Columns,
                 const std::vector<TFieldValue>& Values);

}  // namespace quorin
