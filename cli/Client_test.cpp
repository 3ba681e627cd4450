// The client as scripts use it: a separate process, its output and its exit status.
#include "SqliteShell.h"
#include "TempDir.h"

#include <QProcess>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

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
  EXPECT_NE(Show.Out.find("0\tLastKey\tTIntegerField\t110"), std::string::npos) << Show.Out;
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
  EXPECT_NE(Usage.Err.find("usage: quorin"), std::string::npos) << Usage.Err;

  const Outcome Missing = Quorin(In(Dir, {"next", "--table", "absent"}));
  EXPECT_EQ(Missing.Status, 1);
  EXPECT_NE(Missing.Err.find("absent.db"), std::string::npos) << Missing.Err;

  ShellHolder Shell(Dir.File("quorin1.db"));
  const Outcome Locked = Quorin(In(Dir, {"next", "--retries", "1"}));
  EXPECT_EQ(Locked.Status, 3);
  EXPECT_NE(Locked.Err.find("quorin1.db could not be locked."), std::string::npos) << Locked.Err;
  EXPECT_EQ(Locked.Out, "");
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
