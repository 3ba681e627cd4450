// Where a table lives: the file that a DatabaseName and a TableName name.
//
// An empty DatabaseName is the current directory; one holding "/", ":" or "\" is a directory
// path; any other text is an alias. No aliases are defined, so an alias is refused with an
// EDatabaseError that names it and says how a directory is written. The TableName is the file
// in that directory, ".db" added when it has no extension. The result is absolute, so that
// it names the same file wherever the process goes later.
#pragma once

#include <filesystem>
#include <string>

// REQUIRES a non-empty TableName (the dataset reports a missing one itself).
std::filesystem::path TableFile(const std::string& DatabaseName, const std::string& TableName);
