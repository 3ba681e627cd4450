// The client as scripts use it: a separate process, its output and its exit status.
#include "ClientProcess.h"
#include "CommandParser.h"
#include "SqliteShell.h"
#include "TempDir.h"

#include <QProcess>
#include <algorithm>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <csignal>
#include <iterator>
#include <set>
#include <sys/resource.h>

namespace quorin {

namespace {

using Outcome = TClientRun;

Outcome Quorin(const QStringList& Args,
              const QProcessEnvironment& Environment = QProcessEnvironment::systemEnvironment()) {
  return RunClient(Args, /*Unprivileged=*/false, Environment);
}

// Runs the client with its standard output on a device that refuses every write.
Outcome QuorinIntoFullDevice(const QStringList& Args) {
  QProcess P;
  P.setStandardOutputFile("/dev/full");
  P.start(QUORIN_CLI, Args);
  EXPECT_TRUE(P.waitForFinished(60000)) << "quorin did not finish";
  // Standard output went to the device and not through QProcess, so Out has nothing to hold.
  // Standard error is still captured, since the tests read the client's complaint there.
  return {P.exitCode(), "", P.readAllStandardError().toStdString()};
}

// Runs the client with its standard output on File, which may grow to Limit bytes and no more
// (RLIMIT_FSIZE: the write that crosses it is cut short, the next fails, as on a full disk).
Outcome QuorinIntoFileOfAtMost(const QStringList& Args, const std::filesystem::path& File, rlim_t Limit) {
  QProcess P;
  P.setStandardOutputFile(QString::fromStdString(File.string()), QIODevice::Append);
  P.setChildProcessModifier([Limit] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit Size{Limit, Limit};
    setrlimit(RLIMIT_FSIZE, &Size);
  });
  P.start(QUORIN_CLI, Args);
  EXPECT_TRUE(P.waitForFinished(60000)) << "quorin did not finish";
  return {P.exitCode(), "", P.readAllStandardError().toStdString()};
}

std::string Contents(const std::filesystem::path& File) {
  std::ifstream In(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// Args is a copy, and the database is appended at its end: the client takes its first argument as
// the command, so a caller's list has to begin with one.
QStringList In(const TempDir& Dir, QStringList Args) { return Args << "--database" << QString::fromStdString(Dir.Name()); }

// Waits for each of Running to end well and adds every key of the blocks of Reserve keys that
// it printed to Keys; a key there already fails the test.
void GatherKeys(std::vector<std::unique_ptr<QProcess>>& Running, int Reserve, std::set<int>& Keys) {
  for (auto& P : Running) {
    ASSERT_TRUE(P->waitForFinished(120000));
    ASSERT_EQ(P->exitCode(), 0) << P->readAllStandardError().toStdString();
    for (const QByteArray& Line : P->readAllStandardOutput().split('\n')) {
      if (Line.isEmpty()) continue;
      for (int K = 0; K < Reserve; ++K)
        EXPECT_TRUE(Keys.insert(Line.toInt() + K).second) << "key twice: " << Line.toInt() + K;
    }
  }
}

}  // namespace

// Runs create, next and show on one table and checks the stored last key with SQLite itself after
// each write, so an error shared by the client's writing and reading would still show.
TEST(Client, CreatesAKeyTableAndHandsOutKeys) {
  TempDir Dir;
  ASSERT_EQ(Quorin(In(Dir, {"create", "--start", "100"})).Status, 0);
  // No --table is given, so this also fixes the default: the file quorin1.db holding a table named
  // quorin1. The start value is stored as the last key, which makes 101 the first key handed out.
  EXPECT_EQ(Sql(Dir.File("quorin1.db"), "SELECT * FROM quorin1;"), "100");

  // Two requests of 5 keys after 100 take 101 to 105 and 106 to 110. Only the first key of each
  // block is printed, while the table keeps the last one, 110.
  const Outcome Next = Quorin(In(Dir, {"next", "--reserve", "5", "--count", "2"}));
  EXPECT_EQ(Next.Status, 0) << Next.Err;
  EXPECT_EQ(Next.Out, "101\n106\n");
  EXPECT_EQ(Sql(Dir.File("quorin1.db"), "SELECT * FROM quorin1;"), "110");

  const Outcome Show = Quorin(In(Dir, {"show"}));
  EXPECT_EQ(Show.Status, 0) << Show.Err;
  // The columns are the field's index, name, type and value, separated by tabs.
  EXPECT_NE(Show.Out.find("0\tLastKey\tinteger\t110"), std::string::npos) << Show.Out;
}

TEST(Client, CreateRefusesToOverwrite) {
  TempDir Dir;
  // The 7 differs from create's default start of 0, so a table that was overwritten could not pass
  // for the old one.
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"7"});
  const Outcome Create = Quorin(In(Dir, {"create"}));
  EXPECT_EQ(Create.Status, 1);
  EXPECT_NE(Create.Err.find("quorin1.db"), std::string::npos) << Create.Err;
  EXPECT_EQ(Sql(Dir.File("quorin1.db"), "SELECT * FROM quorin1;"), "7");
}

