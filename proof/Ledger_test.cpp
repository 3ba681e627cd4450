// The checker must see every way a run can go wrong; a checker that misses a duplicate would
// let the harness pass a broken allocator.
#include "Ledger.h"

#include <gtest/gtest.h>

namespace quorin {

namespace {

// Blocks go into the ledger in the order listed, so a case can also test sorting; the acknowledged
// total has no field because the test derives it.
struct TLedgerCase {
  const char* Label;
  std::vector<TBlock> Blocks;
  int64_t Start, LastKey;
  int64_t Duplicated, Lost, Unacknowledged, Highest;
};

}  // namespace

TEST(Ledger, CountsDuplicatedLostAndUnacknowledgedKeys) {
  // In the three-block case, 1..3 comes first, then two blocks that start at 2. Key 2 and key 3
  // each count as duplicated once, whichever of those two sorts first, giving 2. In the
  // dead-holder case keys 1 and 3 are held out of 1..4, which leaves 2 and 4 unacknowledged.
  const TLedgerCase Cases[] = {
      {"adjacent blocks, nothing wrong", {{1, 7}, {8, 7}, {15, 1}}, 0, 15, 0, 0, 0, 15},
      {"order of arrival does not matter", {{15, 1}, {1, 7}, {8, 7}}, 0, 15, 0, 0, 0, 15},
      {"two blocks overlap by two keys", {{1, 7}, {6, 7}}, 0, 12, 2, 0, 0, 12},
      {"the same block twice", {{5, 3}, {5, 3}}, 4, 7, 3, 0, 0, 7},
      {"a key in three blocks counts once", {{1, 3}, {2, 1}, {2, 2}}, 0, 3, 2, 0, 0, 3},
      {"a block nested in a larger one", {{1, 10}, {4, 2}, {11, 1}}, 0, 11, 2, 0, 0, 11},
      {"the table fell behind an acknowledged key", {{1, 5}, {6, 5}}, 0, 8, 0, 2, 0, 10},
      {"a holder died after its commit", {{1, 1}, {3, 1}}, 0, 4, 0, 0, 2, 3},
      {"a start above zero", {{101, 7}}, 100, 107, 0, 0, 0, 107},
      {"nothing acknowledged", {}, 100, 103, 0, 0, 3, 100},
      {"keys past the 32-bit range", {{2147483647, 7}}, 2147483646, 2147483653, 0, 0, 0, 2147483653},
  };
  for (const TLedgerCase& C : Cases) {
    SCOPED_TRACE(C.Label);
    TLedger Ledger;
    for (const TBlock& B : C.Blocks) Ledger.Add(B);
    const TVerdict V = Ledger.Check(C.Start, C.LastKey);
    EXPECT_EQ(V.Duplicated, C.Duplicated);
    EXPECT_EQ(V.Lost, C.Lost);
    EXPECT_EQ(V.Unacknowledged, C.Unacknowledged);
    EXPECT_EQ(V.Highest, C.Highest);
    // A key held by several blocks counts each time, so the plain sum of sizes is expected: 3 + 1
    // + 2 = 6 for the three-block case.
    int64_t Keys = 0;
    for (const TBlock& B : C.Blocks) Keys += B.Size;
    EXPECT_EQ(V.Acknowledged, Keys);
  }
}

}  // namespace quorin
