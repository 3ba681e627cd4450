// The engine's error: the message composed from its stack, and the busy-table report.
#include "quorin/DB.h"

#include <gtest/gtest.h>

namespace quorin {

// Texts lose their final period and are joined by ". ". An empty text is left out, and so is one
// equal to the text just before it: "Lost." and "Lost" give one, while the "Lost" after "Found."
// appears again. When no text remains, the first entry's code stands in as at least four hex
// digits, so 0x2a04 followed by 7 gives $2A04.
TEST(EDBEngineError, ComposesTheStackOfTexts) {
  const struct {
    const char* Label;
    std::vector<TDBError> Errors;
    const char* Message;
  } Cases[] = {
      {"one text, final period dropped", {{1, "Table is busy."}}, "Table is busy"},
      {"stacked texts", {{1, "Table is busy."}, {2, "File: /x/k.db"}}, "Table is busy. File: /x/k.db"},
      {"blanks and controls folded", {{1, "a  \t\r\nb\x01 c."}}, "a b c"},
      {"repeat of the one before skipped", {{1, "Lost."}, {2, "Lost"}, {3, "Found."}, {4, "Lost"}},
       "Lost. Found. Lost"},
      {"empty texts skipped", {{1, ""}, {2, "Second."}, {3, ""}, {4, "Third"}}, "Second. Third"},
      {"no text at all", {{0x2a04, ""}, {7, ""}}, "BDE error $2A04"},
      {"no entry at all", {}, "BDE error $0000"},
  };
  for (const auto& C : Cases) {
    const EDBEngineError Error(C.Errors);
    EXPECT_EQ(Error.Message(), C.Message) << C.Label;
    // Entries left out of the message are still kept in Errors(), so a caller can inspect the
    // whole stack.
    EXPECT_EQ(Error.Errors().size(), C.Errors.size()) << C.Label;
  }
}

// The busy words count only as the text of the first entry. In a later entry, or inside a file's
// name, they belong to a different failure.
TEST(EDBEngineError, TheBusyReportIsToldByItsFirstEntryAlone) {
  const struct {
    const char* Label;
    EDBEngineError Error;
    bool Busy;
  } Cases[] = {
      {"an engine's report", TableBusyError(5, "File: /x/k.db"), true},
      {"the report without a context", EDBEngineError({{5, "Table is busy."}}), true},
      {"the text after another entry", EDBEngineError({{1, "Table does not exist."}, {5, "Table is busy."}}), false},
      {"the text in a file's name", EDBEngineError({{1, "Table does not exist."}, {1, "File: /x/Table is busy.db"}}),
       false},
      {"another engine error", EDBEngineError({{13, "database or disk is full"}}), false},
      {"no entry", EDBEngineError({}), false},
  };
  for (const auto& C : Cases) EXPECT_EQ(IsTableBusy(C.Error), C.Busy) << C.Label;
  EXPECT_EQ(TableBusyError(5, "File: /x/k.db").Message(), "Table is busy. File: /x/k.db");
}

}  // namespace quorin