TEST(Client, ExitStatusTellsWhatHappened) {
  TempDir Dir;
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"0"});
  // No database is named because the line is refused while it is parsed. Finding the text at
  // position 0 makes this a prefix check: the message, an empty line, then the usage of next,
  // whose remaining text is left open.
  const Outcome Usage = Quorin({"next", "--reserve", "0"});
  EXPECT_EQ(Usage.Status, 2);
  EXPECT_EQ(Usage.Err.rfind("quorin: --reserve: 0 is outside 1 to 2147483647\n\nusage: quorin next", 0), 0u)
      << Usage.Err;

  // The table name has no extension here, and the message must name the file with .db added.
  const Outcome Missing = Quorin(In(Dir, {"next", "--table", "absent"}));
  EXPECT_EQ(Missing.Status, 1);
  EXPECT_NE(Missing.Err.find("absent.db"), std::string::npos) << Missing.Err;

  // Shell keeps the table locked from here to the end of the test, so the request below runs out
  // of attempts and ends in status 3, apart from the 1 of other failures.
  ShellHolder Shell(Dir.File("quorin1.db"));
  const Outcome Locked = Quorin(In(Dir, {"next", "--retries", "1"}));
  EXPECT_EQ(Locked.Status, 3);
  // The wait itself says nothing unless asked to.
  EXPECT_EQ(Locked.Err, "quorin: quorin1.db could not be locked.\n");
  EXPECT_EQ(Locked.Out, "");
}

// --verbose (or the logging rule) traces each request on standard error: the attempts, the
// waits and retries, and how long the table was held. Without either, a request is silent.
TEST(Client, TracesARequestOnlyWhenAskedTo) {
  TempDir Dir;
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"0"});
  const Outcome Quiet = Quorin(In(Dir, {"next", "--reserve", "5"}));
  EXPECT_EQ(Quiet.Status, 0);
  EXPECT_EQ(Quiet.Err, "");
  EXPECT_EQ(Quiet.Out, "1\n");

  const Outcome Traced = Quorin(In(Dir, {"next", "--reserve", "5", "--verbose"}));
  EXPECT_EQ(Traced.Status, 0) << Traced.Err;
  EXPECT_EQ(Traced.Out, "6\n");
  EXPECT_NE(Traced.Err.find("quorin.request: quorin1.db: attempt 1: locked\n"), std::string::npos) << Traced.Err;
  EXPECT_NE(Traced.Err.find("quorin1.db: keys 6 to 10 after 1 attempt(s) and "), std::string::npos) << Traced.Err;
  EXPECT_NE(Traced.Err.find("; the table was held for "), std::string::npos) << Traced.Err;

  // Qt's logging rules from a file, read by the client, which takes the run.
  std::filesystem::create_directories(Dir.File("config/QtProject"));
  std::ofstream(Dir.File("config/QtProject/qtlogging.ini")) << "[Rules]\nquorin.request.debug=true\n";
  QProcessEnvironment Configured = QProcessEnvironment::systemEnvironment();
  Configured.insert("XDG_CONFIG_HOME", QString::fromStdString(Dir.File("config").string()));
  const Outcome FromFile = Quorin(In(Dir, {"next"}), Configured);
  EXPECT_EQ(FromFile.Out, "11\n");
  EXPECT_NE(FromFile.Err.find("quorin.request: quorin1.db: attempt 1: locked\n"), std::string::npos) << FromFile.Err;

  ShellHolder Shell(Dir.File("quorin1.db"));
  QProcess P;
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  Environment.insert("QT_LOGGING_RULES", "quorin.request.debug=true");
  P.setProcessEnvironment(Environment);
  P.start(QUORIN_CLI, In(Dir, {"next", "--retries", "2"}));
  ASSERT_TRUE(P.waitForFinished(60000));
  const std::string Err = P.readAllStandardError().toStdString();
  EXPECT_EQ(P.exitCode(), 3) << Err;
  for (const char* Line : {"quorin1.db: attempt 1: busy\n", "quorin1.db: waiting 200 ms for timed attempt 1 of 2\n",
                           "quorin1.db: attempt 2: busy\n", "for timed attempt 2 of 2\n", "quorin1.db: attempt 3: busy\n",
                           "quorin1.db: still busy after 2 timed attempt(s); OnMaxRetries gives up\n",
                           "quorin1.db: the request failed after ", "quorin: quorin1.db could not be locked.\n"})
    EXPECT_NE(Err.find(Line), std::string::npos) << Line << " in\n" << Err;
}

