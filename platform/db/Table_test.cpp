/*
 * Drives TTable against real SQLite files and compares what its fields say with what the shell
 * helper reads from the same file. The first tests cover names, states, reading and posting; the
 * TTableLock tests cover who may hold a file and when a change becomes visible to others.
 * Exclusive tables hold their change back until Close, shared ones commit at Post, and many
 * expectations follow from that difference. Failures are provoked with a fault-injecting engine, a
 * killed child process, a read-only directory and a second SQLite connection. Each test works in
 * its own temporary directory.
 */
#include "quorin/Table.h"

#include "FaultyEngine.h"
#include "ScopedEnvironment.h"
#include "SqliteShell.h"
#include "TableBusy.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorin {

namespace {

// Returns the table still closed, since the names and the share mode can only be set before Open.
// Used as a temporary, as in MakeTable(...)->Open(), the table is closed again by its destructor
// at the end of the statement.
std::unique_ptr<TTable> MakeTable(const TempDir& Dir, const std::string& TableName, bool Exclusive) {
  auto Table = std::make_unique<TTable>(nullptr);
  Table->SetDatabaseName(Dir.Name());
  Table->SetTableName(TableName);
  Table->SetExclusive(Exclusive);
  return Table;
}

// A key table quorin1 in quorin1.db whose LastKey holds Value.
std::filesystem::path KeyTable(const TempDir& Dir, int Value) {
  const std::filesystem::path File = Dir.File("quorin1.db");
  MakeKeyTable(File, "quorin1", "LastKey INTEGER", {std::to_string(Value)});
  return File;
}

// The shell is another client of the file, so this shows what has been committed and not what an
// open table has merely posted.
std::string LastKey(const std::filesystem::path& File) { return Sql(File, "SELECT LastKey FROM quorin1;"); }

// The message of the EDatabaseError (or descendant) that Action raised, or "no error".
std::string ErrorOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EDatabaseError& E) {
    return E.Message();
  } catch (const Exception& E) {
    // The prefix makes an error of the wrong kind fail the comparison with the expected message
    // while still showing what was raised.
    return "not an EDatabaseError: " + E.Message();
  }
  return "no error";
}

// A file that cannot be opened gives an empty string, the same as an empty file, so callers that
// care check existence separately.
std::string Bytes(const std::filesystem::path& File) {
  std::ifstream In(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

std::vector<std::string> Entries(const std::filesystem::path& Dir) {
  std::vector<std::string> Names;
  for (const auto& Entry : std::filesystem::directory_iterator(Dir)) Names.push_back(Entry.path().filename());
  // Directory iteration has no defined order; sorting lets two listings be compared directly.
  std::sort(Names.begin(), Names.end());
  return Names;
}

}  // namespace

TEST(TTable, StartsClosedSharedAndUnnamed) {
  TTable Table(nullptr);
  EXPECT_FALSE(Table.Active());
  EXPECT_FALSE(Table.Exclusive());
  EXPECT_EQ(Table.DatabaseName(), "");
  EXPECT_EQ(Table.TableName(), "");
  EXPECT_EQ(Table.FieldCount(), 0);
}

TEST(TTable, NamesAreCutTo79Characters) {
  TTable Table(nullptr);
  const std::string Long(100, 'a');
  // The slash counts as a character: 101 characters go in, and the slash with 78 letters stays.
  Table.SetDatabaseName("/" + Long);
  Table.SetTableName(Long);
  EXPECT_EQ(Table.DatabaseName(), "/" + std::string(78, 'a'));
  EXPECT_EQ(Table.TableName(), std::string(79, 'a'));
  Table.SetTableName(std::string(78, 'a') + "\xc3\xa9z");  // never cut inside a character
  EXPECT_EQ(Table.TableName(), std::string(78, 'a') + "\xc3\xa9");
}

namespace {

// Text followed by as many Filler characters as make it Chars UTF-8 characters long.
std::string PadTo(std::string Text, const std::string& Filler, size_t Chars) {
  // Counts characters by skipping UTF-8 continuation bytes, whose top two bits are 10. For é, the
  // bytes C3 A9, C3 & C0 is C0 and counts, while A9 & C0 is 80 and does not, which makes one
  // character. Filler must hold at least one whole character, or the loop below would never end.
  const auto Count = [](const std::string& S) {
    return std::count_if(S.begin(), S.end(), [](char C) { return (static_cast<unsigned char>(C) & 0xC0) != 0x80; });
  };
  while (static_cast<size_t>(Count(Text)) < Chars) Text += Filler;
  return Text;
}

// Makes a key table holding 1 at File, opens it exclusively through the names given and
// returns the error or, once the key was read, "no error". A refused open must leave the
// file and its directory exactly as they were.
std::string OpenThrough(const std::filesystem::path& File, const std::string& DatabaseName,
                        const std::string& TableName) {
  std::filesystem::create_directories(File.parent_path());
  MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"1"});
  // Both snapshots are taken after the key table is made and before the open, so a difference
  // later can only come from the open.
  const std::string Before = Bytes(File);
  const std::vector<std::string> Around = Entries(File.parent_path());
  TTable Table(nullptr);
  Table.SetDatabaseName(DatabaseName);
  Table.SetTableName(TableName);
  Table.SetExclusive(true);
  const std::string Error = ErrorOf([&] {
    Table.Open();
    EXPECT_EQ(Table.Fields(0)->AsInteger(), 1);
  });
  // Only a refused open is compared: a successful one may rewrite the file, since opening switches
  // it to the write-ahead log.
  if (Error != "no error") {
    EXPECT_FALSE(Table.Active());
    EXPECT_EQ(Bytes(File), Before) << "the file that the cut names designate changed";
    EXPECT_EQ(Entries(File.parent_path()), Around);
  }
  return Error;
}

}  // namespace

