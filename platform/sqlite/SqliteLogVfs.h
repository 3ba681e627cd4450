// The file layer of the engine's connections: SQLite's own, except that the log starts over
// from its beginning only once it has grown past LogFramesKept frames, that the file is not
// cut to the size it has already, that its size is asked for without its time stamps, and
// that neither it nor the log has its access time kept where its owner opens it (each
// stamp costs the next sync a write of the inode: SqliteLogVfs.cpp).
//
// Each commit is copied into the file at once (Connection::Checkpoint), so that SQLite would
// start the log over at every commit, and each start over writes and syncs a new log header
// before the commit's frames: a third sync per request beside the checkpoint's two (the log,
// then the file). Appended instead, the commit costs no sync of its own; the log's header is
// synced once per LogFramesKept commits. The log's file keeps its largest size, so that
// appending to it changes no file size to be synced once it has started over.
//
// A start over is refused as SQLite would find it refused while another reader holds a mark
// of the log, so that SQLite takes its own path for that case. Other clients of the file
// (the sqlite3 shell) use SQLite's file layer and are not affected.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quorin {

namespace sqlite {

inline constexpr unsigned LogFramesKept = 256;

// The name to open connections with; registers the layer on first use.
const char* LogVfs();

// A place in the log: its round (which starts over with a new salt) and a frame count.
struct TLogPlace {
  uint32_t Round;
  uint32_t Frames;
};
// Where the log of Db (a connection opened through LogVfs) ends now, as its index says; none
// before the index is mapped.
std::optional<TLogPlace> LogEnd(sqlite3* Db);
// Whether a checkpoint has copied the log through Place into the file and synced the file
// since: SQLite counts the frames so copied only after that sync, and starts the log over
// only once every frame is copied.
bool CopiedThrough(sqlite3* Db, TLogPlace Place);
// Lets the log of Db start over whenever SQLite would, for the connection's life: where the
// file system has no room for LogFramesKept frames.
void StartLogOverFreely(sqlite3* Db);
// What the table file of Db holds now, read on SQLite's own descriptor (another descriptor's
// close would drop the process's locks on it) without asking for its time stamps; none where
// it is larger than Limit, unreadable, or its descriptor unknown.
std::optional<std::string> TableFileBytes(sqlite3* Db, size_t Limit);

}  // namespace sqlite

}  // namespace quorin