TEST(Client, TellsItsVersionAndEachCommandsHelp) {
  const Outcome Version = Quorin({"--version"});
  EXPECT_EQ(Version.Status, 0);
  // The libraries it runs on, not those it was compiled against.
  const std::string Runs = "quorin " QUORIN_VERSION "\nSQLite " QUORIN_SQLITE_VERSION "\n";
  EXPECT_EQ(Version.Out.substr(0, Runs.size()), Runs);
  EXPECT_THAT(Version.Out.substr(std::min(Runs.size(), Version.Out.size())),
              testing::MatchesRegex("libpq [1-9][0-9]*\\.[0-9]+\n"));
  EXPECT_EQ(std::string(QUORIN_VERSION), "1.0.0");
  const struct {
    QStringList Args;
    std::optional<TCommand> Command;
  } Helps[] = {{{"--help"}, std::nullopt}, {{"-h"}, std::nullopt},        {{"next", "--help"}, TCommand::Next},
               {{"next", "-h"}, TCommand::Next}, {{"create", "-h"}, TCommand::Create}, {{"show", "--help"}, TCommand::Show}};
  for (const auto& H : Helps) {
    const Outcome Help = Quorin(H.Args);
    EXPECT_EQ(Help.Status, 0) << H.Args.join(" ").toStdString();
    EXPECT_EQ(Help.Out, UsageText(H.Command)) << H.Args.join(" ").toStdString();
    EXPECT_EQ(Help.Err, "");
  }
  // A wrong line prints its command's usage, not the program's.
  const Outcome Wrong = Quorin({"show", "--reserve", "2"});
  EXPECT_EQ(Wrong.Status, 2);
  EXPECT_EQ(Wrong.Err, "quorin: unknown option '--reserve' for show\n\n" + UsageText(TCommand::Show));
  const Outcome None = Quorin({});
  EXPECT_EQ(None.Status, 2);
  EXPECT_EQ(None.Err, "quorin: no command given\n\n" + UsageText(std::nullopt));
}

// For scripts: one JSON object, the field classes as plain type names.
TEST(Client, ShowsATableAsJson) {
  TempDir Dir;
  // The row covers what is easily written wrong: quotes that JSON must escape, a fraction, a small
  // integer with its own type name, and a NULL.
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER, Note TEXT, Rate REAL, Small SMALLINT, Gap INTEGER",
               {"41, 'a \"b\"', 2.5, 7, NULL"});
  const Outcome Json = Quorin(In(Dir, {"show", "--json"}));
  EXPECT_EQ(Json.Status, 0) << Json.Err;
  // The whole output is compared, so the order of the members and the final line break count too.
  // A NULL becomes null here and (empty) in the plain listing below.
  EXPECT_EQ(Json.Out, "{\"fields\":[{\"index\":0,\"name\":\"LastKey\",\"type\":\"integer\",\"value\":41},"
                      "{\"index\":1,\"name\":\"Note\",\"type\":\"string\",\"value\":\"a \\\"b\\\"\"},"
                      "{\"index\":2,\"name\":\"Rate\",\"type\":\"float\",\"value\":2.5},"
                      "{\"index\":3,\"name\":\"Small\",\"type\":\"smallint\",\"value\":7},"
                      "{\"index\":4,\"name\":\"Gap\",\"type\":\"integer\",\"value\":null}],"
                      "\"location\":\"" + Dir.File("quorin1.db").string() + "\"}\n");
  const Outcome Text = Quorin(In(Dir, {"show"}));
  EXPECT_EQ(Text.Out, Dir.File("quorin1.db").string() + "\n0\tLastKey\tinteger\t41\n1\tNote\tstring\ta \"b\"\n"
                      "2\tRate\tfloat\t2.5\n3\tSmall\tsmallint\t7\n4\tGap\tinteger\t(empty)\n");
}

// The man page and the bash completion installed with the client, made from its options.
TEST(Client, ItsManPageAndCompletionKnowEveryOption) {
  QProcess Man;
  Man.start("man", {"-l", "-P", "cat", QUORIN_MAN_PAGE});
  if (!Man.waitForFinished(60000) || Man.exitStatus() != QProcess::NormalExit || Man.exitCode() != 0)
    GTEST_SKIP() << "man cannot show the page here";
  const std::string Page = Man.readAllStandardOutput().toStdString();
  for (const char* Part : {"QUORIN(1)", "--reserve N", "--keep-trying", "--json", "--field-name NAME", "EXIT STATUS",
                           "QUORIN_ALIASES", "quorin next --database ./data", "quorin raise", "--to-max-of TABLE.COLUMN",
                           "--format text|json|openmetrics", "--processes N", "--stats",
                           "quorin health --database ./data --format openmetrics"})
    EXPECT_NE(Page.find(Part), std::string::npos) << Part;

  const struct {
    const char* Words;
    const char* Offers;
  } Completions[] = {
      {"quorin ''", "next create show raise health bench --help --version --list-aliases"},
      {"quorin raise --to", "--to --to-max-of"},
      {"quorin health --format o", "openmetrics"},
      {"quorin health --", "--database --table --field --json --format --min-keys-left --sample --help"},
      {"quorin next --re", "--reserve --retries"},
      {"quorin show --", "--database --table --json --help"},
      {"quorin create --start ''", ""},
  };
  for (const auto& C : Completions) {
    QProcess Bash;
    Bash.start("bash", {"-c", QString("source '%1'; COMP_WORDS=(%2); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _quorin; "
                                      "echo \"${COMPREPLY[*]}\"")
                                  .arg(QUORIN_COMPLETION, C.Words)});
    ASSERT_TRUE(Bash.waitForFinished(60000));
    EXPECT_EQ(Bash.readAllStandardOutput().toStdString(), std::string(C.Offers) + "\n") << C.Words;
    EXPECT_EQ(Bash.readAllStandardError().toStdString(), "") << C.Words;
  }
}

