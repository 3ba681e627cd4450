// The SQLite engine behind the table seam (TableEngine.h): the engine of every place that is a
// file. It registers itself for those places as the program starts.
//
// Each table file gets connections that stay open for the process's life, one per table
// open at the same time (a second open of the same file in this process gets a connection of
// its own, so it meets the same lock as any other process). A new connection first checks
// that the file is a database holding the table meant, and only then changes anything:
// it switches the file to the WAL journal (once per file; "Table is busy" if someone holds
// it for longer than the busy wait then), or, where WAL cannot be had, keeps the rollback
// journal with synchronous=EXTRA. Connections open files through SqliteLogVfs.h.
// An exclusive open is BEGIN IMMEDIATE (BEGIN EXCLUSIVE in a rollback journal) ... COMMIT,
// after a wait of at most BusyWait() in the gate's queue (SqliteGate.h) and, while another
// client holds SQLite's lock, in growing steps; then "Table is busy". Each commit is
// followed by a checkpoint that syncs the log and copies it into the file, so that while no
// request runs the file alone holds the last key: a copy, move or backup of it loses
// nothing. A holder that others wait for lets them commit before its checkpoint, whoever
// comes back first checkpoints for all, and nobody hands out a key before it is in the file.
// A user who may not write the file reads it without making a log or index beside it
// (SqliteConnection.h). Every write is read back: a value the file does not keep as written (a trigger)
// undoes the transaction. Statements are prepared once per connection and schema. SQLite's
// failures become EDBEngineError in one place, with the file as context; a busy file is
// "Table is busy.", "File: <path>".
//
// Each open compares what the name designates (device and inode) with the file its
// connection has open, before the lock and again under it: a file moved, removed or
// replaced is noticed before anything is read, and its connection is closed without
// writing to the file or to the log of the name's new file. A file with a second hard link
// is refused (SQLite would keep a log and locks per name). Idle connections are closed
// before each fork made on the engine's thread (each costs a new connection afterwards), so
// that a child opens its files afresh. A child refuses a file, under whatever name, that one
// of its parent's connections still had open at the fork, and a table that was open then
// (SQLite's record of the file and its locks would be shared with the parent's), and leaves
// those connections alone (Fork.h says why, for both engines).
//
// REQUIRES one thread: the pool and its connections are not locked.
//
// The engine's parts are internal to it: the Sqlite*.h files beside this one (errors,
// statements, field types, the gate, a connection, the pool), all in namespace sqlite, apart
// from the PostgreSQL engine's classes of the same names. The engine registers itself with
// the seam at the end of SqliteEngine.cpp.
#pragma once

#include "TableEngine.h"

namespace quorin {

// Opens the table that Location's file holds (the table named after the file's stem, else
// its only table). Raises EDatabaseError for a missing file, a file that is not a database,
// or one whose tables do not say which is meant.
std::unique_ptr<TableSession> OpenSqliteSession(const TTableLocation& Location, bool Exclusive);

// Creates Location's file holding one table named after the file's stem. Refuses a file that
// exists already.
void CreateSqliteTable(const TTableLocation& Location, const std::vector<TColumn>& Columns,
                       const std::vector<TFieldValue>& Values);

}  // namespace quorin
