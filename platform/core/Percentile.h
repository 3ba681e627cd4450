// Percentiles of measured values, by nearest rank: the value at the fraction Share of Sorted
// (ascending), 0 for no values.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorin {

inline double Percentile(const std::vector<double>& Sorted, double Share) {
  if (Sorted.empty()) return 0;
  const auto Rank = static_cast<size_t>(std::ceil(Share * static_cast<double>(Sorted.size())));
  return Sorted[std::clamp<size_t>(Rank, 1, Sorted.size()) - 1];
}

}  // namespace quorin