namespace {

// What the completion offers for Words (the client's path first), run in Directory, sorted.
std::vector<std::string> Completion(const QString& Words, const std::filesystem::path& Directory,
                                    const QProcessEnvironment& Environment) {
  QProcess Bash;
  Bash.setWorkingDirectory(QString::fromStdString(Directory.string()));
  Bash.setProcessEnvironment(Environment);
  Bash.start("bash", {"-c", QString("source '%1'; COMP_WORDS=('%2' %3); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                                    "_quorin; printf '%s\\n' \"${COMPREPLY[@]}\"")
                                .arg(QUORIN_COMPLETION, QUORIN_CLI, Words)});
  EXPECT_TRUE(Bash.waitForFinished(60000));
  EXPECT_EQ(Bash.readAllStandardError().toStdString(), "") << Words.toStdString();
  std::vector<std::string> Offers;
  for (const QByteArray& Line : Bash.readAllStandardOutput().split('\n'))
    if (!Line.isEmpty()) Offers.push_back(Line.toStdString());
  std::sort(Offers.begin(), Offers.end());
  return Offers;
}

}  // namespace

// --database offered bare directory names, which were then refused as unknown aliases, and
// --table offered the current directory's files, the gate, log and index files among them.
TEST(Client, CompletionOffersPathsAliasesAndTheTablesOfTheDatabaseOnTheLine) {
  TempDir Dir, Elsewhere, User, System;
  std::filesystem::create_directories(Dir.File("keys/sub"));
  std::filesystem::create_directories(Dir.File("my dir"));
  std::ofstream(Dir.File("my dir/x y.db")) << "";
  for (const char* File : {"quorin1.db", "quorin1.db-gate", "quorin1.db-wal", "quorin1.db-shm", "old.db-journal",
                           "orders.db"})
    std::ofstream(Dir.File("keys") / File) << "";
  std::filesystem::create_directories(User.File("quorin"));
  std::filesystem::create_directories(System.File("quorin"));
  std::ofstream(User.File("quorin/aliases.conf")) << "office = dir:/srv/office\n";
  std::ofstream(System.File("quorin/aliases.conf")) << "OFFICE = dir:/srv/other\nshared = dir:/srv/shared\n";
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  Environment.remove("QUORIN_ALIASES");
  Environment.insert("XDG_CONFIG_HOME", QString::fromStdString(User.Name()));
  Environment.insert("XDG_CONFIG_DIRS", QString::fromStdString(System.Name()));
  using Offers = std::vector<std::string>;
  const QString Keys = QString::fromStdString(Dir.File("keys").string());
  const struct {
    QString Words;
    std::filesystem::path In;
    Offers Expected;
  } Cases[] = {
      {"next --database ''", Dir.Path(), {"keys/", "my\\ dir/", "office", "shared"}},
      {"next --database of", Dir.Path(), {"office"}},
      {"show --database k", Dir.Path(), {"keys/"}},
      {"next --database keys/", Dir.Path(), {"keys/sub/"}},
      {"next --database " + Keys + " --table ''", Elsewhere.Path(), {"orders.db", "quorin1.db"}},
      {"next --database = " + Keys + " --count 2 --table q", Elsewhere.Path(), {"quorin1.db"}},
      {"next --table ''", Dir.File("keys"), {"orders.db", "quorin1.db"}},
      {"next --database ./keys --table ''", Dir.Path(), {"orders.db", "quorin1.db"}},
      {"next --database office --table ''", Dir.File("keys"), {}},
      // As bash hands the words over: as typed, quotes and backslashes in them.
      {"next --database my", Dir.Path(), {"my\\ dir/"}},
      {"next --database 'my\\ dir/' --table ''", Dir.Path(), {"x y.db"}},
      {"next --database \"'my dir/'\" --table x", Dir.Path(), {"x y.db"}},
  };
  for (const auto& C : Cases) EXPECT_EQ(Completion(C.Words, C.In, Environment), C.Expected) << C.Words.toStdString();

  QProcess List;
  List.setProcessEnvironment(Environment);
  List.start(QUORIN_CLI, {"--list-aliases"});
  ASSERT_TRUE(List.waitForFinished(60000));
  EXPECT_EQ(List.exitCode(), 0);
  EXPECT_EQ(List.readAllStandardOutput().toStdString(), "office\nshared\n");
}

