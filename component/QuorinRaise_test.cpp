// Raising the last key from a program: never lower, within the key field's range, to the
// highest value of a column of the same file or of a table file beside it, under the same
// lock as a request.
#include "quorin/Quorin.h"

#include "SqliteShell.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorin {

namespace {

// A key table in its own temporary directory. Dir has to stay declared before File, whose
// initializer uses it; members are initialized in the order of their declaration.
struct KeyFile {
  TempDir Dir;
  std::filesystem::path File = Dir.File("quorin1.db");
  KeyFile(const std::string& Columns, const std::string& Row) { MakeKeyTable(File, "quorin1", Columns, {Row}); }
  std::string Stored() const { return Sql(File, "SELECT LastKey FROM quorin1;"); }
  // A new component at every call, without an owner, so the unique_ptr alone frees it.
  std::unique_ptr<TQuorin> Component() const {
    auto Q = std::make_unique<TQuorin>(nullptr);
    Q->SetDatabaseName(Dir.Name());
    Q->SetTableName("quorin1.db");
    return Q;
  }
};

// Binary mode keeps the content unconverted, so two results are equal only if the files are the
// same byte for byte.
std::string Bytes(const std::filesystem::path& File) {
  std::ifstream In(File, std::ios::binary);
  std::ostringstream Out;
  Out << In.rdbuf();
  return Out.str();
}

}  // namespace

// A target must be at least 1 and fit the field, whatever the last key is: 0 is refused although
// it lies below 100, and -1 is refused although it lies above -5. A valid target at or below the
// last key is no error and changes nothing. The range ends are tried on both sides, 32767 and
// 32768 for SMALLINT, 65535 and 65536 for WORD.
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
      // Raised() must be true exactly when the stored value changed, which the two texts of the
      // case tell.
      EXPECT_EQ(Done.Raised(), std::string(C.Stored) != C.Start);
    }
    EXPECT_EQ(Table.Stored(), C.Stored);
    EXPECT_FALSE(Q->Active()) << "the table was left open";
  }
}

// The table's name has a space in it, so it works only if it is quoted as an identifier.
TEST(TQuorinRaise, ToTheHighestOfAColumnOfTheSameFile) {
  KeyFile Table("LastKey INTEGER", "10");
  Sql(Table.File, "CREATE TABLE \"Order Lines\" (id INTEGER PRIMARY KEY, note TEXT, price REAL);"
                  "INSERT INTO \"Order Lines\" VALUES (7, 'a', 1.5), (42, 'b', 2.5);");
  const auto Q = Table.Component();
  const TQuorinRaise Done = Q->RaiseKeyToMaxOf("Order Lines", "id");
  EXPECT_EQ(Done.Before, 10);
  EXPECT_EQ(Done.Target, 42);
  EXPECT_EQ(Done.After, 42);
  // This request moves the last key from 42 to 43, the value that every refusal below must leave
  // in place.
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
      // Only a part of the message is compared, as the full text also names the file.
      EXPECT_NE(E.Message().find(R.Message), std::string::npos) << E.Message();
    }
    EXPECT_EQ(Table.Stored(), "43");
  }
}

// The two cases differ in Target: a column without values gives none, while the 3 from old is
// reported and then not used because the last key is already 10.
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

