// The ledger: every block of keys that a workstation acknowledged, and the one set check
// over all of them against the key table's final last key.
//
// A key is acknowledged when some block holds it. Against a table that started at Start and
// ends at LastKey the check counts:
//   duplicated      keys that two or more blocks hold (each such key once);
//   lost            acknowledged keys above LastKey: the table would hand them out again;
//   unacknowledged  keys in Start+1..LastKey that no block holds (taken, but their holder
//                   died before it could tell: burnt, never handed out twice).
// Blocks are closed ranges First..First+Size-1; the sums are 64-bit, so no range overflows.
#pragma once

#include <cstdint>
#include <vector>

namespace quorin {

struct TBlock {
  int64_t First = 0;
  int64_t Size = 0;
};

struct TVerdict {
  int64_t Blocks = 0;
  int64_t Acknowledged = 0;  // keys, counting a duplicated key once per block
  int64_t Duplicated = 0;
  int64_t Lost = 0;
  int64_t Unacknowledged = 0;
  int64_t Highest = 0;       // the highest acknowledged key, Start when there is none
};

class TLedger {
public:
  // REQUIRES Size >= 1.
  void Add(TBlock Block);
  TVerdict Check(int64_t Start, int64_t LastKey) const;
  int64_t Blocks() const { return static_cast<int64_t>(FBlocks.size()); }

private:
  std::vector<TBlock> FBlocks;
};

}  // namespace quorin
