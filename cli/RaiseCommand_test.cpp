// `quorin raise` as an operator uses it after a restore: the next keys are above every row.
#include "ClientProcess.h"
#include "Postgres.h"
#include "SqliteShell.h"
#include "TempDir.h"

#include <filesystem>
#include <sstream>
#include <sys/stat.h>

namespace quorin {

namespace {

// Names no table, so these runs use the client's default one, which the tests keep in quorin1.db.
QStringList In(const TempDir& Dir, QStringList Args) { return Args << "--database" << QString::fromStdString(Dir.Name()); }

// Gives an empty string when Part is found and otherwise a message with both texts, so a failed
// comparison with "" prints the whole output.
std::string Contains(const std::string& Text, const std::string& Part) {
  return Text.find(Part) == std::string::npos ? "'" + Part + "' not in: " + Text : "";
}

}  // namespace

// The data beside the key table, a table per file, as an application keeps it.
TEST(RaiseCommand, AfterAnOlderCopyWasPutBackTheNextKeyIsAboveEveryRow) {
  TempDir Dir;
  const auto File = Dir.File("quorin1.db");
  const auto Orders = Dir.File("orders.db");
  ASSERT_EQ(RunClient(In(Dir, {"create"})).Status, 0);
  // WAL mode is stored in the database file, so the raise below has to read a database that is in
  // that mode.
  Sql(Orders, "PRAGMA journal_mode=WAL; CREATE TABLE orders (id INTEGER PRIMARY KEY, item TEXT);");
  // Each printed key becomes the id of one row, so the rows hold exactly the keys handed out. A
  // failed ASSERT leaves only this lambda, not the test.
  const auto TakeAndInsert = [&](int Count) {
    const TClientRun Next = RunClient(In(Dir, {"next", "--count", QString::number(Count)}));
    ASSERT_EQ(Next.Status, 0) << Next.Err;
    std::istringstream Keys(Next.Out);
    for (std::string Key; std::getline(Keys, Key);) Sql(Orders, "INSERT INTO orders VALUES (" + Key + ", 'x');");
  };
  // Keys 1 to 3 become rows before the copy is made and 4 to 6 after it. With the copy back in
  // place the last key is 3 while the highest id is 6, so the next request would hand out 4 a
  // second time.
  TakeAndInsert(3);
  std::filesystem::copy_file(File, Dir.File("backup.db"));  // no process runs: the file holds it all
  TakeAndInsert(3);
  // The key table goes back to the copy; the data keeps the rows since.
  std::filesystem::copy_file(Dir.File("backup.db"), File, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(Sql(File, "SELECT LastKey FROM quorin1;"), "3");

  // A target below the last key is no failure: the run ends with status 0 and the stored 3 stays.
  const TClientRun Lower = RunClient(In(Dir, {"raise", "--to", "2"}));
  EXPECT_EQ(Lower.Status, 0) << Lower.Err;
  EXPECT_EQ(Contains(Lower.Out, "the last key was left at 3, which is not below 2"), "");
  EXPECT_EQ(Sql(File, "SELECT LastKey FROM quorin1;"), "3");

  // The key table's file has no table orders, so the column is read from orders.db beside it.
  const TClientRun Raise = RunClient(In(Dir, {"raise", "--to-max-of", "orders.id"}));
  EXPECT_EQ(Raise.Status, 0) << Raise.Err;
  EXPECT_EQ(Contains(Raise.Out, "the last key was raised from 3 to 6 (the highest orders.id)"), "");
  const TClientRun Next = RunClient(In(Dir, {"next"}));
  EXPECT_EQ(Next.Out, "7\n");
  // The newline of "7\n" is cut off before the key goes into the SQL. The answer 1 means that 7 is
  // above the highest id, 6.
  EXPECT_EQ(Sql(Orders, "SELECT max(id) < " + Next.Out.substr(0, Next.Out.size() - 1) + " FROM orders;"), "1");
  // Once more changes nothing.
  EXPECT_EQ(Contains(RunClient(In(Dir, {"raise", "--to-max-of", "orders.id"})).Out, "left at 7"), "");
}

// Status 2 stands for a command line that is refused, status 1 for a raise that fails on the
// tables. Both must leave the stored key at 10.
TEST(RaiseCommand, RefusesWhatItCannotRaiseToAndChangesNothing) {
  TempDir Dir;
  const auto File = Dir.File("quorin1.db");
  MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"10"});
  // Here orders lies in the key table's own file, so no orders.db is needed. The value in big is
  // above 2147483647, the highest key a 32-bit integer can hold.
  Sql(File, "CREATE TABLE orders (id INTEGER, big INTEGER); INSERT INTO orders VALUES (1, 3000000000);");
  struct Case {
    QStringList Args;
    int Status;
    std::string Said;
  } Cases[] = {
      {{"raise"}, 2, "raise needs one of --to and --to-max-of"},
      {{"raise", "--to", "5", "--to-max-of", "orders.id"}, 2, "raise needs one of --to and --to-max-of"},
      {{"raise", "--to", "0"}, 2, "--to: 0 is outside 1 to 2147483647"},
      {{"raise", "--to", "2147483648"}, 2, "--to: 2147483648 is outside 1 to 2147483647"},
      {{"raise", "--to-max-of", "orders"}, 2, "'orders' is not TABLE.COLUMN"},
      {{"raise", "--to-max-of", "orders."}, 2, "is not TABLE.COLUMN"},
      {{"raise", "--to-max-of", "orders.number"}, 1, "The table 'orders' has no column 'number'"},
      {{"raise", "--to-max-of", "order.id"}, 1, "There is no table 'order' in " + File.string() + ", and no file " +
                                                   Dir.File("order.db").string()},
      {{"raise", "--to-max-of", "orders.big"}, 1, "Cannot raise the last key of quorin1.db to 3000000000"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Args.join(' ').toStdString());
    const TClientRun Run = RunClient(In(Dir, C.Args));
    EXPECT_EQ(Run.Status, C.Status);
    EXPECT_EQ(Contains(Run.Err, C.Said), "");
    EXPECT_EQ(Sql(File, "SELECT LastKey FROM quorin1;"), "10");
  }
  // SQLite's default open creates a file that does not exist, so looking for order.id could leave
  // an empty order.db behind.
  EXPECT_FALSE(std::filesystem::exists(Dir.File("order.db"))) << "a missing file was created";
}

