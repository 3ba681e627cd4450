// Making new key tables: the project's own tooling for what a user would otherwise do with
// the sqlite3 shell.
#pragma once

#include <cstdint>
#include <string>

// Creates the key table file that DatabaseName and TableName name (as a TTable resolves
// them): one table named after the file, one INTEGER field FieldName, one record holding
// Start. Refuses, with EDatabaseError, a file that exists already; nothing is left behind
// when creation fails.
void CreateKeyTable(const std::string& DatabaseName, const std::string& TableName,
                    const std::string& FieldName, int32_t Start);
