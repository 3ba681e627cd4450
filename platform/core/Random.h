// The run-time's pseudo-random generator: a linear congruential sequence over RandSeed,
// which starts at 0 in every process and is never reseeded, so every run draws the same
// numbers (Random(500) yields 0, 15, 430, 101, ... ).
#pragma once

#include <cstdint>

namespace quorin {

extern uint32_t RandSeed;

// REQUIRES: Range > 0. Returns a value in [0, Range).
int32_t Random(int32_t Range);

}  // namespace quorin