// What the name designates beside the key table may be no file a reader can finish with: a
// FIFO would keep the open waiting, and the key table locked, until a writer came.
TEST(RaiseCommand, ANameBesideThatIsNoRegularFileIsRefusedAtOnce) {
  TempDir Dir;
  const auto File = Dir.File("quorin1.db");
  MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"10"});
  ASSERT_EQ(::mkfifo(Dir.File("pipe.db").c_str(), 0600), 0);
  std::filesystem::create_directory(Dir.File("folder.db"));
  for (const char* Table : {"pipe", "folder"}) {
    SCOPED_TRACE(Table);
    // QProcess is used directly to put a bound on the wait: a run that hangs is killed after 20
    // seconds and reported, and the loop goes on with the next name.
    QProcess Raise;
    Raise.start(QUORIN_CLI, In(Dir, {"raise", "--to-max-of", QString(Table) + ".id"}));
    if (!Raise.waitForFinished(20000)) {
      Raise.kill();
      // Waits for the killed process to end before its QProcess goes out of scope.
      Raise.waitForFinished();
      ADD_FAILURE() << "raise still waits on " << Table;
      continue;
    }
    EXPECT_EQ(Raise.exitCode(), 1);
    EXPECT_EQ(Contains(Raise.readAllStandardError().toStdString(),
                       Dir.File(std::string(Table) + ".db").string() + " is not a regular file"),
              "");
    EXPECT_EQ(Sql(File, "SELECT LastKey FROM quorin1;"), "10");
  }
}

