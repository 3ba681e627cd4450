#include "Random.h"

#include <cassert>

namespace quorin {

uint32_t RandSeed = 0;

int32_t Random(int32_t Range) {
  assert(Range > 0 && "an empty range has no value to draw");
  RandSeed = RandSeed * 134775813u + 1u;  // unsigned arithmetic wraps modulo 2^32
  return static_cast<int32_t>((static_cast<uint64_t>(RandSeed) * static_cast<uint32_t>(Range)) >> 32);
}

}  // namespace quorin
