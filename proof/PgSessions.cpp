#include "PgSessions.h"

#include <thread>

namespace quorin {

TPgSessions::TPgSessions(std::string Table) : FTable(std::move(Table)) {}

std::string TPgSessions::Prefix() const { return FTable + "_w"; }

std::string TPgSessions::Name(int Slot) const { return Prefix() + std::to_string(Slot); }

// The CASE calls pg_terminate_backend only for a session that passes the HoldingOnly test; a plain
// AND would not promise that order.
TCut TPgSessions::Cut(int Slot, bool HoldingOnly) {
  // Whether it holds the table is read before the signal is sent: a session ends a moment
  // after pg_terminate_backend returns, and its locks with it.
  const std::string Ended = FPsql.Run(
      "WITH Sessions AS MATERIALIZED (SELECT pid, EXISTS (SELECT FROM pg_locks L WHERE L.pid = A.pid AND "
      "L.granted AND L.relation = '\"" + FTable + "\"'::regclass) AS Held FROM pg_stat_activity A "
      "WHERE application_name = '" + Name(Slot) + "') "
      "SELECT Held FROM Sessions WHERE CASE WHEN " + (HoldingOnly ? "Held" : "true") +
      " THEN pg_terminate_backend(pid) END LIMIT 1");
  // No row means that no session matched or no signal was sent; otherwise the row is Held, printed
  // as t or f.
  if (Ended.empty()) return TCut::Missed;
  return Ended == "t" ? TCut::EndedHolding : TCut::Ended;
}

bool TPgSessions::WaitUntilGone(std::chrono::seconds Timeout) {
  const auto Deadline = std::chrono::steady_clock::now() + Timeout;
  // starts_with takes the underscore literally, where LIKE would treat it as a wildcard.
  const std::string Count =
      "SELECT count(*) FROM pg_stat_activity WHERE starts_with(application_name, '" + Prefix() + "')";
  while (FPsql.Run(Count) != "0") {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace quorin
