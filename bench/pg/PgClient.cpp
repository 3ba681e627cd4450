/*
 * Holds one libpq connection for the client's lifetime and runs each statement on it in turn, so a
 * BEGIN and the statements up to its COMMIT share a session. The key table helpers go through Exec
 * too.
 */
#include "PgClient.h"

#include <libpq-fe.h>

#include <stdexcept>

namespace quorin {

TPgClient::TPgClient() : FConn(PQconnectdb("")) {
  if (PQstatus(FConn) != CONNECTION_OK) {
    // Copied first, because PQfinish frees the message along with the connection.
    const std::string Error = PQerrorMessage(FConn);
    PQfinish(FConn);
    throw std::runtime_error(Error);
  }
}

TPgClient::~TPgClient() { PQfinish(FConn); }

std::string TPgClient::Exec(const std::string& Sql, const char* Param) {
  PGresult* R = PQexecParams(FConn, Sql.c_str(), Param ? 1 : 0, nullptr, &Param, nullptr, nullptr, 0);
  const ExecStatusType S = PQresultStatus(R);
  // No row and an SQL NULL both give an empty string; the copy must precede PQclear.
  std::string Value = S == PGRES_TUPLES_OK && PQntuples(R) ? PQgetvalue(R, 0, 0) : "";
  const std::string Error = PQresultErrorMessage(R);
  PQclear(R);
  if (S != PGRES_COMMAND_OK && S != PGRES_TUPLES_OK) throw std::runtime_error(Sql + ": " + Error);
  return Value;
}

void MakePgKeyTable(TPgClient& Client, const std::string& Table) {
  const std::string Quoted = "\"" + Table + "\"";
  Client.Exec("SET client_min_messages = warning");  // no notice that a table to drop was missing
  Client.Exec("DROP TABLE IF EXISTS " + Quoted);
  Client.Exec("CREATE TABLE " + Quoted + " (\"LastKey\" integer)");
  Client.Exec("INSERT INTO " + Quoted + " VALUES (0)");
}

int64_t PgLastKey(TPgClient& Client, const std::string& Table) {
  // On a table without rows std::stoll gets an empty string and throws std::invalid_argument.
  return std::stoll(Client.Exec("SELECT \"LastKey\" FROM \"" + Table + "\""));
}

}  // namespace quorin
