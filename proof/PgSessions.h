// The server sessions of one run's workstations on a PostgreSQL key table. Each worker
// slot names its sessions (application_name) after the table and the slot, so that the
// harness can end the session of one worker, as an administrator or a lost network would,
// with pg_terminate_backend, and can see when all of them have gone. The statements go
// through one psql session of the harness, so that a cut follows its aim within about a
// round trip.
#pragma once

#include "Postgres.h"

#include <chrono>
#include <string>

namespace quorin {

enum class TCut {
  Missed,       // the worker had no session, or (when asked) it did not hold the table
  Ended,        // its session was ended while it did not hold the table
  EndedHolding  // its session was ended while it held a lock on the table
};

class TPgSessions {
public:
  explicit TPgSessions(std::string Table);

  // The application_name of worker Slot's sessions.
  std::string Name(int Slot) const;
  // Ends the session of worker Slot; with HoldingOnly, only while it holds a lock on the
  // table (granted, as pg_locks shows it). Raises std::runtime_error when psql fails.
  TCut Cut(int Slot, bool HoldingOnly);
  // Waits up to Timeout until no session of any slot is left; false when some remain.
  bool WaitUntilGone(std::chrono::seconds Timeout);

private:
  std::string Prefix() const;

  std::string FTable;
  PsqlSession FPsql;
};

}  // namespace quorin
