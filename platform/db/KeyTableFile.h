// Making new key tables: the project's own tooling for what a user would otherwise do with
// the sqlite3 shell or psql.
#pragma once

#include <cstdint>
#include <string>

namespace quorin {

// Creates the key table that DatabaseName and TableName name (as a TTable resolves them): one
// table (in a file, named after the file; on a server, the named table) with one INTEGER
// field FieldName and one record holding Start. Refuses, with EDatabaseError, a file or table
// that exists already, and a name longer than a TTable keeps ("… is too long"), before anything
// is made; nothing is left behind when creation fails.
void CreateKeyTable(const std::string& DatabaseName, const std::string& TableName,
                    const std::string& FieldName, int32_t Start);

}  // namespace quorin