// `quorin next --database <78-character dir>/tenant1` took its keys from the parent's key
// table: the name was cut to "<78-character dir>/". Names up to 79 characters (not bytes)
// open as before; a longer one is refused before the cut name reaches any table.
TEST(TTable, ANameLongerThanItKeepsIsRefusedAtOpenAndTouchesNothing) {
  TempDir Dir;
  const std::string Base = Dir.Name() + "/";
  // PadTo never shortens its text, so the directory must leave room for the names below to come
  // out at exactly 78 or 79 characters.
  ASSERT_LT(Base.size(), 60u);
  // Both aliases are defined in the file written below. OtherAlias79 with one more b is not, but
  // cut to 79 characters it would equal a defined alias and open that alias's table.
  const std::string Alias79 = PadTo("", "a", 79), OtherAlias79 = PadTo("", "b", 79);
  const std::string AliasDir = Base + "aliased", OtherAliasDir = Base + "other";
  const auto Aliases = Dir.File("aliases.conf");
  // The stream is a temporary: it is flushed and closed at the end of this statement, before an
  // open reads the aliases.
  std::ofstream(Aliases) << Alias79 << " = dir:" << AliasDir << "\n" << OtherAlias79 << " = dir:" << OtherAliasDir << "\n";
  ScopedEnvironment UseAliases("QUORIN_ALIASES", Aliases.string());
  const auto TooLong = [](const std::string& What, const std::string& Kept) {
    return "The " + What + " name '" + Kept + "\u2026' is too long: at most 79 characters are kept";
  };
  // With 78 characters here, the slash before tenant1 is the 79th, so the cut would fall right
  // after it and leave the parent directory. The ü variant has the same number of characters but
  // more bytes, which tells a limit in characters from one in bytes.
  const std::string Parent = PadTo(Base, "p", 78), ParentU = PadTo(Base, "\xc3\xbc", 78);  // ü
  const std::string Table79 = PadTo("keys.", "j", 79), Table79U = PadTo("keys.", "\xc3\xb6", 79);  // ö
  const struct {
    const char* Label;
    std::filesystem::path File;  // the key table that the kept names designate
    std::string DatabaseName, TableName, Error;
  } Cases[] = {
      {"database name of 79 characters", PadTo(Base, "a", 79) + "/quorin1.db", PadTo(Base, "a", 79), "quorin1.db",
       "no error"},
      {"database name of 79 characters, most of two bytes", PadTo(Base, "\xc3\xa9", 79) + "/quorin1.db",
       PadTo(Base, "\xc3\xa9", 79), "quorin1.db", "no error"},
      {"database name cut to its parent", Parent + "/quorin1.db", Parent + "/tenant1", "quorin1.db",
       TooLong("database", Parent + "/")},
      {"database name of two-byte characters cut to its parent", ParentU + "/quorin1.db", ParentU + "/tenant1",
       "quorin1.db", TooLong("database", ParentU + "/")},
      {"alias of 79 characters", AliasDir + "/quorin1.db", Alias79, "quorin1.db", "no error"},
      {"alias of 80 characters cut to another alias", OtherAliasDir + "/quorin1.db", OtherAlias79 + "b",
       "quorin1.db", TooLong("database", OtherAlias79)},
      {"table name of 79 characters", Base + PadTo("keys.", "k", 79), Base, PadTo("keys.", "k", 79), "no error"},
      {"table name of 79 characters, most of two bytes", Base + PadTo("keys.", "\xc3\xa9", 79), Base,
       PadTo("keys.", "\xc3\xa9", 79), "no error"},
      {"table name of 80 characters cut to another table", Base + Table79, Base, Table79 + "j",
       TooLong("table", Table79)},
      {"table name of 80 two-byte characters cut to another table", Base + Table79U, Base, Table79U + "\xc3\xb6",
       TooLong("table", Table79U)},
  };
  // The label is printed with a failure, as the long padded names would be hard to tell apart.
  for (const auto& C : Cases) EXPECT_EQ(OpenThrough(C.File, C.DatabaseName, C.TableName), C.Error) << C.Label;
}

