// The bare SQLite cycle: one key request as a straightforward program writes it directly
// against the SQLite C API, without the platform. Per request it opens the file, takes the
// write lock (BEGIN EXCLUSIVE, default rollback journal, synchronous FULL), reads the first
// row, writes the new last key, commits and closes. It is the peer that the component's
// requests are measured against; it keeps no connection and no statement between requests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// The benchmarks' key tables: table "quorin1", one INTEGER column "LastKey".
inline constexpr const char* BenchTableName = "quorin1";

// Creates File as a user would with the sqlite3 shell (default journal mode): table quorin1
// with one INTEGER column LastKey and one row holding Start. Replaces any file of that name
// and its journals. Throws std::runtime_error on any SQLite failure.
void CreatePlainKeyTable(const std::filesystem::path& File, int32_t Start = 0);

// The last key that File's first row holds. Throws std::runtime_error.
int64_t ReadLastKey(const std::filesystem::path& File);

class TBareCycle {
public:
  // BusyTimeoutMs 0: a held table fails at once; otherwise SQLite's own busy handler waits up
  // to that long.
  explicit TBareCycle(std::filesystem::path File, int BusyTimeoutMs = 0);

  // One request reserving Reserve keys: returns the first key of the block, or nothing when
  // the table stayed busy. Throws std::runtime_error on any other failure (nothing written).
  std::optional<int32_t> Request(int32_t Reserve);

private:
  std::filesystem::path FFile;
  int FBusyTimeoutMs;
};