// The system-wide alias file: an alias found there when the user's file lacks it, the user's
// winning on a name in both.
TEST(Client, TakesAliasesFromTheUsersFileThenTheSystems) {
  TempDir User, System, Mine, Theirs;
  MakeKeyTable(Mine.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"10"});
  MakeKeyTable(Theirs.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"20"});
  std::filesystem::create_directories(User.File("quorin"));
  std::filesystem::create_directories(System.File("quorin"));
  std::ofstream(User.File("quorin/aliases.conf")) << "keys = dir:" << Mine.Name() << "\n";
  std::ofstream(System.File("quorin/aliases.conf")) << "KEYS = dir:" << Theirs.Name() << "\nshared = dir:"
                                                    << Theirs.Name() << "\n";
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  Environment.remove("QUORIN_ALIASES");
  Environment.insert("XDG_CONFIG_HOME", QString::fromStdString(User.Name()));
  Environment.insert("XDG_CONFIG_DIRS", QString::fromStdString("relative:" + System.Name()));
  EXPECT_EQ(Quorin({"next", "--database", "keys"}, Environment).Out, "11\n");
  EXPECT_EQ(Quorin({"next", "--database", "shared"}, Environment).Out, "21\n");
  const Outcome Unknown = Quorin({"next", "--database", "other"}, Environment);
  EXPECT_EQ(Unknown.Status, 1);
  EXPECT_EQ(Unknown.Err, "quorin: Unknown database alias 'other': it is not in " + User.Name() +
                             "/quorin/aliases.conf, nor in " + System.Name() +
                             "/quorin/aliases.conf; write a directory as a path (for instance \"./other\")\n");
}

TEST(Client, WorkstationsRequestingAtOnceGetEveryKeyOnce) {
  TempDir Dir;
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"0"});
  constexpr int Workers = 4, Requests = 50, Reserve = 3;
  std::vector<std::unique_ptr<QProcess>> Running;
  for (int I = 0; I < Workers; ++I) {
    Running.push_back(std::make_unique<QProcess>());
    Running.back()->start(QUORIN_CLI, In(Dir, {"next", "--keep-trying", "--reserve", QString::number(Reserve),
                                               "--count", QString::number(Requests)}));
  }
  std::set<int> Keys;
  GatherKeys(Running, Reserve, Keys);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Keys.size(), size_t{Workers * Requests * Reserve});
  EXPECT_EQ(Sql(Dir.File("quorin1.db"), "SELECT * FROM quorin1;"), std::to_string(Workers * Requests * Reserve));
}

// One key per run, as a script takes them: most runs take theirs without Qt, those that find
// the table busy leave it to the client, which waits. Either way every key once.
TEST(Client, OneKeyRunsAtOnceGetEveryKeyOnce) {
  TempDir Dir;
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"0"});
  constexpr int Workers = 8, Runs = 25;
  std::vector<std::unique_ptr<QProcess>> Running;
  for (int I = 0; I < Workers; ++I) {
    Running.push_back(std::make_unique<QProcess>());
    Running.back()->start("bash", {"-c", "for i in $(seq \"$2\"); do \"$0\" next --database \"$1\" || exit; done",
                                   QUORIN_CLI, QString::fromStdString(Dir.Name()), QString::number(Runs)});
  }
  std::set<int> Keys;
  GatherKeys(Running, 1, Keys);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Keys.size(), size_t{Workers * Runs});
  EXPECT_EQ(*Keys.rbegin(), Workers * Runs);
  EXPECT_EQ(Sql(Dir.File("quorin1.db"), "SELECT * FROM quorin1;"), std::to_string(Workers * Runs));
}

// A key field that cannot take the block: the one-key path writes nothing and the client
// says why, as it always did.
TEST(Client, AKeyFieldThatCannotTakeTheBlockIsTheClientsError) {
  const struct {
    const char* Column;
    const char* Value;
    QStringList Args;
    const char* Error;
  } Cases[] = {
      {"LastKey SMALLINT", "32766", {"next", "--reserve", "2"},
       "quorin: 32768 is not a valid value for field 'LastKey'. The allowed range is -32768 to 32767\n"},
      {"LastKey INTEGER", "2147483647", {"next"},
       "quorin: The key range of quorin1.db is used up: the last key 2147483647 leaves no room for 1 more key\n"},
      {"LastKey INTEGER", "2.5", {"next"}, "the real 2.5"},
      {"LastKey DATE", "'2027-01-02'", {"next"}, "quorin: Cannot access field 'LastKey' as type Integer\n"},
      {"LastKey INTEGER", "1", {"next", "--field", "1"}, "quorin: List index out of bounds\n"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Column) + " " + Case.Value);
    TempDir Dir;
    MakeKeyTable(Dir.File("quorin1.db"), "quorin1", Case.Column, {Case.Value});
    const std::string Before = Sql(Dir.File("quorin1.db"), "SELECT * FROM quorin1;");
    const Outcome Next = Quorin(In(Dir, Case.Args));
    EXPECT_EQ(Next.Status, 1);
    EXPECT_EQ(Next.Out, "");
    EXPECT_NE(Next.Err.find(Case.Error), std::string::npos) << Next.Err;
    EXPECT_EQ(Sql(Dir.File("quorin1.db"), "SELECT * FROM quorin1;"), Before);
  }
}

