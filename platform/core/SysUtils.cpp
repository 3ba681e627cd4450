#include "SysUtils.h"

#include "quorin/Exceptions.h"

#include <cstdlib>

namespace quorin {

std::string IntToStr(int32_t Value) { return std::to_string(Value); }

namespace {

int DigitValue(char C, int Base) {
  int D = -1;
  if (C >= '0' && C <= '9') D = C - '0';
  else if (C >= 'a' && C <= 'f') D = C - 'a' + 10;
  else if (C >= 'A' && C <= 'F') D = C - 'A' + 10;
  return D < Base ? D : -1;
}

}  // namespace

int32_t StrToInt(const std::string& S) {
  const auto Refuse = [&S]() { return EConvertError("'" + S + "' is not a valid integer value"); };
  size_t I = 0;
  while (I < S.size() && (S[I] == ' ' || S[I] == '\t')) ++I;
  bool Negative = false;
  if (I < S.size() && (S[I] == '+' || S[I] == '-')) Negative = S[I++] == '-';
  int Base = 10;
  if (I < S.size() && S[I] == '$') { Base = 16; ++I; }
  if (I == S.size()) throw Refuse();

  // Decimal may reach 2^31 (for the negative bound); hexadecimal may use all 32 bits.
  const uint64_t Limit = Base == 16 ? 0xFFFFFFFFull : (Negative ? 0x80000000ull : 0x7FFFFFFFull);
  uint64_t Magnitude = 0;
  for (; I < S.size(); ++I) {
    const int D = DigitValue(S[I], Base);
    if (D < 0) throw Refuse();
    Magnitude = Magnitude * Base + D;
    if (Magnitude > Limit) throw Refuse();
  }
  const uint32_t Bits = static_cast<uint32_t>(Negative ? 0 - Magnitude : Magnitude);
  return static_cast<int32_t>(Bits);
}

std::string CutToChars(const std::string& S, size_t MaxChars) {
  size_t Chars = 0;
  for (size_t I = 0; I < S.size(); ++I) {
    const bool StartsCharacter = (static_cast<unsigned char>(S[I]) & 0xC0) != 0x80;
    if (StartsCharacter && Chars++ == MaxChars) return S.substr(0, I);
  }
  return S;
}

std::vector<std::string> SplitAt(const std::string& List, char Separator) {
  std::vector<std::string> Entries;
  if (List.empty()) return Entries;
  for (size_t From = 0;;) {
    const size_t End = List.find(Separator, From);
    Entries.push_back(List.substr(From, End - From));
    if (End == std::string::npos) return Entries;
    From = End + 1;
  }
}

std::string EnvironmentValue(const char* Name) {
  const char* Value = std::getenv(Name);
  return Value ? Value : "";
}

}  // namespace quorin