TEST(TTable, RefusesOperationsInTheWrongState) {
  TempDir Dir;
  KeyTable(Dir, 1);
  const auto Closed = MakeTable(Dir, "quorin1", false);
  // Both tables are shared and name the same file, so the open one does not get in the way of the
  // closed one.
  const auto Open = MakeTable(Dir, "quorin1", false);
  Open->Open();
  const auto Unnamed = std::make_unique<TTable>(nullptr);
  const struct {
    const char* Label;
    std::function<void()> Action;
    const char* Message;
  } Cases[] = {
      {"DatabaseName while open", [&] { Open->SetDatabaseName("/x"); },
       "Cannot perform this operation on an open database"},
      {"TableName while open", [&] { Open->SetTableName("x"); },
       "Cannot perform this operation on an open dataset"},
      {"Exclusive while open", [&] { Open->SetExclusive(true); },
       "Cannot perform this operation on an open dataset"},
      {"Open without TableName", [&] { Unnamed->Open(); }, "Missing TableName property"},
      {"First when closed", [&] { Closed->First(); }, "Cannot perform this operation on a closed dataset"},
      {"Edit when closed", [&] { Closed->Edit(); }, "Cannot perform this operation on a closed dataset"},
      {"SetAsInteger in browse state", [&] { Open->Fields(0)->SetAsInteger(5); },
       "Dataset not in edit or insert mode"},
      {"Post in browse state", [&] { Open->Post(); }, "Dataset not in edit or insert mode"},
  };
  for (const auto& C : Cases) EXPECT_EQ(ErrorOf(C.Action), C.Message) << C.Label;
  EXPECT_FALSE(Unnamed->Active());
  EXPECT_EQ(Open->TableName(), "quorin1");
  // None of the refused calls may have reached the file, SetAsInteger(5) in particular.
  EXPECT_EQ(LastKey(Dir.File("quorin1.db")), "1");

  // The table has one column, so 0 is the only valid index and these are its nearest neighbours on
  // either side.
  for (const int Index : {-1, 1}) {
    try {
      Open->Fields(Index);
      ADD_FAILURE() << "Fields(" << Index << ") was given";
    } catch (const EListError& E) {
      EXPECT_EQ(E.Message(), "List index out of bounds");
    }
  }
  // A closed table has no fields, so even index 0 is out of bounds.
  EXPECT_THROW(Closed->Fields(0), EListError);
}

TEST(TTable, OpensFieldsInColumnOrderOnTheLowestRowid) {
  TempDir Dir;
  const auto File = Dir.File("k.db");
  // The rows go in with rowids 9, 4 and 6, so the lowest rowid belongs neither to the first nor to
  // the last row inserted. The columns are out of alphabetical order for the same reason: the
  // expected field order can come only from the table's definition.
  Sql(File, "CREATE TABLE k (b TEXT, a INTEGER, c REAL);"
            "INSERT INTO k (rowid, b, a, c) VALUES (9, 'x', 90, 0), (4, 'y', 40, 0), (6, 'z', 60, 0);");
  const auto Table = MakeTable(Dir, "k", false);
  Table->Open();
  ASSERT_EQ(Table->FieldCount(), 3);
  EXPECT_EQ(Table->Fields(0)->FieldName(), "b");
  EXPECT_EQ(Table->Fields(1)->FieldName(), "a");
  EXPECT_EQ(Table->Fields(2)->FieldName(), "c");
  EXPECT_EQ(Table->Fields(1)->AsInteger(), 40);

  // Removes the row that the table stands on. The field keeps 40 from the earlier read until First
  // reads again and finds rowid 6 with 60.
  Sql(File, "DELETE FROM k WHERE rowid = 4;");
  EXPECT_EQ(Table->Fields(1)->AsInteger(), 40) << "the record is read at Open and First";
  Table->First();
  EXPECT_EQ(Table->Fields(1)->AsInteger(), 60);
  EXPECT_EQ(Table->State(), TDataSetState::dsBrowse);
}

