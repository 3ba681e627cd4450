/*
 * Compares each changed field of a written record with what was read back and raises an error at
 * the first that differs. Values that are not identical still match when both read as the same
 * number.
 */
#include "StoredValues.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace quorin {

namespace {

// A value as a number, when it is one: text only when it is a number and nothing else.
std::optional<long double> AsNumber(const TFieldValue& Value) {
  if (const auto* I = std::get_if<int64_t>(&Value)) return static_cast<long double>(*I);
  if (const auto* D = std::get_if<double>(&Value)) return static_cast<long double>(*D);
  if (const auto* S = std::get_if<std::string>(&Value)) {
    long double Number = 0;
    const char* End = S->data() + S->size();
    const auto [Stop, Error] = std::from_chars(S->data(), End, Number);
    // The whole text must be used up: "12" gives 12, but "12 " stops before the blank and gives
    // none, as does "inf", which parses but is not finite.
    if (Error == std::errc() && Stop == End && std::isfinite(Number)) return Number;
  }
  return std::nullopt;
}

// long double holds every 64-bit integer exactly, so an integer and a real compare exactly.
bool SameValue(const TFieldValue& Written, const TFieldValue& Stored) {
  // Variants of different alternatives are never equal, so an integer 5 and the text "5" go on to
  // the numeric comparison.
  if (Written == Stored) return true;
  const std::optional<long double> A = AsNumber(Written), B = AsNumber(Stored);
  return A && B && *A == *B;
}

std::string Shown(const TFieldValue& Value) {
  if (std::holds_alternative<std::monostate>(Value)) return "nothing";
  if (const auto* I = std::get_if<int64_t>(&Value)) return std::to_string(*I);
  if (const auto* D = std::get_if<double>(&Value)) {
    char Text[40];
    // 17 significant digits tell any two different finite doubles apart, so a small rounding shows
    // in the message.
    std::snprintf(Text, sizeof Text, "%.17g", *D);
    return Text;
  }
  if (const auto* S = std::get_if<std::string>(&Value)) return "'" + *S + "'";
  return "other bytes";
}

}  // namespace

void CheckStored(const std::vector<TColumn>& Columns, const std::vector<TFieldValue>& Written,
                 const std::vector<bool>& Changed, const std::vector<TFieldValue>& Stored, const std::string& Where) {
  for (size_t I = 0; I < Changed.size(); ++I) {
    if (!Changed[I]) continue;
    // A record read back too short counts as holding a default value there. Written and Columns
    // must reach each changed index.
    const TFieldValue& Kept = I < Stored.size() ? Stored[I] : TFieldValue();
    if (!SameValue(Written[I], Kept))
      throw EDatabaseError("The field '" + Columns[I].Name + "' of " + Where + " stored " + Shown(Kept) + " when " +
                           Shown(Written[I]) + " was written: its type does not hold every key exactly");
  }
}

}  // namespace quorin
