// The sqlite3 command-line shell as an independent client of a key table file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace quorin {

// Runs SQL through the shell and returns what it printed (list mode, "|" between columns,
// no trailing newline). A shell that fails makes the test fail.
std::string Sql(const std::filesystem::path& File, const std::string& Statements);

// Creates a key table file the way a user would: CREATE TABLE <table> (<columns>) and the
// given rows (SQL value lists), e.g. MakeKeyTable(f, "quorin1", "LastKey INTEGER", {"0"}).
void MakeKeyTable(const std::filesystem::path& File, const std::string& Table,
                  const std::string& Columns, std::initializer_list<std::string> Rows);

// A shell process holding the file's write lock (BEGIN EXCLUSIVE) until Release or the
// object's end. The constructor returns once the lock is held.
class ShellHolder {
public:
  explicit ShellHolder(const std::filesystem::path& File);
  ~ShellHolder();
  ShellHolder(const ShellHolder&) = delete;
  ShellHolder& operator=(const ShellHolder&) = delete;
  // Commits and ends the shell; the lock is free when this returns.
  void Release();

private:
  struct Process;
  std::unique_ptr<Process> FProcess;
};

}  // namespace quorin
