#include "ProofTable.h"

#include <stdexcept>

namespace quorin {

TPgProofTable::TPgProofTable(std::string Alias) : FAlias(std::move(Alias)), FTable("\"LastKey\" integer", {"0"}) {
  // Without it every worker would fail on its own, saying only that the table does not exist.
  if (Psql("SELECT \"LastKey\" FROM " + FTable.Sql()) != "0") throw std::runtime_error("psql did not make " + Name());
}

std::vector<std::string> TPgProofTable::WorkerArguments() const {
  return {"--database", FAlias, "--table", FTable.Name()};
}

TTableState TPgProofTable::Read() const {
  const std::string Table = FTable.Sql();
  TTableState State;
  // The first record as the engine sees it: no primary key, so the physical order.
  const std::string Row = Psql("SELECT \"LastKey\" FROM " + Table + " ORDER BY ctid LIMIT 1");
  State.LastKey = Row.empty() ? 0 : std::stoll(Row);
  State.Records = std::stoll(Psql("SELECT count(*) FROM " + Table));
  const std::string Damage = Psql("CREATE EXTENSION IF NOT EXISTS amcheck; SELECT concat_ws(' ', blkno, offnum, msg) "
                                  "FROM verify_heapam('" + Table + "')");
  State.Integrity = Damage.empty() ? "ok" : Damage;
  // A lock that a session still held would show in pg_locks and make the NOWAIT fail.
  State.LockFree = Psql("SELECT count(*) FROM pg_locks WHERE relation = '" + Table + "'::regclass") == "0" &&
                   Psql("BEGIN; LOCK TABLE " + Table + " IN ACCESS EXCLUSIVE MODE NOWAIT; SELECT 'free'; COMMIT") ==
                       "free";
  return State;
}

}  // namespace quorin
