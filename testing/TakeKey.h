// One key request the way the component makes it, on the table services alone: lock, read,
// write the next value, commit.
#pragma once

#include <cstdint>
#include <string>

namespace quorin {

// Returns the key taken; the table's exceptions pass on ("Table is busy..." when held).
int64_t TakeKey(const std::string& DatabaseName, const std::string& TableName = "quorin1");

// The message of the EDatabaseError that such a request raised; "no error" when it took a key.
std::string TakeKeyError(const std::string& DatabaseName, const std::string& TableName = "quorin1");

}  // namespace quorin