TEST(RaiseCommand, OnPostgresqlAboveRowsInsertedByHand) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable Keys("LastKey integer", {"0"});
  PgTable Orders("id bigint PRIMARY KEY", {"1"});
  const QStringList At{"--database", PgAlias, "--table", QString::fromStdString(Keys.Name())};
  ASSERT_EQ(RunClient(QStringList{"next", "--count", "2"} + At).Out, "1\n2\n");
  // These rows bypass the key generator. The last key is 2 and the next would be 3, which is
  // already a row, while the highest id is 250.
  Psql("INSERT INTO " + Orders.Sql() + " VALUES (2), (3), (250);");

  const TClientRun Lower = RunClient(QStringList{"raise", "--to", "1"} + At);
  EXPECT_EQ(Lower.Status, 0) << Lower.Err;
  EXPECT_EQ(Keys.Stored("LastKey"), "2");
  const TClientRun Raise = RunClient(QStringList{"raise", "--to-max-of", QString::fromStdString(Orders.Name()) + ".id"} + At);
  EXPECT_EQ(Raise.Status, 0) << Raise.Err;
  EXPECT_EQ(Contains(Raise.Out, "raised from 2 to 250"), "");
  EXPECT_EQ(RunClient(QStringList{"next"} + At).Out, "251\n");

  // PostgreSQL folds an unquoted ID to id and would find the column, so this fails only if the
  // name is looked up exactly as given.
  const TClientRun Missing = RunClient(QStringList{"raise", "--to-max-of", QString::fromStdString(Orders.Name()) + ".ID"} + At);
  EXPECT_EQ(Missing.Status, 1);
  EXPECT_EQ(Contains(Missing.Err, "has no column 'ID'"), "") << "names are taken as written";
  EXPECT_EQ(Keys.Stored("LastKey"), "251");

  // SCHEMA.TABLE.COLUMN: a table of the same name in another schema, quoted as written.
  const std::string Schema = UniquePgTableName() + " S";
  // The space and the capital S make the schema's name usable only in quotes. Its table shares the
  // name of Orders but holds 400 where the other has 250 at most, so the value reached shows which
  // of the two was read.
  Psql("CREATE SCHEMA \"" + Schema + "\"; CREATE TABLE \"" + Schema + "\"." + Orders.Sql() +
       " (id integer); INSERT INTO \"" + Schema + "\"." + Orders.Sql() + " VALUES (400);");
  const QString InSchema = QString::fromStdString(Schema + "." + Orders.Name() + ".id");
  const TClientRun Schemed = RunClient(QStringList{"raise", "--to-max-of", InSchema} + At);
  EXPECT_EQ(Schemed.Status, 0) << Schemed.Err;
  EXPECT_EQ(Contains(Schemed.Out, "raised from 251 to 400"), "");
  // A double quote inside the name would end a quoted identifier early if it went into the SQL as
  // it is. The run must report a table that does not exist, not a syntax error.
  const TClientRun Unknown = RunClient(QStringList{"raise", "--to-max-of", "no\"schema." + QString::fromStdString(Orders.Name()) + ".id"} + At);
  EXPECT_EQ(Unknown.Status, 1);
  EXPECT_EQ(Contains(Unknown.Err, "There is no table 'no\"schema." + Orders.Name() + "'"), "");
  EXPECT_EQ(Keys.Stored("LastKey"), "400");
  Psql("DROP SCHEMA \"" + Schema + "\" CASCADE;");
}

TEST(RaiseCommand, OnPostgresqlTheColumnsTypeDecides) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable Keys("LastKey integer", {"10"});
  const std::string Domain = UniquePgTableName();
  // The second domain is built on the first, so finding the integer type behind it takes two
  // steps: to the first domain, then to bigint.
  Psql("CREATE DOMAIN \"" + Domain + "\" AS bigint; CREATE DOMAIN \"" + Domain + " 2\" AS \"" + Domain + "\";");
  // One row serves all the cases: each column differs in its type, its size or the case of its
  // name.
  PgTable Rows("\"Id\" \"" + Domain + "\", amount numeric, big bigint, deep \"" + Domain + " 2\"",
               {"77, 1.5, 3000000000, 88"});
  const QStringList At{"--database", PgAlias, "--table", QString::fromStdString(Keys.Name())};
  const QString Table = QString::fromStdString(Rows.Name());
  // The order of the cases matters, since the stored key carries over. The three refusals come
  // first and leave 10, then Id raises it to 77, and deep goes on from 77 to 88.
  struct Case {
    QString Column;
    int Status;
    const char* Said;
    const char* Stored;
  } Cases[] = {
      {"amount", 1, "is of type numeric, not an integer", "10"},
      {"big", 1, "to 3000000000: its field lastkey holds keys 1 to 2147483647", "10"},
      {"id", 1, "has no column 'id'", "10"},
      {"Id", 0, "raised from 10 to 77", "77"},  // a domain over bigint
      {"deep", 0, "raised from 77 to 88", "88"},  // a domain over that domain
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Column.toStdString());
    const TClientRun Run = RunClient(QStringList{"raise", "--to-max-of", Table + "." + C.Column} + At);
    EXPECT_EQ(Run.Status, C.Status) << Run.Err;
    // A success is told on standard output and a failure on standard error, so both are searched
    // together.
    EXPECT_EQ(Contains(Run.Out + Run.Err, C.Said), "");
    EXPECT_EQ(Keys.Stored("LastKey"), C.Stored);
  }
  // Dependents go first: the table uses both domains and the second domain uses the first.
  // PostgreSQL refuses to drop a type that something still depends on.
  Psql("DROP TABLE " + Rows.Sql() + "; DROP DOMAIN \"" + Domain + " 2\"; DROP DOMAIN \"" + Domain + "\";");
}

