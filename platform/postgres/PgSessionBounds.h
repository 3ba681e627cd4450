// The bounds that each of the engine's sessions sets on itself, so that a workstation that
// stalls or drops off the network while it holds a table loses its lock within seconds
// instead of keeping it for hours, and so that every commit is durable.
//
// On the client (libpq keywords, defaults that the alias's connection string overrides):
// TCP keepalives after 5 s of silence, every 1 s, 3 unanswered ones give up (about 8 s), and
// data left unacknowledged for 10 s (tcp_user_timeout) gives up too. A connection string that
// names several hosts (a primary and its standbys) reaches only one that takes writes
// (target_session_attrs=read-write) and gives up on each host after 2 s (connect_timeout),
// so that a dead or frozen first host does not use up the request's deadline.
//
// On the server, set in the session when it is made: the same TCP bounds from the server's
// side, and idle_in_transaction_session_timeout of 5 s, which ends a session that holds a
// transaction (and a lock) while its client says nothing. A server setting that is already
// tighter stays, and so does an idle_in_transaction_session_timeout that the connection
// string gives (options='-c ...'). synchronous_commit becomes on unless it is remote_apply,
// which waits longer: a commit that does not wait for the synchronous standbys can be lost
// when one of them takes over.
//
// A session that is not the server's own for the connection's life (a pooler in front,
// which hands its server sessions to other clients between transactions: the backend's
// process is not the one that the connection announced) gets none of that, which would
// leak to the pooler's other clients; each transaction sets the bounds for itself instead
// (TransactionSetupSql), and the connection prepares no named statements.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <string>
#include <vector>

namespace quorin {

namespace pg {

// One way to try a connection: libpq's keywords and values (the connection string's own over
// the defaults above), and how long to wait for it (0: the request's deadline alone).
struct ConnectAttempt {
  std::vector<std::string> Keywords, Values;
  bool Expand = false;  // the value of "dbname" is a connection string
  std::chrono::milliseconds Timeout{0};
};

// The attempts, in order, of a connection by the alias's connection string: one, or one per
// host where it names several (libpq's own connect_timeout does not bound a connection made
// without blocking, so each host is tried alone, for its connect_timeout). A list that
// prefers standbys (target_session_attrs=prefer-standby) is left to libpq.
std::vector<ConnectAttempt> ConnectAttempts(const std::string& Conninfo);

// Starts a connection as Attempt says.
PGconn* StartConnection(const ConnectAttempt& Attempt);

// The statements that set up a session just made on Conn, from the options it uses. The
// last one returns one row: whether the session is shared through a pooler ("t": nothing
// was set), the idle_in_transaction_session_timeout, in ms, for TransactionSetupSql, and
// the server's synchronous_standby_names when it is a primary whose commits wait for ever,
// since no synchronous standby streams to it (else empty).
std::string SetupSql(PGconn* Conn);

// One statement that sets the bounds for the transaction it runs in, or the pipeline's
// implicit one: a busy wait of 100 ms for a shared read, the idle bound, a durable commit.
std::string TransactionSetupSql(const std::string& IdleMs);

}  // namespace pg

}  // namespace quorin