// The program that takes the one-key path becomes the client for the rest, from where it is
// installed beside it; a copy of it alone says what it misses.
TEST(Client, WithoutTheClientBesideItTheProgramSaysSo) {
  TempDir Dir;
  std::filesystem::copy_file(QUORIN_CLI, Dir.File("quorin"));
  QProcess P;
  P.start(QString::fromStdString(Dir.File("quorin").string()), {"--version"});
  ASSERT_TRUE(P.waitForFinished(60000));
  const std::string Err = P.readAllStandardError().toStdString();
  EXPECT_EQ(P.exitCode(), 1);
  EXPECT_EQ(Err.rfind("quorin: cannot start the client " + Dir.Name() + "/", 0), 0u) << Err;
  EXPECT_NE(Err.find(": No such file or directory\n"), std::string::npos) << Err;
}

// `quorin next > /dev/full` used to exit 0 although no key reached its output.
TEST(Client, AKeyThatCannotBeWrittenIsAFailureNamingTheKey) {
  TempDir Dir;
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"0"});
  // Three keys are asked for so that the stored last key shows where the client stopped: 3 would
  // mean that it went on taking keys it could not deliver.
  const Outcome Next = QuorinIntoFullDevice(In(Dir, {"next", "--count", "3"}));
  EXPECT_EQ(Next.Status, 1);
  EXPECT_NE(Next.Err.find("quorin: cannot write the key 1; it was taken from " + Dir.File("quorin1.db").string() +
                          " but not delivered"),
            std::string::npos)
      << Next.Err;
  // The first key was taken, and the client stopped there.
  EXPECT_EQ(Sql(Dir.File("quorin1.db"), "SELECT * FROM quorin1;"), "1");

  const Outcome Show = QuorinIntoFullDevice(In(Dir, {"show"}));
  EXPECT_EQ(Show.Status, 1);
  EXPECT_NE(Show.Err.find("quorin: cannot write the fields of " + Dir.File("quorin1.db").string()), std::string::npos)
      << Show.Err;

  for (const QStringList& Help : {QStringList{"--help"}, QStringList{"next", "--help"}}) {
    const Outcome Usage = QuorinIntoFullDevice(Help);
    EXPECT_EQ(Usage.Status, 1) << Help.join(" ").toStdString();
    EXPECT_EQ(Usage.Err, "quorin: cannot write the help text\n");
  }
}

// With its standard output closed, the client's next took the descriptor for one of Qt's
// own files (an eventfd): an 8-byte line went into it, exit 0, the key lost without a word.
TEST(Client, AClosedStandardOutputIsAFailureNamingTheKey) {
  for (const char* More : {"", "--count 1"}) {
    SCOPED_TRACE(More);
    TempDir Dir;
    MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"1234566"});
    QProcess P;
    P.start("bash", {"-c", "\"$0\" next --database \"$1\" $2 >&-", QUORIN_CLI, QString::fromStdString(Dir.Name()), More});
    ASSERT_TRUE(P.waitForFinished(60000));
    EXPECT_EQ(P.exitCode(), 1);
    EXPECT_EQ(P.readAllStandardError().toStdString(), "quorin: cannot write the key 1234567; it was taken from " +
                                                          Dir.File("quorin1.db").string() +
                                                          " but not delivered: Bad file descriptor\n");
    EXPECT_EQ(Sql(Dir.File("quorin1.db"), "SELECT * FROM quorin1;"), "1234567");
  }
}

// A bad QUORIN_BUSY_WAIT_MS used to be the default wait without a word, while a bad
// QUORIN_PG_TIMEOUT was an error.
TEST(Client, ABadBusyWaitSettingIsAnErrorAndHandsOutNothing) {
  TempDir Dir;
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"0"});
  for (const char* Setting : {"abc", "-1", "1.5", "60001"}) {
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert("QUORIN_BUSY_WAIT_MS", Setting);
    const Outcome Next = Quorin(In(Dir, {"next"}), Environment);
    EXPECT_EQ(Next.Status, 1) << Setting;
    EXPECT_EQ(Next.Err, std::string("quorin: QUORIN_BUSY_WAIT_MS must be a whole number of milliseconds from 0 to "
                                    "60000, not \"") + Setting + "\".\n");
    EXPECT_EQ(Next.Out, "") << Setting;
  }
  EXPECT_EQ(Sql(Dir.File("quorin1.db"), "SELECT * FROM quorin1;"), "0");
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  Environment.insert("QUORIN_BUSY_WAIT_MS", "0");
  EXPECT_EQ(Quorin(In(Dir, {"next"}), Environment).Out, "1\n");
}