TEST(TTable, PostWritesOnlyTheChangedFieldOfTheFirstRecord) {
  TempDir Dir;
  const auto File = Dir.File("k.db");
  Sql(File, "CREATE TABLE k (a INTEGER, b INTEGER); INSERT INTO k VALUES (1, 10), (2, 20);");
  const auto Table = MakeTable(Dir, "k", false);
  Table->Open();
  Table->Edit();
  EXPECT_EQ(Table->State(), TDataSetState::dsEdit);
  Table->Fields(0)->SetAsInteger(5);
  Sql(File, "UPDATE k SET b = 11 WHERE a = 1;");  // another user's change to the other field
  Table->Post();
  EXPECT_EQ(Table->State(), TDataSetState::dsBrowse);
  // b is 11 because Post wrote only a: writing the whole record as it was read would have put 10
  // back over the other user's change. The second row shows that the update was limited to the
  // current record.
  EXPECT_EQ(Sql(File, "SELECT a, b FROM k ORDER BY rowid;"), "5|11\n2|20");
}

TEST(TTable, CloseDropsAChangeNotPosted) {
  TempDir Dir;
  const auto File = KeyTable(Dir, 7);
  const auto Table = MakeTable(Dir, "quorin1", true);
  Table->Open();
  Table->Edit();
  Table->Fields(0)->SetAsInteger(8);
  // The new value is visible through the field at once, though so far it exists only in memory.
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 8);
  Table->Close();
  EXPECT_FALSE(Table->Active());
  EXPECT_EQ(LastKey(File), "7");
  Table->Close();  // a second close does nothing
}

TEST(TTable, EditOnAnEmptyTableInsertsARecord) {
  TempDir Dir;
  const auto File = Dir.File("quorin1.db");
  // The default shows whether the insert leaves out columns that were not set: SQLite applies a
  // default only to an omitted column, while an explicit NULL would be stored as NULL.
  MakeKeyTable(File, "quorin1", "LastKey INTEGER, Note TEXT DEFAULT 'new'", {});
  const auto Table = MakeTable(Dir, "quorin1", true);
  Table->Open();
  // With no record to read, the field gives 0 instead of raising an error.
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 0);
  Table->Edit();
  EXPECT_EQ(Table->State(), TDataSetState::dsInsert);
  Table->Fields(0)->SetAsInteger(1);
  Table->Post();
  Table->Edit();  // the inserted record is now the current one
  EXPECT_EQ(Table->State(), TDataSetState::dsEdit);
  Table->Fields(0)->SetAsInteger(2);
  Table->Post();
  Table->Close();
  // A single row means that the second Post updated the inserted record and did not add another.
  EXPECT_EQ(Sql(File, "SELECT LastKey, Note FROM quorin1;"), "2|new");
}

TEST(TTable, QuotesNamesTakenFromTheFile) {
  TempDir Dir;
  const auto File = Dir.File("odd.db");
  // A column called rowid hides SQLite's own row id under that name, so an update that looked for
  // its record by rowid would compare with the text 'shadow'. The table's name holds a quote and a
  // statement, which must stay part of the name. It differs from the file's name, which is
  // accepted because it is the only table.
  Sql(File, "CREATE TABLE \"we\"\"ird; DROP TABLE x\" (\"last \"\"key\"\"\" INTEGER, rowid TEXT);"
            "INSERT INTO \"we\"\"ird; DROP TABLE x\" VALUES (3, 'shadow');");
  const auto Table = MakeTable(Dir, "odd", true);
  Table->Open();
  EXPECT_EQ(Table->Fields(0)->FieldName(), "last \"key\"");
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 3);
  Table->Edit();
  Table->Fields(0)->SetAsInteger(4);
  Table->Post();
  Table->Close();
  EXPECT_EQ(Sql(File, "SELECT * FROM \"we\"\"ird; DROP TABLE x\";"), "4|shadow");
}

