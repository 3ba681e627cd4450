// Fuzz target: the decimal and hexadecimal number conversion. Every input either gives a
// value that survives the round trip through IntToStr (and, for plain decimal text, equals
// what the C library reads), or raises EConvertError with the message that names the text.
// Anything else (another exception, a sanitizer report) is a finding.
#include "quorin/Exceptions.h"
#include "SysUtils.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace quorin {

namespace {

// Blanks, a sign and decimal digits only: the form whose value strtoll can confirm.
bool PlainDecimal(const std::string& S) {
  size_t I = S.find_first_not_of(" \t");
  if (I == std::string::npos) return false;
  if (S[I] == '+' || S[I] == '-') ++I;
  return I < S.size() && S.find_first_not_of("0123456789", I) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  int32_t Value;
  try {
    Value = StrToInt(Text);
  } catch (const EConvertError& E) {
    if (E.Message() != "'" + Text + "' is not a valid integer value") std::abort();
    return 0;
  }
  if (StrToInt(IntToStr(Value)) != Value) std::abort();
  if (PlainDecimal(Text) && Text.find('\0') == std::string::npos &&
      std::strtoll(Text.c_str(), nullptr, 10) != Value)
    std::abort();
  return 0;
}

}  // namespace quorin
