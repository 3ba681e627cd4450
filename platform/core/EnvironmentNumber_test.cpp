#include "EnvironmentNumber.h"

#include "ScopedEnvironment.h"
#include "quorin/Exceptions.h"

#include <gtest/gtest.h>

namespace quorin {

namespace {

constexpr TNumberRule Whole{0, true, 60'000, false, "a whole number of milliseconds from 0 to 60000"};
constexpr TNumberRule Seconds{0, false, 86'400, true, "a number of seconds above 0 and at most a day"};

// The value read, or the error's message.
std::string Read(const char* Text, const TNumberRule& Rule) {
  ScopedEnvironment Setting("QUORIN_TEST_NUMBER", Text ? std::optional<std::string>(Text) : std::nullopt);
  try {
    const std::optional<double> Value = EnvironmentNumber("QUORIN_TEST_NUMBER", Rule);
    return Value ? std::to_string(*Value) : "unset";
  } catch (const EConvertError& E) {
    return E.Message();
  }
}

}  // namespace

// `QUORIN_BUSY_WAIT_MS=abc` (or -1, or 1.5) used to be the default wait without a word.
TEST(EnvironmentNumber, TakesOnlyPlainDecimalsWithinTheRule) {
  const std::string Refused = "QUORIN_TEST_NUMBER must be a whole number of milliseconds from 0 to 60000, not \"";
  const struct {
    const char* Text;
    const TNumberRule& Rule;
    std::string Outcome;
  } Cases[] = {
      {nullptr, Whole, "unset"},
      {"", Whole, "unset"},
      {"0", Whole, "0.000000"},
      {"60000", Whole, "60000.000000"},
      {"0010", Whole, "10.000000"},
      {"60001", Whole, Refused + "60001\"."},
      {"abc", Whole, Refused + "abc\"."},
      {"-1", Whole, Refused + "-1\"."},
      {"+1", Whole, Refused + "+1\"."},
      {"1.5", Whole, Refused + "1.5\"."},
      {" 5", Whole, Refused + " 5\"."},
      {"5 ", Whole, Refused + "5 \"."},
      {"1e3", Whole, Refused + "1e3\"."},
      {"0x10", Whole, Refused + "0x10\"."},
      {"99999999999999999999999", Whole, Refused + "99999999999999999999999\"."},
      {"0.5", Seconds, "0.500000"},
      {"86400", Seconds, "86400.000000"},
      {"0", Seconds, "QUORIN_TEST_NUMBER must be a number of seconds above 0 and at most a day, not \"0\"."},
      {"86400.5", Seconds, "QUORIN_TEST_NUMBER must be a number of seconds above 0 and at most a day, not \"86400.5\"."},
      {"1.", Seconds, "QUORIN_TEST_NUMBER must be a number of seconds above 0 and at most a day, not \"1.\"."},
      {".5", Seconds, "QUORIN_TEST_NUMBER must be a number of seconds above 0 and at most a day, not \".5\"."},
      {"inf", Seconds, "QUORIN_TEST_NUMBER must be a number of seconds above 0 and at most a day, not \"inf\"."},
      {"nan", Seconds, "QUORIN_TEST_NUMBER must be a number of seconds above 0 and at most a day, not \"nan\"."},
  };
  for (const auto& C : Cases) EXPECT_EQ(Read(C.Text, C.Rule), C.Outcome) << (C.Text ? C.Text : "(unset)");
}

}  // namespace quorin
