#include "EnvironmentNumber.h"

#include "quorin/Exceptions.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace quorin {

namespace {

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Digits, then with Fraction an optional "." and more digits.
bool IsPlainDecimal(const std::string& Text, bool Fraction) {
  size_t I = 0;
  while (I < Text.size() && IsDigit(Text[I])) ++I;
  if (I == 0) return false;
  if (I == Text.size()) return true;
  if (!Fraction || Text[I] != '.' || I + 1 == Text.size()) return false;
  for (++I; I < Text.size(); ++I)
    if (!IsDigit(Text[I])) return false;
  return true;
}

}  // namespace

std::optional<double> EnvironmentNumber(const char* Name, const TNumberRule& Rule) {
  const char* Given = std::getenv(Name);
  if (!Given || !*Given) return std::nullopt;
  const std::string Text = Given;
  double Value = 0;
  bool Valid = IsPlainDecimal(Text, Rule.Fraction);
  if (Valid) {
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    Valid = Error == std::errc() && End == Text.data() + Text.size() &&
            (Rule.LeastIncluded ? Value >= Rule.Least : Value > Rule.Least) && Value <= Rule.Most;
  }
  if (!Valid) throw EConvertError(std::string(Name) + " must be " + Rule.Meaning + ", not \"" + Text + "\".");
  return Value;
}

}  // namespace quorin