TEST(TTable, EmptyDatabaseNameIsTheCurrentDirectory) {
  TempDir Dir;
  const auto File = KeyTable(Dir, 3);
  const std::filesystem::path Before = std::filesystem::current_path();
  // The current directory belongs to the whole process. ErrorOf turns a database error into a
  // string, so the line that restores the directory still runs, and the checks come after it.
  std::filesystem::current_path(Dir.Path());
  TTable Table(nullptr);
  Table.SetTableName("quorin1");
  const std::string Error = ErrorOf([&] { Table.Open(); });
  std::filesystem::current_path(Before);
  EXPECT_EQ(Error, "no error");
  // The location was settled at Open, so it still gives the full path after the current directory
  // has changed back.
  EXPECT_EQ(Table.Location(), File.string());
  EXPECT_EQ(Table.Fields(0)->AsInteger(), 3);
}

TEST(TTable, RefusesBadFilesClearlyAndChangesNothing) {
  const struct {
    const char* Label;
    const char* FileName;
    std::function<void(const std::filesystem::path&)> Make;
    const char* Message;  // "$F" stands for the file
  } Cases[] = {
      {"missing file", "k.db", [](const auto&) {}, "Table does not exist. File: $F"},
      {"not a database", "k.db",
       [](const auto& F) { std::ofstream(F) << "LastKey\n100\n" << std::string(600, 'x'); },
       "The file is not a SQLite database. File: $F"},
      {"empty file", "k.db", [](const auto& F) { std::ofstream{F}; }, "The file $F holds no table"},
      {"no table, only a view", "k.db", [](const auto& F) { Sql(F, "CREATE VIEW k AS SELECT 1 AS a;"); },
       "The file $F holds no table"},
      {"two tables, none named after the file", "k.db",
       [](const auto& F) { Sql(F, "CREATE TABLE a (x INTEGER); CREATE TABLE b (x INTEGER);"); },
       "The file $F holds several tables and none is named k"},
  };
  for (const auto& C : Cases) {
    TempDir Dir;
    const auto File = Dir.File(C.FileName);
    C.Make(File);
    const bool Existed = std::filesystem::exists(File);
    // Bytes could not tell a missing file from an empty one, hence the separate flag.
    const std::string Before = Existed ? Bytes(File) : "";
    // Both share modes must fail with the same message, and the second attempt meets the file as
    // the first one left it.
    for (const bool Exclusive : {false, true}) {
      const auto Table = MakeTable(Dir, "k", Exclusive);
      std::string Message = C.Message;
      Message.replace(Message.find("$F"), 2, File.string());
      EXPECT_EQ(ErrorOf([&] { Table->Open(); }), Message) << C.Label;
      EXPECT_FALSE(Table->Active()) << C.Label;
    }
    EXPECT_EQ(std::filesystem::exists(File), Existed) << C.Label;
    if (Existed) {
      EXPECT_EQ(Bytes(File), Before) << C.Label;
      // The file must be the only entry: a refused open may not leave a -wal, -shm or journal file
      // beside it.
      EXPECT_EQ(Entries(Dir.Path()), std::vector<std::string>{C.FileName}) << C.Label;
    }
  }
}

TEST(TTable, PicksTheTableNamedAfterTheFileAmongSeveral) {
  TempDir Dir;
  const auto File = Dir.File("keys.db");
  // The name matches without regard to case: keys.db leads to KEYS. The table a is created first,
  // so simply taking the first table would give the field x.
  Sql(File, "CREATE TABLE a (x INTEGER); CREATE TABLE KEYS (k INTEGER); INSERT INTO KEYS VALUES (5);");
  const auto Table = MakeTable(Dir, "keys", false);
  Table->Open();
  EXPECT_EQ(Table->Fields(0)->FieldName(), "k");
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 5);
}

TEST(TTable, SwitchesAShellMadeFileToWalOnce) {
  TempDir Dir;
  const auto File = KeyTable(Dir, 1);
  EXPECT_EQ(Sql(File, "PRAGMA journal_mode;"), "delete");
  // The journal mode is stored in the file itself, so one open and close is enough for the shell
  // to see wal afterwards.
  MakeTable(Dir, "quorin1", false)->Open();
  EXPECT_EQ(Sql(File, "PRAGMA journal_mode; PRAGMA integrity_check;"), "wal\nok");
}

