/*
 * Checks the version rule on fixed numbers, so the result does not depend on the SQLite linked in.
 */
#include "SqliteVersion.h"

#include <gtest/gtest.h>

namespace quorin {

namespace {

TEST(SqliteVersion, TheFixIsInItsReleaseAndItsBackportsOnly) {
  // Pairs such as 3050006 and 3050007 sit on both sides of each patch threshold.
  const struct {
    int Version;
    bool Fixed;
  } Cases[] = {
      {3040001, false}, {3044005, false}, {3044006, true},  {3045000, false},
      {3050006, false}, {3050007, true},  {3051002, false}, {3051003, true},
      {3052000, true},  {3053004, true},  {4000000, true},  {3007000, false},
  };
  for (const auto& Case : Cases) EXPECT_EQ(sqlite::HasWalResetFix(Case.Version), Case.Fixed) << Case.Version;
}

}  // namespace

}  // namespace quorin
