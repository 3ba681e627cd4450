// Raising the last key from a program: never lower, within the key field's range, to the
// highest value of a column of the same file, under the same lock as a request.
#include "quorin/Quorin.h"

#include "SqliteShell.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace quorin {

namespace {

struct KeyFile {
  TempDir Dir;
  std::filesystem::path File = Dir.File("quorin1.db");
  KeyFile(const std::string& Columns, const std::string& Row) { MakeKeyTable(File, "quorin1", Columns, {Row}); }
  std::string Stored() const { return Sql(File, "SELECT LastKey FROM quorin1;"); }
  std::unique_ptr<TQuorin> Component() const {
    auto Q = std::make_unique<TQuorin>(nullptr);
    Q->SetDatabaseName(Dir.Name());
    Q->SetTableName("quorin1.db");
    return Q;
  }
};

}  // namespace

TEST(TQuorinRaise, RaisesOnlyAValueAboveTheLastKeyAndWithinTheField) {
  struct Case {
    const char* Label;
    const char* Column;
    const char* Start;
    int32_t To;
    const char* Stored;  // afterwards
    bool Refused;        // EQuorinKeyRange
  } Cases[] = {
      {"below", "LastKey INTEGER", "100", 50, "100", false},
      {"equal", "LastKey INTEGER", "100", 100, "100", false},
      {"one above", "LastKey INTEGER", "100", 101, "101", false},
      {"the largest key", "LastKey INTEGER", "100", 2147483647, "2147483647", false},
      {"zero", "LastKey INTEGER", "100", 0, "100", true},
      {"negative", "LastKey INTEGER", "-5", -1, "-5", true},
      {"a negative last key raised", "LastKey INTEGER", "-5", 1, "1", false},
      {"smallint at its end", "LastKey SMALLINT", "7", 32767, "32767", false},
      {"smallint past its end", "LastKey SMALLINT", "7", 32768, "7", true},
      {"word at its end", "LastKey WORD", "7", 65535, "65535", false},
      {"word past its end", "LastKey WORD", "7", 65536, "7", true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    KeyFile Table(C.Column, C.Start);
    const auto Q = Table.Component();
    if (C.Refused) {
      EXPECT_THROW(Q->RaiseKeyTo(C.To), EQuorinKeyRange);
    } else {
      const TQuorinRaise Done = Q->RaiseKeyTo(C.To);
      EXPECT_EQ(Done.Before, std::stoi(C.Start));
      EXPECT_EQ(Done.After, std::stoi(C.Stored));
      EXPECT_EQ(Done.Raised(), std::string(C.Stored) != C.Start);
    }
    EXPECT_EQ(Table.Stored(), C.Stored);
    EXPECT_FALSE(Q->Active()) << "the table was left open";
  }
}

TEST(TQuorinRaise, ToTheHighestOfAColumnOfTheSameFile) {
  KeyFile Table("LastKey INTEGER", "10");
  Sql(Table.File, "CREATE TABLE \"Order Lines\" (id INTEGER PRIMARY KEY, note TEXT, price REAL);"
                  "INSERT INTO \"Order Lines\" VALUES (7, 'a', 1.5), (42, 'b', 2.5);");
  const auto Q = Table.Component();
  const TQuorinRaise Done = Q->RaiseKeyToMaxOf("Order Lines", "id");
  EXPECT_EQ(Done.Before, 10);
  EXPECT_EQ(Done.Target, 42);
  EXPECT_EQ(Done.After, 42);
  EXPECT_EQ(Q->GetNewKey(), 43);

  struct Refusal {
    const char* Table;
    const char* Column;
    const char* Message;
  } Refusals[] = {
      {"Orders", "id", "There is no table 'Orders'"},
      {"Order Lines", "number", "The table 'Order Lines' has no column 'number'"},
      {"Order Lines", "note", "The highest value of Order Lines.note is not an integer but text"},
      {"Order Lines", "price", "is not an integer but real"},
      // A name is a name, never SQL: this one names no table.
      {"quorin1\"; DROP TABLE quorin1; --", "LastKey", "There is no table"},
  };
  for (const Refusal& R : Refusals) {
    SCOPED_TRACE(R.Table);
    try {
      Q->RaiseKeyToMaxOf(R.Table, R.Column);
      ADD_FAILURE() << "not refused";
    } catch (const EDatabaseError& E) {
      EXPECT_NE(E.Message().find(R.Message), std::string::npos) << E.Message();
    }
    EXPECT_EQ(Table.Stored(), "43");
  }
}

TEST(TQuorinRaise, AColumnWithoutValuesOrBelowTheLastKeyChangesNothing) {
  KeyFile Table("LastKey INTEGER", "10");
  Sql(Table.File, "CREATE TABLE orders (id INTEGER); CREATE TABLE old (id INTEGER); INSERT INTO old VALUES (3);");
  const auto Q = Table.Component();
  const TQuorinRaise Empty = Q->RaiseKeyToMaxOf("orders", "id");
  EXPECT_FALSE(Empty.Target);
  EXPECT_FALSE(Empty.Raised());
  const TQuorinRaise Lower = Q->RaiseKeyToMaxOf("old", "id");
  EXPECT_EQ(Lower.Target, 3);
  EXPECT_FALSE(Lower.Raised());
  EXPECT_EQ(Table.Stored(), "10");
}

TEST(TQuorinRaise, WaitsForAHeldTableLikeARequest) {
  KeyFile Table("LastKey INTEGER", "10");
  const auto Q = Table.Component();
  Q->SetMaxRetries(0);
  {
    ShellHolder Shell(Table.File);
    EXPECT_THROW(Q->RaiseKeyTo(500), EQuorinMaxRetries);
  }
  EXPECT_EQ(Table.Stored(), "10");
  EXPECT_EQ(Q->RaiseKeyTo(500).After, 500);
}

}  // namespace quorin
