// Conversions between 32-bit integers and their decimal text, and the few text services the
// libraries share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorin {

// Signed decimal, a minus sign for negative values, no grouping.
std::string IntToStr(int32_t Value);

// Accepts leading blanks, an optional sign, then decimal digits or "$" and hexadecimal digits,
// and nothing after them. A hexadecimal text may use all 32 bits ("$FFFFFFFF" is -1).
// Anything else, or a decimal value outside the 32-bit range, raises EConvertError
// "'<text>' is not a valid integer value".
int32_t StrToInt(const std::string& S);

// Cuts a UTF-8 text to at most MaxChars characters, never inside a character.
std::string CutToChars(const std::string& S, size_t MaxChars);

// The entries of a list separated by Separator ("a,,b": "a", "", "b"); none for an empty text.
std::vector<std::string> SplitAt(const std::string& List, char Separator);

// The value of the environment variable Name; empty when it is unset.
std::string EnvironmentValue(const char* Name);

// The short-string limit of texts read back from controls and messages.
constexpr size_t ShortStringLength = 255;

}  // namespace quorin
