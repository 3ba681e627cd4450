// The PostgreSQL engine's failures as the project's exceptions. libpq's error fields and
// messages hold only until the next call on the connection, so a failure is turned into an
// exception here, right where it was seen. Every text taken from libpq passes through
// HidePasswords before it is shown.
#pragma once

#include "quorin/DBEngine.h"
#include "DatabaseLocation.h"

#include <libpq-fe.h>

#include <string>

namespace quorin {

namespace pg {

// The SQLSTATE of a failed result, "" when there is none (no result at all).
std::string SqlState(const PGresult* R);

bool Succeeded(const PGresult* R);

// The connection is gone, or R (null: the connection gave no result) says that the server
// ended the session: an administrator's command, a crash, a shutdown, a timeout of an idle
// session, any failure of severity FATAL; or that the server takes no writes (SQLSTATE
// 25006: a standby, or a server read-only by its setting), which a session must leave to
// find one that does. A statement that was
// cancelled (a statement timeout) is not one.
bool LostConnection(PGconn* Conn, const PGresult* R);

// The first lines of the errors that say the server was not there for the request (see
// ServerUnavailable in PostgresEngine.h, the engine's answer to IsServerUnavailable).
inline constexpr const char* LostText = "The connection to the database server was lost.";
inline constexpr const char* StandbyText = "The database server is a standby (read-only): the connection was dropped.";
inline constexpr const char* ReadOnlySettingText =
    "The database server is read-only by its setting default_transaction_read_only: the connection was dropped.";
inline constexpr const char* ReadOnlyText =
    "The database server runs this session read-only: the connection was dropped.";
inline constexpr const char* ConnectText = "Cannot connect to the database server.";
inline constexpr const char* SetUpText = "Cannot set up the connection to the database server.";
inline constexpr const char* LateText = "The database server did not answer within ";  // "5 s."
inline constexpr const char* WarnedText =
    "The database server warned while committing, so the commit may not last.";

// The connection's last error as LibpqMessage (Secrets.h) gives it; Conn may be null (not even made).
std::string ErrorMessage(const PGconn* Conn);

// The last line of every error of the engine: which table it was about.
std::string TableContext(const TTableLocation& Where);

// The failure of the statement whose result is R (null: the connection gave none).
EDBEngineError PgError(PGconn* Conn, const PGresult* R, const TTableLocation& Where);

}  // namespace pg

}  // namespace quorin
