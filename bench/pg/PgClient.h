// The benchmarks' own libpq client, beside the engine: one connection to the server that
// libpq's PG* variables name (script/with-postgres sets them), for making and checking key
// tables and for the peers that the engine is measured against.
#pragma once

#include <cstdint>
#include <string>

struct pg_conn;

namespace quorin {

class TPgClient {
public:
  // Throws std::runtime_error with libpq's message when the server cannot be reached.
  TPgClient();
  ~TPgClient();
  TPgClient(const TPgClient&) = delete;
  TPgClient& operator=(const TPgClient&) = delete;

  // Runs one statement (one round trip) and returns the first value it gave, if any. Throws
  // std::runtime_error with the statement and the server's message.
  std::string Exec(const std::string& Sql, const char* Param = nullptr);

private:
  pg_conn* FConn;
};

// Drops the table Table when it exists and makes it anew as a user would: one integer column
// "LastKey" and one row holding 0.
void MakePgKeyTable(TPgClient& Client, const std::string& Table);

// The last key that Table's row holds.
int64_t PgLastKey(TPgClient& Client, const std::string& Table);

}  // namespace quorin
