/*
 * Checks path resolution against a table of name pairs, and the exact text of the refusal for
 * names that count as aliases. Relative cases are expected under the current directory, read at
 * run time, so the tests pass wherever they are started.
 */
#include "DatabaseLocation.h"

#include "Exceptions.h"

#include <gtest/gtest.h>

TEST(TableFile, ResolvesDirectoryAndFileName) {
  const std::filesystem::path Here = std::filesystem::current_path();
  const struct {
    const char* DatabaseName;
    const char* TableName;
    std::filesystem::path File;
  } Cases[] = {
      {"", "quorin1", Here / "quorin1.db"},
      {"", "quorin1.db", Here / "quorin1.db"},
      {"", "keys.tbl", Here / "keys.tbl"},
      {"/srv/keys", "quorin1", "/srv/keys/quorin1.db"},
      {"/srv/keys/", "k.DB", "/srv/keys/k.DB"},
      {"./data", "k", Here / "data/k.db"},
      {"data/", "k", Here / "data/k.db"},
      {"c:keys", "k", Here / "c:keys/k.db"},  // a colon makes it a path
      {"..\\keys", "k", Here / "..\\keys/k.db"},  // and so does a backslash
  };
  // Expected paths are already normalised: "./data" with "k" must lose its dot and give data/k.db
  // under the current directory.
  for (const auto& C : Cases)
    EXPECT_EQ(TableFile(C.DatabaseName, C.TableName), C.File)
        << "'" << C.DatabaseName << "' + '" << C.TableName << "'";
}

TEST(TableFile, RefusesAnAliasNamingItAndTheWayToWriteAPath) {
  for (const char* Alias : {"KEYS", "data", "my keys"}) {
    try {
      TableFile(Alias, "quorin1");
      // ADD_FAILURE records the failure without leaving the test, so the remaining aliases are
      // still tried.
      ADD_FAILURE() << Alias << " was taken";
    } catch (const EDatabaseError& E) {
      EXPECT_EQ(E.Message(), std::string("Unknown database alias '") + Alias +
                                 "': no aliases are defined; write a directory as a path (for "
                                 "instance \"./" + Alias + "\")");
    }
  }
}
