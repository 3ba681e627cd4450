/*
 * Turns a database name and a table name into one absolute, normalised file path, refusing aliases
 * before any path is built.
 */
#include "DatabaseLocation.h"

#include "Exceptions.h"

#include <cassert>

std::filesystem::path TableFile(const std::string& DatabaseName, const std::string& TableName) {
  assert(!TableName.empty() && "a missing TableName is the dataset's error to report");
  if (!DatabaseName.empty() && DatabaseName.find_first_of("/:\\") == std::string::npos)
    throw EDatabaseError("Unknown database alias '" + DatabaseName +
                         "': no aliases are defined; write a directory as a path (for instance "
                         "\"./" + DatabaseName + "\")");
  // An empty DatabaseName adds no directory, so absolute() below resolves the bare name against
  // the current directory.
  std::filesystem::path File = std::filesystem::path(DatabaseName) / TableName;
  if (!File.has_extension()) File += ".db";
  return std::filesystem::absolute(File).lexically_normal();
}