// On a full disk the key line was cut short: "18" of "1820" was left as the last line, which
// a reader takes for key 18. A line is written whole or not at all, and nothing after it.
TEST(Client, AKeyLineCutShortIsTakenBackAndNothingFollowsIt) {
  // Room for the key table's files; the output file is filled up to Room bytes below it.
  constexpr rlim_t Limit = 1 << 20;
  const struct {
    const char* Label;
    size_t Room;
    std::string Delivered;
    int32_t NotDelivered;
  } Cases[] = {
      {"the first line cut", 2, "", 1820},
      {"the second line cut", 7, "1820\n", 1821},
      {"no room for a byte of the second line", 5, "1820\n", 1821},
  };
  for (const auto& C : Cases) {
    TempDir Dir;
    MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"1819"});
    const std::filesystem::path Keys = Dir.File("keys.txt");
    const std::string Before = std::string(Limit - C.Room - 1, 'x') + "\n";
    std::ofstream(Keys) << Before;
    const Outcome Next = QuorinIntoFileOfAtMost(In(Dir, {"next", "--count", "3"}), Keys, Limit);
    EXPECT_EQ(Next.Status, 1) << C.Label;
    EXPECT_EQ(Next.Err, "quorin: cannot write the key " + std::to_string(C.NotDelivered) + "; it was taken from " +
                            Dir.File("quorin1.db").string() + " but not delivered: File too large\n")
        << C.Label;
    EXPECT_TRUE(Contents(Keys) == Before + C.Delivered) << C.Label;
    EXPECT_EQ(Sql(Dir.File("quorin1.db"), "SELECT * FROM quorin1;"), std::to_string(C.NotDelivered)) << C.Label;
  }
}

// A reader that stops early (`quorin next --count N | head -n 1`) used to end the client by
// SIGPIPE, with no word of the key it had taken.
TEST(Client, AReaderThatWentAwayIsAFailureNamingTheKeyNotDelivered) {
  TempDir Dir;
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"0"});
  QProcess P;
  P.start("bash", {"-c", "\"$0\" next --database \"$1\" --count 100000 2>\"$1/err\" | head -n 1; "
                         "echo \"${PIPESTATUS[0]}\"",
                   QUORIN_CLI, QString::fromStdString(Dir.Name())});
  ASSERT_TRUE(P.waitForFinished(60000));
  EXPECT_EQ(P.readAllStandardOutput().toStdString(), "1\n1\n");
  const std::string Err = Contents(Dir.File("err"));
  const std::string Last = Sql(Dir.File("quorin1.db"), "SELECT * FROM quorin1;");
  EXPECT_EQ(Err, "quorin: cannot write the key " + Last + "; it was taken from " + Dir.File("quorin1.db").string() +
                     " but not delivered: Broken pipe\n");
}

// Loading Qt Core took more of a one-key run's time and memory than the request itself, and
// libpq, with the twenty libraries it brings, 6 ms and 6 MiB more: one block of keys from a
// file loads neither, and no run on a file loads libpq.
TEST(Client, AKeyFromAFileLoadsNeitherQtNorLibpq) {
  TempDir Dir;
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"0"});
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  Environment.insert("LD_DEBUG", "files");
  const struct {
    QStringList Args;
    std::string Out;
    bool LoadsQt;
  } Cases[] = {
      {{"next"}, "1\n", false},
      {{"next", "--reserve=5", "--field", "0"}, "2\n", false},
      {{"next", "--count", "2"}, "7\n8\n", true},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Args.join(' ').toStdString());
    const Outcome Next = Quorin(In(Dir, Case.Args), Environment);
    EXPECT_EQ(Next.Status, 0);
    EXPECT_EQ(Next.Out, Case.Out);
    ASSERT_NE(Next.Err.find("libstdc++.so"), std::string::npos) << "the loader said nothing of what it loaded";
    EXPECT_EQ(Next.Err.find("libQt6Core.so") != std::string::npos, Case.LoadsQt);
    EXPECT_EQ(Next.Err.find("libpq.so"), std::string::npos);
  }
}

// A directory named in Latin-1: the one-key path took its keys, while the client, read as
// UTF-8, looked for another name and said the table did not exist (a busy table too).
TEST(Client, TakesKeysFromATableWhoseNameIsNotUtf8) {
  TempDir Dir;
  const std::filesystem::path Latin1 = Dir.File("caf\xe9");
  std::filesystem::create_directories(Latin1);
  MakeKeyTable(Latin1 / "quorin1.db", "quorin1", "LastKey INTEGER", {"0"});
  for (const char* More : {"", "--count 1"}) {
    SCOPED_TRACE(More);
    QProcess P;
    P.start("bash", {"-c", "exec \"$0\" next --database \"$1\"$'\\xe9' $2", QUORIN_CLI,
                     QString::fromStdString(Dir.File("caf").string()), More});
    ASSERT_TRUE(P.waitForFinished(60000));
    EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
    EXPECT_EQ(P.readAllStandardOutput().toStdString(), *More ? "2\n" : "1\n");
  }
}