TEST(TTableLock, ExclusiveOpenIsBusyWhileTheShellHoldsTheFile) {
  for (const bool WalAlready : {false, true}) {
    TempDir Dir;
    const auto File = KeyTable(Dir, 1);
    // One exclusive open and close puts the file into WAL before the holder comes, so the loop
    // covers a file that still has to be switched and one that does not.
    if (WalAlready) MakeTable(Dir, "quorin1", true)->Open();
    ShellHolder Holder(File);
    const auto Table = MakeTable(Dir, "quorin1", true);
    try {
      Table->Open();
      ADD_FAILURE() << "opened while the shell held it, WAL " << WalAlready;
    } catch (const EDBEngineError& E) {
      EXPECT_EQ(E.Message(), "Table is busy. File: " + File.string()) << "WAL " << WalAlready;
    }
    EXPECT_FALSE(Table->Active());
    Holder.Release();
    // The same object is opened again: a failed open must leave nothing behind that prevents a
    // later one.
    Table->Open();
    EXPECT_TRUE(Table->Active());
  }
}

TEST(TTableLock, ASecondTableOfThisProcessMeetsTheLockUntilClose) {
  TempDir Dir;
  const auto File = KeyTable(Dir, 10);
  const auto First = MakeTable(Dir, "quorin1", true);
  const auto Second = MakeTable(Dir, "quorin1", true);
  const auto Reader = MakeTable(Dir, "quorin1", false);
  First->Open();
  First->Edit();
  First->Fields(0)->SetAsInteger(11);
  First->Post();
  // The lock counts between two tables of one process as well, not only between processes.
  EXPECT_TRUE(RaisesTableBusy([&] { Second->Open(); }));
  Reader->Open();  // a shared open reads what was committed, without waiting
  EXPECT_EQ(Reader->Fields(0)->AsInteger(), 10);
  EXPECT_EQ(LastKey(File), "10") << "the shell sees nothing before the commit";
  First->Close();
  EXPECT_EQ(LastKey(File), "11");
  Second->Open();
  EXPECT_EQ(Second->Fields(0)->AsInteger(), 11);
  // Now the roles are reversed: the table that held the lock first is refused while the other one
  // has it.
  EXPECT_TRUE(RaisesTableBusy([&] { First->Open(); }));
  Second->Close();
  // Constructing the holder is the check itself, since it throws when it cannot take the lock.
  ShellHolder Holder(File);  // the lock is free for anyone once closed
}

TEST(TTableLock, SharedPostCommitsAtOnce) {
  TempDir Dir;
  const auto File = KeyTable(Dir, 1);
  const auto Table = MakeTable(Dir, "quorin1", false);
  Table->Open();
  Table->Edit();
  Table->Fields(0)->SetAsInteger(2);
  Table->Post();
  // Read while the table is still open, so the change was committed by Post and not by Close.
  EXPECT_EQ(LastKey(File), "2");
  ShellHolder Holder(File);  // and holds no lock while open
}

TEST(TTableLock, AFailedCommitIsRaisedByCloseAndLeavesTheTableAsItWas) {
  TempDir Dir;
  const auto File = KeyTable(Dir, 100);
  TFaultyEngine Faults(TTableLocation::TEngine::Sqlite);
  const auto Table = MakeTable(Dir, "quorin1", true);
  Table->Open();
  Table->Edit();
  Table->Fields(0)->SetAsInteger(101);
  Table->Post();
  // Set only after Post, so that the write succeeds and the commit inside Close is what fails.
  Faults.Fail(TFaultAt::Commit, DiskFull);
  EXPECT_THROW(Table->Close(), EDBEngineError);
  Faults.Heal();
  EXPECT_FALSE(Table->Active());
  EXPECT_EQ(LastKey(File), "100");
  Table->Open();  // the lock went with the failed commit
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 100);
}

TEST(TTableLock, DestroyingAnOpenTableCommitsOrRollsBackWithoutThrowing) {
  TempDir Dir;
  const auto File = KeyTable(Dir, 1);
  TFaultyEngine Faults(TTableLocation::TEngine::Sqlite);
  // The failing round must come first. It leaves 1 in the file, and the second round then raises 1
  // to 2; in the other order both expected values would be wrong.
  for (const bool CommitFails : {true, false}) {
    auto Table = MakeTable(Dir, "quorin1", true);
    Table->Open();
    Table->Edit();
    Table->Fields(0)->SetAsInteger(Table->Fields(0)->AsInteger() + 1);
    Table->Post();
    if (CommitFails) Faults.Fail(TFaultAt::Commit, DiskFull);
    // Runs the destructor, which closes the table and swallows the error of a failed commit.
    EXPECT_NO_THROW(Table.reset());
    Faults.Heal();
    EXPECT_EQ(LastKey(File), CommitFails ? "1" : "2");
  }
}

