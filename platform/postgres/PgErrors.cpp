#include "PgErrors.h"

#include "Secrets.h"

#include <cstring>

namespace quorin {

namespace pg {

namespace {

// SQLSTATE as a number (its five characters in base 36), for the error stack's code.
int StateCode(const std::string& State) {
  int Code = 0;
  for (const char C : State) Code = Code * 36 + (C >= 'A' ? C - 'A' + 10 : C - '0');
  return Code;
}

// Why a server refused a write as read-only, from what it reports of itself (servers from
// version 14 on report both settings; an older one is taken for a standby).
const char* ReadOnlyReason(const PGconn* Conn) {
  const char* Standby = Conn ? PQparameterStatus(Conn, "in_hot_standby") : nullptr;
  const char* Setting = Conn ? PQparameterStatus(Conn, "default_transaction_read_only") : nullptr;
  if (!Standby || std::strcmp(Standby, "on") == 0) return StandbyText;
  if (Setting && std::strcmp(Setting, "on") == 0) return ReadOnlySettingText;
  return ReadOnlyText;
}

}  // namespace

std::string SqlState(const PGresult* R) {
  const char* State = R ? PQresultErrorField(R, PG_DIAG_SQLSTATE) : nullptr;
  return State ? State : "";
}

bool Succeeded(const PGresult* R) {
  const ExecStatusType S = R ? PQresultStatus(R) : PGRES_FATAL_ERROR;
  return S == PGRES_COMMAND_OK || S == PGRES_TUPLES_OK;
}

bool LostConnection(PGconn* Conn, const PGresult* R) {
  if (PQstatus(Conn) != CONNECTION_OK || !R) return true;
  // A failure without a SQLSTATE is libpq's own: the connection failed (a write that found
  // it closed, say), though libpq may not have marked it so yet. The server closes the
  // connection after a FATAL one, which libpq may not have seen either.
  if (PQresultStatus(R) == PGRES_FATAL_ERROR && SqlState(R).empty()) return true;
  const char* Severity = PQresultErrorField(R, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (Severity && (std::strcmp(Severity, "FATAL") == 0 || std::strcmp(Severity, "PANIC") == 0)) return true;
  const std::string State = SqlState(R);
  return State.rfind("08", 0) == 0 || State == "25006" || State == "57P01" || State == "57P02" || State == "57P03" ||
         State == "57P05" || State == "25P03" || State == "25P04";
}

std::string ErrorMessage(const PGconn* Conn) { return LibpqMessage(Conn ? PQerrorMessage(Conn) : nullptr); }

std::string TableContext(const TTableLocation& Where) { return "Table: " + Where.Describe(); }

EDBEngineError PgError(PGconn* Conn, const PGresult* R, const TTableLocation& Where) {
  const std::string State = SqlState(R);
  const int Code = StateCode(State);
  const std::string Context = TableContext(Where);
  if (State == "55P03") return TableBusyError(Code, Context);
  if (State == "42P01") return EDBEngineError({{Code, "Table does not exist."}, {Code, Context}});
  const char* Primary = R ? PQresultErrorField(R, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const std::string Text = HidePasswords(Primary ? LibpqMessage(Primary) : ErrorMessage(Conn));
  if (State == "25006") return EDBEngineError({{Code, ReadOnlyReason(Conn)}, {Code, Text}, {Code, Context}});
  // No result at all: the connection failed before the server answered.
  if (Conn && LostConnection(Conn, R)) return EDBEngineError({{Code, LostText}, {Code, Text}, {Code, Context}});
  return EDBEngineError({{Code, Text}, {Code, Context}});
}

}  // namespace pg

}  // namespace quorin
