// The key table of one harness run, made and read back by an independent client of its
// engine: the sqlite3 shell for a SQLite file, psql for a table of a PostgreSQL server.
// Both start with one record whose last key is 0. A client's failure is a test failure
// (SqliteShell.h, Postgres.h).
#pragma once

#include "Postgres.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorin {

struct TTableState {
  int64_t LastKey = 0;
  int64_t Records = 0;
  std::string Integrity;  // "ok", or what the engine's own check found
  bool LockFree = false;  // the client took the table's exclusive lock at once
};

class TProofTable {
public:
  virtual ~TProofTable() = default;
  // The --database and --table arguments that lead a proof_worker to the table.
  virtual std::vector<std::string> WorkerArguments() const = 0;
  // REQUIRES no workstation is connected to the table any more.
  virtual TTableState Read() const = 0;
};

// quorin1.db in Dir, table quorin1, column LastKey INTEGER.
class TSqliteProofTable : public TProofTable {
public:
  explicit TSqliteProofTable(const std::filesystem::path& Dir);
  std::vector<std::string> WorkerArguments() const override;
  TTableState Read() const override;

private:
  std::filesystem::path FDir;
};

// A table of a name no other run uses, with a column "LastKey" integer, on the database
// that both PG* (for psql) and the alias Alias (for the workers) name; dropped at the end.
// Its integrity is amcheck's verify_heapam, so the role must be allowed to create that
// extension (the throwaway cluster of script/with-postgres is).
class TPgProofTable : public TProofTable {
public:
  explicit TPgProofTable(std::string Alias);
  const std::string& Name() const { return FTable.Name(); }
  std::vector<std::string> WorkerArguments() const override;
  TTableState Read() const override;

private:
  std::string FAlias;
  PgTable FTable;
};

}  // namespace quorin