// The table read may be the one held, not the key table: the operator is told which.
TEST(RaiseCommand, OnPostgresqlATableHeldByAnotherSessionIsNamed) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable Keys("LastKey integer", {"10"});
  PgTable Orders("id bigint", {"500"});
  const QStringList At{"--database", PgAlias, "--table", QString::fromStdString(Keys.Name())};
  // The holder exists before the run starts and is released after it has ended, so the run cannot
  // succeed by waiting and has to give up by itself.
  PsqlHolder Holder(Orders.Name());
  const TClientRun Run = RunClient(QStringList{"raise", "--to-max-of", QString::fromStdString(Orders.Name()) + ".id"} + At);
  Holder.Release();
  EXPECT_EQ(Run.Status, 1);
  EXPECT_EQ(Contains(Run.Err, "The table '" + Orders.Name() + "' is held by another session"), "");
  // The key table is free here, so an error that names it would send the operator to the wrong
  // table.
  EXPECT_EQ(Run.Err.find("Table: table \"" + Keys.Name() + "\""), std::string::npos) << Run.Err;
  EXPECT_EQ(Keys.Stored("LastKey"), "10");
}

// A dot may stand in a schema's name or a table's: every place where the schema could end is
// tried, and a name that two relations answer is refused rather than read from either.
TEST(RaiseCommand, OnPostgresqlNamesWithDotsWhereverTheSchemaEnds) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable Keys("LastKey integer", {"10"});
  const QStringList At{"--database", PgAlias, "--table", QString::fromStdString(Keys.Name())};
  const std::string U = UniquePgTableName();
  // Quotes a PostgreSQL identifier by doubling each double quote inside it: a"b becomes "a""b".
  // Dots inside the quotes belong to the name and separate nothing.
  const auto Q = [](const std::string& Name) {
    std::string Quoted = "\"";
    for (char C : Name) Quoted += C == '"' ? std::string("\"\"") : std::string(1, C);
    return Quoted + "\"";
  };
  // The first table has a dot, a quote and a space in its own name, the second has the dot in its
  // schema's name, and the third has it in the table's name. Each holds a different value, so the
  // key reached tells which table was read.
  const std::string Setup[] = {
      "CREATE TABLE " + Q(U + "a.b\" c") + " (id int); INSERT INTO " + Q(U + "a.b\" c") + " VALUES (20);",
      "CREATE SCHEMA " + Q(U + "s.x") + "; CREATE TABLE " + Q(U + "s.x") + ".t (id int); INSERT INTO " + Q(U + "s.x") +
          ".t VALUES (30);",
      "CREATE SCHEMA " + Q(U + "S") + "; CREATE TABLE " + Q(U + "S") + "." + Q("Ü.v") + " (id int); INSERT INTO " +
          Q(U + "S") + "." + Q("Ü.v") + " VALUES (40);",
      // U + "S.Ü.v" is also a table of the search path: two relations for one name.
      "CREATE TABLE " + Q(U + "S.Ü.v") + " (id int); INSERT INTO " + Q(U + "S.Ü.v") + " VALUES (900);",
  };
  for (const std::string& Sql : Setup) Psql(Sql);
  // The stored key carries over from case to case: 10, 20, 30, then two refusals that leave 30. In
  // U + "s.x.t" the schema could end at either dot, but only schema "s.x" with table t exists. The
  // ambiguous name must use neither 40 nor 900. The last case differs from an existing name only
  // in its capital X.
  struct Case {
    std::string Table;
    int Status;
    std::string Said, Stored;
  } Cases[] = {
      {U + "a.b\" c", 0, "raised from 10 to 20", "20"},
      {U + "s.x.t", 0, "raised from 20 to 30", "30"},
      {U + "S.Ü.v", 1, "'" + U + "S.Ü.v' names several tables: \"public\".\"" + U + "S.Ü.v\" and \"" + U + "S\".\"Ü.v\"",
       "30"},
      {U + "s.X.t", 1, "There is no table '" + U + "s.X.t'", "30"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Table);
    const TClientRun Run = RunClient(QStringList{"raise", "--to-max-of", QString::fromStdString(C.Table + ".id")} + At);
    EXPECT_EQ(Run.Status, C.Status) << Run.Err;
    EXPECT_EQ(Contains(Run.Out + Run.Err, C.Said), "");
    EXPECT_EQ(Keys.Stored("LastKey"), C.Stored);
  }
  // CASCADE removes the tables inside the two schemas, so only those of the search path are
  // dropped by name.
  Psql("DROP TABLE " + Q(U + "a.b\" c") + ", " + Q(U + "S.Ü.v") + "; DROP SCHEMA " + Q(U + "s.x") + " CASCADE; DROP SCHEMA " +
       Q(U + "S") + " CASCADE;");
}

}  // namespace quorin
