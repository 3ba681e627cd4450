// Numbers that a process takes from its environment (QUORIN_BUSY_WAIT_MS, QUORIN_PG_TIMEOUT),
// read by one strict rule: a setting that cannot be read is an error, never the default, so
// that a typing mistake does not go unnoticed.
//
// The text is plain decimal digits, with a fraction after "." where the rule allows one; no
// sign, blank, exponent, hexadecimal, "inf" or "nan".
#pragma once

#include <optional>

namespace quorin {

struct TNumberRule {
  double Least;
  bool LeastIncluded;
  double Most;  // included
  bool Fraction;
  const char* Meaning;  // for the error: "a whole number of milliseconds from 0 to 60000"
};

// The value of the environment variable Name, nothing when it is unset or empty. Raises
// EConvertError "<Name> must be <Meaning>, not \"<text>\"." for any other text outside Rule.
std::optional<double> EnvironmentNumber(const char* Name, const TNumberRule& Rule);

}  // namespace quorin
