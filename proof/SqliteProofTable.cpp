/*
 * Makes the SQLite key table with LastKey 0 and, after the run, examines it with SQL given to a
 * shell.
 */
#include "ProofTable.h"
#include "SqliteShell.h"

#include <stdexcept>

namespace quorin {

TSqliteProofTable::TSqliteProofTable(const std::filesystem::path& Dir) : FDir(Dir) {
  const std::filesystem::path File = FDir / "quorin1.db";
  MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"0"});
  // Without it every worker would fail on its own, saying only that the table does not exist.
  if (Sql(File, "SELECT LastKey FROM quorin1;") != "0") throw std::runtime_error("the shell did not make " + File.string());
}

std::vector<std::string> TSqliteProofTable::WorkerArguments() const {
  return {"--database", FDir.string(), "--table", "quorin1.db"};
}

TTableState TSqliteProofTable::Read() const {
  const std::filesystem::path File = FDir / "quorin1.db";
  TTableState State;
  const std::string Row = Sql(File, "SELECT LastKey FROM quorin1 ORDER BY rowid LIMIT 1;");
  // No row gives 0, which Records tells apart from a stored 0.
  State.LastKey = Row.empty() ? 0 : std::stoll(Row);
  State.Records = std::stoll(Sql(File, "SELECT count(*) FROM quorin1;"));
  State.Integrity = Sql(File, "PRAGMA integrity_check;");
  // While another connection holds the write lock, BEGIN EXCLUSIVE fails and .bail stops the
  // script there; without it the SELECT would still print 'free'.
  State.LockFree = Sql(File, ".bail on\nBEGIN EXCLUSIVE;\nSELECT 'free';\nCOMMIT;") == "free";
  return State;
}

}  // namespace quorin
