// The client as scripts use it: a separate process, its output and its exit status.
#include "CommandLine.h"
#include "SqliteShell.h"
#include "TempDir.h"

#include <QProcess>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>

namespace quorin {

namespace {

struct Outcome {
  int Status;
  std::string Out, Err;
};

Outcome Quorin(const QStringList& Args) {
  QProcess P;
  P.start(QUORIN_CLI, Args);
  EXPECT_TRUE(P.waitForFinished(60000)) << "quorin did not finish";
  return {P.exitCode(), P.readAllStandardOutput().toStdString(), P.readAllStandardError().toStdString()};
}

// Runs the client with its standard output on a device that refuses every write.
Outcome QuorinIntoFullDevice(const QStringList& Args) {
  QProcess P;
  P.setStandardOutputFile("/dev/full");
  P.start(QUORIN_CLI, Args);
  EXPECT_TRUE(P.waitForFinished(60000)) << "quorin did not finish";
  return {P.exitCode(), "", P.readAllStandardError().toStdString()};
}

QStringList In(const TempDir& Dir, QStringList Args) { return Args << "--database" << QString::fromStdString(Dir.Name()); }

}  // namespace

TEST(Client, CreatesAKeyTableAndHandsOutKeys) {
  TempDir Dir;
  ASSERT_EQ(Quorin(In(Dir, {"create", "--start", "100"})).Status, 0);
  EXPECT_EQ(Sql(Dir.File("quorin1.db"), "SELECT * FROM quorin1;"), "100");

  const Outcome Next = Quorin(In(Dir, {"next", "--reserve", "5", "--count", "2"}));
  EXPECT_EQ(Next.Status, 0) << Next.Err;
  EXPECT_EQ(Next.Out, "101\n106\n");
  EXPECT_EQ(Sql(Dir.File("quorin1.db"), "SELECT * FROM quorin1;"), "110");

  const Outcome Show = Quorin(In(Dir, {"show"}));
  EXPECT_EQ(Show.Status, 0) << Show.Err;
  EXPECT_NE(Show.Out.find("0\tLastKey\tinteger\t110"), std::string::npos) << Show.Out;
}

TEST(Client, CreateRefusesToOverwrite) {
  TempDir Dir;
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"7"});
  const Outcome Create = Quorin(In(Dir, {"create"}));
  EXPECT_EQ(Create.Status, 1);
  EXPECT_NE(Create.Err.find("quorin1.db"), std::string::npos) << Create.Err;
  EXPECT_EQ(Sql(Dir.File("quorin1.db"), "SELECT * FROM quorin1;"), "7");
}

TEST(Client, ExitStatusTellsWhatHappened) {
  TempDir Dir;
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"0"});
  const Outcome Usage = Quorin({"next", "--reserve", "0"});
  EXPECT_EQ(Usage.Status, 2);
  EXPECT_EQ(Usage.Err.rfind("quorin: --reserve: 0 is outside 1 to 2147483647\n\nusage: quorin next", 0), 0u)
      << Usage.Err;

  const Outcome Missing = Quorin(In(Dir, {"next", "--table", "absent"}));
  EXPECT_EQ(Missing.Status, 1);
  EXPECT_NE(Missing.Err.find("absent.db"), std::string::npos) << Missing.Err;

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
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER, Note TEXT, Rate REAL, Small SMALLINT, Gap INTEGER",
               {"41, 'a \"b\"', 2.5, 7, NULL"});
  const Outcome Json = Quorin(In(Dir, {"show", "--json"}));
  EXPECT_EQ(Json.Status, 0) << Json.Err;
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
                           "QUORIN_ALIASES", "quorin next --database ./data"})
    EXPECT_NE(Page.find(Part), std::string::npos) << Part;

  const struct {
    const char* Words;
    const char* Offers;
  } Completions[] = {
      {"quorin ''", "next create show --help --version"},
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
  for (auto& P : Running) {
    ASSERT_TRUE(P->waitForFinished(120000));
    ASSERT_EQ(P->exitCode(), 0) << P->readAllStandardError().toStdString();
    for (const QByteArray& Line : P->readAllStandardOutput().split('\n')) {
      if (Line.isEmpty()) continue;
      for (int K = 0; K < Reserve; ++K) EXPECT_TRUE(Keys.insert(Line.toInt() + K).second) << "key twice";
    }
  }
  EXPECT_EQ(Keys.size(), size_t{Workers * Requests * Reserve});
  EXPECT_EQ(Sql(Dir.File("quorin1.db"), "SELECT * FROM quorin1;"), std::to_string(Workers * Requests * Reserve));
}

// `quorin next > /dev/full` used to exit 0 although no key reached its output.
TEST(Client, AKeyThatCannotBeWrittenIsAFailureNamingTheKey) {
  TempDir Dir;
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"0"});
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

// In a working directory that was removed, resolving a relative table path used to end the
// client with an uncaught exception.
TEST(Client, ARemovedWorkingDirectoryIsAnErrorNotACrash) {
  TempDir Dir;
  QProcess P;
  P.setWorkingDirectory(QString::fromStdString(Dir.Name()));
  P.start("/bin/sh", {"-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$0\" next --database ./keys", QUORIN_CLI});
  ASSERT_TRUE(P.waitForFinished(60000));
  const std::string Err = P.readAllStandardError().toStdString();
  EXPECT_EQ(P.exitStatus(), QProcess::NormalExit) << Err;
  EXPECT_EQ(P.exitCode(), 1) << Err;
  EXPECT_NE(Err.find("quorin: Cannot resolve ./keys/quorin1.db"), std::string::npos) << Err;
}

// `quorin next --database <78-character dir>/tenant1` used to take its keys from the parent's
// key table: the table services cut the name to "<78-character dir>/".
TEST(Client, ANameLongerThanATableKeepsFailsAndLeavesTheTableItsCutNamesAlone) {
  TempDir Dir;
  const std::string Parent = Dir.Name() + "/" + std::string(77 - Dir.Name().size(), 'p');
  std::filesystem::create_directories(Parent + "/tenant1");
  MakeKeyTable(Parent + "/quorin1.db", "quorin1", "LastKey INTEGER", {"7"});
  const auto Bytes = [&] {
    std::ifstream In(Parent + "/quorin1.db", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  };
  const std::string Before = Bytes();
  const QString Child = QString::fromStdString(Parent + "/tenant1");
  const std::string Refusal =
      "quorin: The database name '" + Parent + "/\u2026' is too long: at most 79 characters are kept\n";
  for (const QStringList& Args : {QStringList{"next"}, QStringList{"show"}, QStringList{"create", "--table", "more"}}) {
    const Outcome O = Quorin(QStringList(Args) << "--database" << Child);
    EXPECT_EQ(O.Status, 1) << Args[0].toStdString();
    EXPECT_EQ(O.Err, Refusal) << Args[0].toStdString();
    EXPECT_EQ(O.Out, "") << Args[0].toStdString();
  }
  EXPECT_TRUE(Bytes() == Before) << "the parent's key table changed";
  EXPECT_FALSE(std::filesystem::exists(Parent + "/more.db"));
  EXPECT_TRUE(std::filesystem::is_empty(Parent + "/tenant1"));
}

}  // namespace quorin