TEST(TTableLock, AKilledHolderLeavesNoLockAndTheValueFromBeforeItsOpen) {
  TempDir Dir;
  const auto File = KeyTable(Dir, 50);
  MakeTable(Dir, "quorin1", true)->Open();  // in WAL, as after any earlier request
  // The child writes one byte once it has posted, so the parent does not go on before the lock is
  // held.
  int Ready[2];
  ASSERT_EQ(pipe(Ready), 0);
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  // No exception may leave this block, or the child would carry on as a second copy of the test
  // run. _exit also skips destructors and exit handlers, so the child does not remove the
  // directory that the parent still uses.
  if (Child == 0) {
    try {
      TTable Table(nullptr);
      Table.SetDatabaseName(Dir.Name());
      Table.SetTableName("quorin1");
      Table.SetExclusive(true);
      Table.Open();
      Table.Edit();
      Table.Fields(0)->SetAsInteger(51);
      Table.Post();
      (void)!write(Ready[1], "h", 1);
      // Keeps the table open with its change posted but not committed until the signal arrives.
      pause();
    } catch (...) {
    }
    _exit(1);
  }
  // With its own write end still open, the parent would wait forever in read if the child died
  // without writing; once closed, read returns 0 and the assertion fails.
  close(Ready[1]);
  char Byte = 0;
  ASSERT_EQ(read(Ready[0], &Byte, 1), 1) << "the child did not get the table";
  close(Ready[0]);
  EXPECT_TRUE(RaisesTableBusy([&] { MakeTable(Dir, "quorin1", true)->Open(); }));
  kill(Child, SIGKILL);
  // Returns only when the child has ended, so its file locks are gone before the file is checked.
  waitpid(Child, nullptr, 0);

  EXPECT_EQ(Sql(File, "PRAGMA integrity_check; SELECT LastKey FROM quorin1;"), "ok\n50");
  const auto Table = MakeTable(Dir, "quorin1", true);
  Table->Open();
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 50);
}

