// What a write must find stored: a column whose type rounds or converts (a REAL column past
// 2^24 in PostgreSQL, a numeric of negative scale, a trigger) would hand the same key out
// again and again, so each engine reads back what it wrote and compares it here.
#pragma once

#include "quorin/DBEngine.h"
#include "TableEngine.h"

#include <string>
#include <vector>

namespace quorin {

// Raises EDatabaseError naming the first changed column whose stored value is not the one
// written (a number equal in value counts as the same, whatever its type), and Where.
void CheckStored(const std::vector<TColumn>& Columns, const std::vector<TFieldValue>& Written,
                 const std::vector<bool>& Changed, const std::vector<TFieldValue>& Stored, const std::string& Where);

}  // namespace quorin
