// The PostgreSQL engine behind the table seam (TableEngine.h): a table of a database on a
// server, reached through libpq. It registers itself for the places that aliases name on a
// server as the program starts.
//
// Connections stay open for the process's life, one per table open at the same time, and
// are kept by connection string; each prepares its statements once, with generic plans. Each
// session bounds itself (PgSessionBounds.h): a transaction left idle for 5 s is ended by the
// server, and TCP keepalives and a user timeout give up on a silent peer within about ten
// seconds, on both sides. Every wait on the server ends at a deadline (PgDeadline.h,
// QUORIN_PG_TIMEOUT, 5 s): then the connection is dropped and the request fails with "The
// database server did not answer within 5 s."; a commit given up so may have been carried
// out, but nothing was handed out of it. An exclusive open is BEGIN; SET LOCAL lock_timeout
// to the busy wait (BusyWait.h); LOCK TABLE ... IN ACCESS EXCLUSIVE MODE and the read of the
// first record, in one round trip (statements are pipelined); the lock holds until Commit.
// It waits for a table held by anyone else (any lock: a psql session inside BEGIN; LOCK
// TABLE, or one reading it) in the server's queue, in order of arrival, and fails with
// "Table is busy." (SQLSTATE 55P03) once the busy wait has passed, at once when it is 0
// (NOWAIT), after which the transaction is rolled back.
// While the lock is held nobody else can read or change the table, so the first record is
// read once and kept, as each write returns it. Each write is checked against what the
// server returned as stored (CheckStored: a real column past 2^24, a numeric of negative
// scale or a trigger may store another value, which would hand keys out twice). A write
// that fails, or fails the check, is rolled back at once: under the lock the transaction
// ends with it, and later writes fail, and so does Commit. Commit is checked: a commit that
// fails, that the server turned into a rollback, or that came with a WARNING (a synchronous
// commit whose wait for the standbys was cancelled is committed locally only) is raised. A
// shared open locks nothing, but waits up to 100 ms (lock_timeout) for a table someone
// holds before it is busy too; First reads again, and each write is a transaction of its
// own (BEGIN and the write in one round trip), committed once the check holds. Every
// session commits durably: synchronous_commit becomes on unless it is remote_apply, so that
// a commit waits for the synchronous standbys, if the server has any.
//
// High availability: a connection string that names several hosts reaches one that takes
// writes and gives each host 2 s (PgSessionBounds.h), passing over a primary whose commits
// would wait for a synchronous standby that none streams to (an old primary left running
// after a failover) unless no host does better (PgConnection.h). A session that finds its
// server a standby (SQLSTATE 25006) is dropped like a lost one, so that the next request
// finds the primary. A pooler in front (pgbouncer, in session or transaction mode) is noticed when
// the backend is not the one that the connection announced: then no statement is prepared
// under a name, nothing is set for the session, and each transaction sets its own bounds.
//
// The table's shape (columns, types, primary key) is read from the catalogs once per
// connection; the read of the first record tells when it changed (see TableStatements in
// PgTableStatements.h), and then it is read again. Left unseen: on a table without a
// primary key whose replica identity a connection saw change from the default, a key added
// later is noticed only when the columns change, or by the next connection.
//
// The first record is the first by primary key, else in physical order (ctid); writes find
// it by ctid and tableoid. Names are quoted as identifiers in every statement and values
// are bound. Values travel as text; money is read as numeric, so as not to depend on the
// server's locale, and char(n) without its padding.
//
// A connection that fails (the server ended the session or crashed, the network went away)
// is dropped and the session's error begins "The connection to the database server was
// lost." (a statement that the server cancelled, a statement timeout, is no such failure);
// the server ends the lost session's transaction, and with it the lock. A server that did
// not answer in time is not asked again. The next open connects afresh; an open whose
// first statements find a kept connection dead (the server restarted, or ended idle
// sessions) drops it and goes on with the next one or a new one, since it had done nothing.
// Connections inherited through fork are left alone (Fork.h: never used or closed, since a
// close would end the parent's session). Every message passes through HidePasswords, and
// prepared statements forgotten on a change of shape are dropped on the server when the
// session ends.
//
// Left out: records other than the first, views (they have no ctid), and server-side
// cursors. REQUIRES one thread: the pool and its connections are not locked.
//
// The engine's parts are internal to it: the Pg*.h files (errors, values, field types, table
// statements, deadlines, session bounds, a connection, the pool), all in namespace pg, apart
// from the SQLite engine's classes of the same names. The engine registers itself with the
// seam at the end of PostgresEngine.cpp.
#pragma once

#include "TableEngine.h"

namespace quorin {

std::unique_ptr<TableSession> OpenPostgresSession(const TTableLocation& Location, bool Exclusive);

// Whether E is this engine's error for a server that was not there for the request: it
// could not be reached or set up, the connection was lost, the deadline passed, it takes no
// writes (a standby, or read-only by its setting), or it warned while committing. Each drops the connection, so that the next
// request connects afresh (and finds the primary); none hands anything out.
bool ServerUnavailable(const std::exception& E);

// CREATE TABLE with the columns and INSERT of one record (one value per column), in one
// transaction. A table that
// exists already is refused with EDatabaseError "The table "..." of ALIAS (...) exists already".
void CreatePostgresTable(const TTableLocation& Location, const std::vector<TColumn>& Columns,
                         const std::vector<TFieldValue>& Values);

}  // namespace quorin