// A user whose HOME it may not enter (setpriv and some sudo setups leave root's): Qt cannot
// read a qtlogging.ini there, yet the one-key path took the unknown for a trace and loaded Qt
// for every key.
TEST(Client, AHomeThatCannotBeEnteredLoadsNoQt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  TempDir Dir, Home;
  std::filesystem::permissions(Dir.Path(), std::filesystem::perms::all);
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"0"});
  std::filesystem::permissions(Dir.File("quorin1.db"), std::filesystem::perms::all);
  std::filesystem::permissions(Home.Path(), std::filesystem::perms::owner_all);
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  Environment.insert("HOME", QString::fromStdString(Home.Name()));
  Environment.remove("XDG_CONFIG_HOME");
  Environment.insert("LD_DEBUG", "files");
  const Outcome Next = RunClient(In(Dir, {"next"}), /*Unprivileged=*/true, Environment);
  EXPECT_EQ(Next.Status, 0);
  EXPECT_EQ(Next.Out, "1\n");
  ASSERT_NE(Next.Err.find("libstdc++.so"), std::string::npos) << "the loader said nothing of what it loaded";
  EXPECT_EQ(Next.Err.find("libQt6Core.so"), std::string::npos);
}

// In a working directory that was removed, resolving a relative table path used to end the
// client with an uncaught exception.
TEST(Client, ARemovedWorkingDirectoryIsAnErrorNotACrash) {
  TempDir Dir;
  QProcess P;
  P.setWorkingDirectory(QString::fromStdString(Dir.Name()));
  // The argument after the script becomes $0, so the client's path needs no quoting inside it. The
  // shell enters the directory before removing it, and exec puts the client in the shell's place,
  // so the status read below is the client's own.
  P.start("/bin/sh", {"-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$0\" next --database ./keys", QUORIN_CLI});
  ASSERT_TRUE(P.waitForFinished(60000));
  const std::string Err = P.readAllStandardError().toStdString();
  // An uncaught exception would abort the process, which QProcess reports as a crash and not as a
  // normal exit.
  EXPECT_EQ(P.exitStatus(), QProcess::NormalExit) << Err;
  EXPECT_EQ(P.exitCode(), 1) << Err;
  EXPECT_NE(Err.find("quorin: Cannot resolve ./keys/quorin1.db"), std::string::npos) << Err;
}

// `quorin next --database <78-character dir>/tenant1` once took its keys from the parent's key
// table, and later was refused, as was any absolute --database of more than 79 characters
// (script/test failed in a clone under a long path). Names are whole now.
TEST(Client, HandsOutKeysUnderLongNamesAndRefusesOnePastTheSystemsLimit) {
  TempDir Dir;
  const std::string Parent = Dir.Name() + "/" + std::string(77 - Dir.Name().size(), 'p');
  const std::string Deep = Parent + "/" + std::string(60, 'd') + "/" + std::string(200 - 79 - 61, 'e');
  std::filesystem::create_directories(Deep);
  MakeKeyTable(Parent + "/quorin1.db", "quorin1", "LastKey INTEGER", {"7"});
  const QString Child = QString::fromStdString(Deep);
  const QString Table120 = QString::fromStdString("keys." + std::string(115, 'k'));
  ASSERT_EQ(Quorin({"create", "--database", Child, "--start", "10"}).Status, 0);
  ASSERT_EQ(Quorin({"create", "--database", Child, "--table", Table120, "--start", "20"}).Status, 0);
  const Outcome Next = Quorin({"next", "--database", Child});
  EXPECT_EQ(Next.Status, 0) << Next.Err;
  EXPECT_EQ(Next.Out, "11\n");
  const Outcome NextLong = Quorin({"next", "--database", Child, "--table", Table120, "--count", "2"});
  EXPECT_EQ(NextLong.Status, 0) << NextLong.Err;
  EXPECT_EQ(NextLong.Out, "21\n22\n");
  const Outcome Show = Quorin({"show", "--database", Child, "--table", Table120});
  EXPECT_EQ(Show.Out.rfind(Deep + "/" + Table120.toStdString() + "\n", 0), 0u) << Show.Out << Show.Err;
  EXPECT_EQ(Sql(Parent + "/quorin1.db", "SELECT * FROM quorin1;"), "7") << "the parent's key table changed";

  const std::string Name256(256, 'n');
  for (const QStringList& Args : {QStringList{"next"}, QStringList{"show"}, QStringList{"create"}}) {
    const Outcome O = Quorin(QStringList(Args) << "--database" << Child << "--table" << QString::fromStdString(Name256));
    EXPECT_EQ(O.Status, 1) << Args[0].toStdString();
    EXPECT_EQ(O.Err, "quorin: The name '" + Name256 + ".db' in the path of the table is too long: 259 bytes, the "
                     "system takes at most 255 in a name. File: " + Deep + "/" + Name256 + ".db\n")
        << Args[0].toStdString();
    EXPECT_EQ(O.Out, "") << Args[0].toStdString();
  }
}

}  // namespace quorin
