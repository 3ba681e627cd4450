// The bounds that each of the engine's sessions sets on itself, so that a workstation that
// stalls or drops off the network while it holds a table loses its lock within seconds
// instead of keeping it for hours, and so that every commit is durable.
//
// On the client (libpq keywords, defaults that the alias's connection string overrides):
// TCP keepalives after 5 s of silence, every 1 s, 3 unanswered ones give up (about 8 s), and
// data left unacknowledged for 10 s (tcp_user_timeout) gives up too. On the server, set in
// the session when it is made (so that nothing leaks to other clients of a pooler): the same
// TCP bounds from the server's side, and idle_in_transaction_session_timeout of 5 s, which
// ends a session that holds a transaction (and a lock) while its client says nothing. A
// server setting that is already tighter stays, and so does an idle_in_transaction_
// session_timeout that the connection string gives (options='-c ...'). synchronous_commit
// becomes on unless it is remote_apply, which waits longer.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace pg {

// Starts a connection by the alias's connection string, over the defaults above.
PGconn* StartConnection(const std::string& Conninfo);

// The statements that set up a session just made on Conn, from the options it uses.
std::string SetupSql(PGconn* Conn);

}  // namespace pg