// The application's data sits beside the key table, a table per file, with ids taken from it.
TEST(TQuorinRaise, AKeyTableRestoredBesideItsDataGoesAboveEveryIdOfIt) {
  KeyFile Table("LastKey INTEGER", "0");
  const std::filesystem::path Orders = Table.Dir.File("orders.db");
  // The data file is in WAL mode, so its recent changes may sit in a separate log that a reader
  // has to take into account.
  Sql(Orders, "PRAGMA journal_mode=WAL; CREATE TABLE orders (id INTEGER PRIMARY KEY, item TEXT);");
  const auto Q = Table.Component();
  const auto TakeAndInsert = [&](int Count) {
    // Every id is a key from the component, so the ids run 1 to 3 before the backup and 4 to 7
    // after it.
    for (int I = 0; I < Count; ++I) Sql(Orders, "INSERT INTO orders VALUES (" + std::to_string(Q->GetNewKey()) + ", 'x');");
  };
  TakeAndInsert(3);
  const std::filesystem::path Backup = Table.Dir.File("quorin1.backup");
  std::filesystem::copy_file(Table.File, Backup);
  TakeAndInsert(4);
  // Puts the last key back to 3 while orders already holds ids up to 7. Without a raise the next
  // key would be 4, which is in use.
  std::filesystem::copy_file(Backup, Table.File, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(Table.Stored(), "3");

  // Taken after the last insert and before the raise, so that a difference further down can only
  // come from the raise or what follows it.
  const std::string Before = Bytes(Orders);
  const TQuorinRaise Done = Q->RaiseKeyToMaxOf("orders", "id");
  EXPECT_EQ(Done.Before, 3);
  EXPECT_EQ(Done.After, 7);
  EXPECT_EQ(Q->GetNewKey(), 8);
  EXPECT_EQ(Sql(Orders, "SELECT max(id) < 8, count(*) FROM orders;"), "1|7");
  EXPECT_EQ(Bytes(Orders), Before) << "the data's file was written";
  // The file named with its extension is the same table.
  EXPECT_FALSE(Q->RaiseKeyToMaxOf("orders.db", "id").Raised());
  EXPECT_FALSE(Q->Active()) << "the table was left open";
}

TEST(TQuorinRaise, FindsTheTableInTheKeyFileFirstThenInTheFileItNames) {
  KeyFile Table("LastKey INTEGER", "10");
  Sql(Table.File, "CREATE TABLE lines (id INTEGER); INSERT INTO lines VALUES (50);");
  // The same table name with a far higher value: a result of 1000 instead of 50 would show that
  // this file was read before the key file.
  Sql(Table.Dir.File("lines.db"), "CREATE TABLE lines (id INTEGER); INSERT INTO lines VALUES (1000);");
  // A file's only table, whatever its name, as for a key table.
  Sql(Table.Dir.File("legacy.db"), "CREATE TABLE t (id INTEGER); INSERT INTO t VALUES (60);");
  // Two tables, neither named after the file, so there is no single one to choose.
  Sql(Table.Dir.File("mixed.db"), "CREATE TABLE a (id INTEGER); CREATE TABLE b (id INTEGER);");
  Sql(Table.Dir.File("notes.db"), "CREATE TABLE notes (id INTEGER, body TEXT); INSERT INTO notes VALUES (70, 'x');");
  const auto Q = Table.Component();
  // The order of these calls matters. The last key only goes up, 10 to 50 to 60 to 70, so with a
  // smaller value later on After would show the earlier result and prove nothing.
  EXPECT_EQ(Q->RaiseKeyToMaxOf("lines", "id").After, 50);
  // The column is declared as id, so this also checks that the case of its name doesn't matter.
  EXPECT_EQ(Q->RaiseKeyToMaxOf("legacy", "ID").After, 60);
  EXPECT_EQ(Q->RaiseKeyToMaxOf("notes", "id").After, 70);
  EXPECT_EQ(Q->RaiseKeyToMaxOf("quorin1.db", "LastKey").Target, 70) << "the key table's own file, named";

  const std::string Dir = Table.Dir.Name();
  struct Refusal {
    std::string Table, Column, Message;
  } Refusals[] = {
      {"orders", "id",
       "There is no table 'orders' in " + Table.File.string() + ", and no file " + Dir + "/orders.db"},
      {"mixed", "id", "The file " + Dir + "/mixed.db holds several tables and none is named mixed"},
      {"notes", "number", "The table 'notes' has no column 'number' in " + Dir + "/notes.db"},
      {"notes", "body", "The highest value of notes.body is not an integer but text in " + Dir + "/notes.db"},
  };
  for (const Refusal& R : Refusals) {
    SCOPED_TRACE(R.Table + "." + R.Column);
    try {
      Q->RaiseKeyToMaxOf(R.Table, R.Column);
      ADD_FAILURE() << "not refused";
    } catch (const EDatabaseError& E) {
      // The whole message is compared here, since it must say which file was searched: the key
      // file, the file beside it, or both.
      EXPECT_EQ(E.Message(), R.Message);
    }
    EXPECT_EQ(Table.Stored(), "70");
  }
  // SQLite creates a missing database file when it opens one in its default mode, so the search
  // for orders must not do that.
  EXPECT_FALSE(std::filesystem::exists(Table.Dir.File("orders.db"))) << "a missing file was created";
}

// A file's view named after it is the relation its name asks for, as a table of that name is.
TEST(TQuorinRaise, AViewNamedAfterItsFileIsTheOneRead) {
  KeyFile Table("LastKey INTEGER", "10");
  // The view gives 20 + 100 = 120 and the table below it 20, so the result tells which of them was
  // read.
  Sql(Table.Dir.File("live.db"), "CREATE TABLE current (id INTEGER); INSERT INTO current VALUES (20);"
                                 "CREATE VIEW live AS SELECT id + 100 AS id FROM current;");
  // The view's name differs from the file's in case only. With two tables in the file, the rule
  // for a file's only table can't apply, and 300 is reached only through the view's second half.
  Sql(Table.Dir.File("orders.db"), "CREATE TABLE recent (id INTEGER); INSERT INTO recent VALUES (30);"
                                   "CREATE TABLE archived (id INTEGER); INSERT INTO archived VALUES (300);"
                                   "CREATE VIEW Orders AS SELECT id FROM recent UNION ALL SELECT id FROM archived;");
  const auto Q = Table.Component();
  EXPECT_EQ(Q->RaiseKeyToMaxOf("live", "id").Target, 120) << "the only table read instead of the view";
  EXPECT_EQ(Q->RaiseKeyToMaxOf("orders", "id").Target, 300);
  EXPECT_EQ(Table.Stored(), "300");
}

TEST(TQuorinRaise, WaitsForAHeldTableLikeARequest) {
  KeyFile Table("LastKey INTEGER", "10");
  const auto Q = Table.Component();
  // Without timed attempts the raise fails right after its immediate attempt, which keeps the test
  // short.
  Q->SetMaxRetries(0);
  {
    // The block ends the hold, so that the value can be read and the second raise finds the table
    // free.
    ShellHolder Shell(Table.File);
    EXPECT_THROW(Q->RaiseKeyTo(500), EQuorinMaxRetries);
  }
  EXPECT_EQ(Table.Stored(), "10");
  EXPECT_EQ(Q->RaiseKeyTo(500).After, 500);
}

}  // namespace quorin