namespace {

// Makes a directory read-only for this process, root included (chmod, else the immutable
// attribute); Held() says whether that could be done here.
class ReadOnlyDirectory {
public:
  explicit ReadOnlyDirectory(const std::filesystem::path& Dir) : FDir(Dir) {
    std::filesystem::permissions(Dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Root may write in spite of the permission bits, so a real attempt decides whether the
    // immutable attribute is needed as well.
    if (!CanCreate()) return;
    FImmutable = std::system(("chattr +i '" + Dir.string() + "' 2>/dev/null").c_str()) == 0;
  }
  ~ReadOnlyDirectory() {
    // The attribute has to go first: while it is set, the permissions cannot be changed and the
    // directory cannot be emptied.
    if (FImmutable) (void)!std::system(("chattr -i '" + FDir.string() + "'").c_str());
    std::filesystem::permissions(FDir, std::filesystem::perms::owner_all);
  }
  bool Held() const { return !CanCreate(); }

private:
  bool CanCreate() const {
    const std::filesystem::path Probe = FDir / "probe";
    // The temporary stream is closed at the end of this statement, before the probe file is
    // removed.
    const bool Made = std::ofstream(Probe).good();
    std::filesystem::remove(Probe);
    return Made;
  }
  std::filesystem::path FDir;
  bool FImmutable = false;
};

}  // namespace

// The tests that wait for the shell's lock to be free again rely on the holder holding it.
TEST(TTableLock, AShellHolderThatCannotTakeTheLockSaysSo) {
  TempDir Dir;
  const auto File = KeyTable(Dir, 5);
  ShellHolder Holder(File);
  EXPECT_THROW(ShellHolder Second(File), std::runtime_error);
}

TEST(TTableLock, WithoutWalTheRollbackJournalStillLocks) {
  TempDir Dir;
  const auto File = KeyTable(Dir, 5);
  {
    // Declared before Holder, so it is destroyed after it: the table is closed while the directory
    // is still read-only. The key table was made earlier, when files could still be created.
    ReadOnlyDirectory ReadOnly(Dir.Path());  // no -wal file can be made beside the table
    if (!ReadOnly.Held()) GTEST_SKIP() << "cannot make a read-only directory here";
    const auto Holder = MakeTable(Dir, "quorin1", true);
    Holder->Open();
    EXPECT_EQ(Holder->Fields(0)->AsInteger(), 5);
    EXPECT_EQ(ErrorOf([&] { MakeTable(Dir, "quorin1", true)->Open(); }),
              "Table is busy. File: " + File.string());
    Holder->Edit();
    Holder->Fields(0)->SetAsInteger(6);
    // Nor can a rollback journal be made: the write fails and says why, and nothing is written.
    EXPECT_EQ(ErrorOf([&] { Holder->Post(); }),
              "The directory of the table is not writable: its journal is kept beside it. File: " + File.string());
    EXPECT_EQ(ErrorOf([&] { Holder->Close(); }), "Nothing was written to " + File.string() + ": the write was undone");
  }
  // Runs after the block, with the directory writable again. The mode is still delete because the
  // switch to WAL never succeeded, and the value is the one from before the failed Post.
  EXPECT_EQ(Sql(File, "PRAGMA journal_mode; PRAGMA integrity_check; SELECT LastKey FROM quorin1;"),
            "delete\nok\n5");
}

TEST(TTableLock, AReaderDuringTheSwitchToWalMakesTheTableBusy) {
  TempDir Dir;
  const auto File = KeyTable(Dir, 5);
  // Another client in the rollback journal, inside a read: the switch needs the file alone.
  sqlite3* Reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(File.c_str(), &Reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* Read = nullptr;
  // A plain BEGIN takes no lock yet. The step that returns a row takes the shared lock, and the
  // open transaction keeps it.
  ASSERT_EQ(sqlite3_exec(Reader, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_prepare_v2(Reader, "SELECT LastKey FROM quorin1", -1, &Read, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(Read), SQLITE_ROW);
  EXPECT_EQ(ErrorOf([&] { MakeTable(Dir, "quorin1", true)->Open(); }),
            "Table is busy. File: " + File.string());
  EXPECT_EQ(Sql(File, "PRAGMA journal_mode;"), "delete");
  // The statement must be finalized first: sqlite3_close refuses a connection that still has one,
  // and the read lock would stay.
  sqlite3_finalize(Read);
  sqlite3_close(Reader);
  MakeTable(Dir, "quorin1", true)->Open();
  EXPECT_EQ(Sql(File, "PRAGMA journal_mode;"), "wal");
}

TEST(TTable, AFileReplacedOrRemovedUnderItsNameIsOpenedAfresh) {
  TempDir Dir;
  const auto File = KeyTable(Dir, 1);
  const auto Table = MakeTable(Dir, "quorin1", true);
  Table->Open();  // the engine keeps a connection to this file
  Table->Close();
  // The companion files go too, so the new file does not start beside a log that belonged to the
  // old one. Removing a file that is not there is no error.
  for (const char* Suffix : {"", "-wal", "-shm"}) std::filesystem::remove(File.string() + Suffix);
  EXPECT_EQ(ErrorOf([&] { Table->Open(); }), "Table does not exist. File: " + File.string());

  // A new file under the old path. A connection kept from before would still refer to the removed
  // one and read 1 instead of 100.
  KeyTable(Dir, 100);
  Table->Open();
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 100);
  Table->Edit();
  Table->Fields(0)->SetAsInteger(101);
  Table->Post();
  Table->Close();
  EXPECT_EQ(Sql(File, "PRAGMA integrity_check; SELECT LastKey FROM quorin1;"), "ok\n101");
}

// The engine keeps its connection, and what it knows of the table, from one open to the next:
// a column that the shell adds in between must show at the next open.
TEST(TTable, AColumnAddedBetweenOpensShowsAtTheNextOpen) {
  TempDir Dir;
  const auto File = KeyTable(Dir, 7);
  const auto Table = MakeTable(Dir, "quorin1", true);
  Table->Open();
  EXPECT_EQ(Table->FieldCount(), 1);
  // The exclusive table must be closed first, or its lock would keep the shell from altering the
  // table.
  Table->Close();
  Sql(File, "ALTER TABLE quorin1 ADD COLUMN Note TEXT DEFAULT 'x';");
  Table->Open();
  // An assertion that stops the test, because Fields(1) would raise an error if the new column
  // were missing.
  ASSERT_EQ(Table->FieldCount(), 2);
  EXPECT_EQ(Table->Fields(1)->FieldName(), "Note");
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 7);
  Table->Close();
}

}  // namespace quorin
