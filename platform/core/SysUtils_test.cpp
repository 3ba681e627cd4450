#include "SysUtils.h"

#include "quorin/Exceptions.h"
#include "Random.h"

#include <gtest/gtest.h>

namespace quorin {

TEST(StrToInt, TakesTheAcceptedForms) {
  const struct {
    const char* Text;
    int32_t Value;
  } Cases[] = {
      {"0", 0},
      {"12", 12},
      {" 12", 12},
      {"\t 12", 12},
      {"+7", 7},
      {"-7", -7},
      {"$10", 16},
      {"$ff", 255},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"0000000000012", 12},
  };
  for (const auto& C : Cases) EXPECT_EQ(StrToInt(C.Text), C.Value) << "text '" << C.Text << "'";
}

TEST(StrToInt, RefusesEverythingElseQuotingTheText) {
  const char* Refused[] = {"12 ", "", " ", "-", "+", "$", "2147483648", "-2147483649",
                           "$100000000", "1e3", "12a", "0x10", "1 2", "--1", "abc"};
  for (const char* Text : Refused) {
    try {
      StrToInt(Text);
      ADD_FAILURE() << "accepted '" << Text << "'";
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), std::string("'") + Text + "' is not a valid integer value");
    }
  }
}

TEST(IntToStr, IsPlainSignedDecimal) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-42), "-42");
  EXPECT_EQ(IntToStr(INT32_MIN), "-2147483648");
  EXPECT_EQ(IntToStr(1234567), "1234567");
}

TEST(CutToChars, CountsCharactersNotBytes) {
  EXPECT_EQ(CutToChars("abcdef", 3), "abc");
  EXPECT_EQ(CutToChars("ab", 3), "ab");
  EXPECT_EQ(CutToChars("\xC3\xA4\xC3\xB6\xC3\xBC", 2), "\xC3\xA4\xC3\xB6");  // äöü
  EXPECT_EQ(CutToChars(std::string(100, 'x'), 79), std::string(79, 'x'));
}

TEST(SplitAt, KeepsEmptyEntriesButMakesNoneOfAnEmptyText) {
  EXPECT_EQ(SplitAt("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitAt("/etc/xdg", ':'), (std::vector<std::string>{"/etc/xdg"}));
  EXPECT_EQ(SplitAt(",", ','), (std::vector<std::string>{"", ""}));
  EXPECT_TRUE(SplitAt("", ',').empty());
}

TEST(Random, DrawsTheSameSequenceInEveryRun) {
  ASSERT_EQ(RandSeed, 0u) << "nothing may draw before this test";
  const int32_t Expected[] = {0, 15, 430, 101, 136, 335, 159, 80};
  for (int32_t Value : Expected) EXPECT_EQ(Random(500), Value);
  for (int I = 0; I < 1000; ++I) {
    const int32_t R = Random(500) + 100;
    ASSERT_GE(R, 100);
    ASSERT_LE(R, 599);
  }
}

}  // namespace quorin
