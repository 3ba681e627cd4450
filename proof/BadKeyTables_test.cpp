// The corpus of bad key tables: files that are no key table, or whose key field holds no
// 32-bit integer, and places where no file can be read or written. Each must end in the
// documented exception class with a message that names the problem (and, where the engine
// or the field knows it, the file), never a crash, and leave the file as it was, byte for
// byte. Each case is met twice: by a plain read (the table opened exclusively, its first
// record's key field read with AsInteger) and by a whole request (GetNewKey).
//
// SQLite cannot make a table without columns (CREATE TABLE t () is a syntax error); the
// nearest case is a key field number outside the table's columns. Files that the engine
// takes as key tables are made in the WAL journal, so that the engine's one-time switch of
// the journal (a change of the header, not of the table) does not hide a real write.
#include "quorin/Quorin.h"
#include "SqliteShell.h"
#include "TempDir.h"

#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace quorin {

namespace {

namespace fs = std::filesystem;

struct TOutcome {
  std::string Class;  // "" when nothing was raised
  std::string Message;
  int32_t Value = 0;
};

template <class Body>
TOutcome Outcome(Body&& Run) {
  TOutcome O;
  try {
    O.Value = Run();
  } catch (const EListError& E) {
    O = {"EListError", E.Message()};
  } catch (const EConvertError& E) {
    O = {"EConvertError", E.Message()};
  } catch (const EDBEngineError& E) {
    O = {"EDBEngineError", E.Message()};
  } catch (const EDatabaseError& E) {
    O = {"EDatabaseError", E.Message()};
  } catch (const Exception& E) {
    O = {"Exception", E.Message()};
  } catch (const std::exception& E) {
    O = {"std::exception", E.what()};
  }
  return O;
}

TOutcome ReadKey(const std::string& Database, const std::string& Table, int16_t FieldNo) {
  return Outcome([&] {
    TTable T(nullptr);
    T.SetDatabaseName(Database);
    T.SetTableName(Table);
    T.SetExclusive(true);
    T.Open();
    T.First();
    const int32_t Value = T.Fields(FieldNo)->AsInteger();
    T.Close();
    return Value;
  });
}

TOutcome RequestKey(const std::string& Database, const std::string& Table, int16_t FieldNo) {
  return Outcome([&] {
    TQuorin Q(nullptr);
    Q.SetDatabaseName(Database);
    Q.SetTableName(Table);
    Q.SetFieldNo(FieldNo);
    Q.SetMaxRetries(0);
    return Q.GetNewKey();
  });
}

// What a path holds: a file's bytes, or a directory's entry names.
std::string Contents(const fs::path& Path) {
  if (fs::is_directory(Path)) {
    std::string Names = "directory:";
    for (const auto& Entry : fs::directory_iterator(Path)) Names += " " + Entry.path().filename().string();
    return Names;
  }
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& File, const std::string& Bytes) {
  std::ofstream(File, std::ios::binary) << Bytes;
}

std::string RandomBytes(size_t Count) {
  std::mt19937 Random(20261222);
  std::string Bytes(Count, '\0');
  for (char& B : Bytes) B = static_cast<char>(Random());
  return Bytes;
}

void KeyTableInWal(const fs::path& File, const std::string& Columns, const std::string& Row) {
  Sql(File, "PRAGMA journal_mode=WAL;");
  MakeKeyTable(File, File.stem().string(), Columns, {Row});
}

struct TBadCase {
  const char* Label;
  std::function<void(const fs::path& File)> Make;
  int16_t FieldNo;
  const char* Class;                   // the class raised, "" for none
  std::vector<std::string> Words;      // what the message must say
  bool NamesFile;                      // the message holds the file's path
  int32_t Value;                       // the key read, when nothing is raised
};

}  // namespace

TEST(BadKeyTables, EachGivesAClearErrorAndLeavesTheFileAsItWas) {
  const TBadCase Cases[] = {
      {"an empty file", [](const fs::path& F) { WriteBytes(F, ""); },
       0, "EDatabaseError", {"holds no table"}, true, 0},
      {"random bytes", [](const fs::path& F) { WriteBytes(F, RandomBytes(4096)); },
       0, "EDBEngineError", {"not a SQLite database"}, true, 0},
      {"a SQLite file cut inside its header",
       [](const fs::path& F) {
         MakeKeyTable(F, "quorin1", "LastKey INTEGER", {"5"});
         WriteBytes(F, Contents(F).substr(0, 60));
       },
       0, "EDBEngineError", {"malformed"}, true, 0},
      {"a SQLite file cut before the key table's page",
       [](const fs::path& F) {
         // The filler comes first, so that the key table's page is the file's last one.
         Sql(F, "PRAGMA page_size=512; CREATE TABLE filler (x); INSERT INTO filler VALUES (randomblob(3000));"
                "CREATE TABLE quorin1 (LastKey INTEGER); INSERT INTO quorin1 VALUES (5);");
         const std::string Bytes = Contents(F);
         WriteBytes(F, Bytes.substr(0, Bytes.size() - 512));
       },
       0, "EDBEngineError", {"malformed"}, true, 0},
      {"a key table whose page is damaged",
       [](const fs::path& F) {
         Sql(F, "PRAGMA page_size=512; CREATE TABLE quorin1 (LastKey INTEGER); INSERT INTO quorin1 VALUES (5);");
         std::string Bytes = Contents(F);
         Bytes[512] = '\x7f';  // no kind of b-tree page: the schema reads well, the table does not
         WriteBytes(F, Bytes);
       },
       0, "EDBEngineError", {"malformed"}, true, 0},
      {"a WITHOUT ROWID table",
       [](const fs::path& F) {
         Sql(F, "CREATE TABLE quorin1 (LastKey INTEGER PRIMARY KEY) WITHOUT ROWID; INSERT INTO quorin1 VALUES (5);");
       },
       0, "EDatabaseError", {"WITHOUT ROWID", "ordinary table"}, true, 0},
      {"a SQLite file with no table", [](const fs::path& F) { Sql(F, "PRAGMA user_version=1;"); },
       0, "EDatabaseError", {"holds no table"}, true, 0},
      {"a SQLite file with only a view",
       [](const fs::path& F) { Sql(F, "CREATE VIEW quorin1 AS SELECT 5 AS LastKey;"); },
       0, "EDatabaseError", {"holds no table"}, true, 0},
      {"two tables, none named after the file",
       [](const fs::path& F) { Sql(F, "CREATE TABLE a (LastKey INTEGER); CREATE TABLE b (LastKey INTEGER);"); },
       0, "EDatabaseError", {"several tables", "none is named quorin1"}, true, 0},
      {"two tables, one named after the file: that one",
       [](const fs::path& F) {
         KeyTableInWal(F, "LastKey INTEGER", "5");
         Sql(F, "CREATE TABLE other (LastKey INTEGER); INSERT INTO other VALUES (9);");
       },
       0, "", {}, false, 5},
      {"the key field past the last column (nearest to no columns)",
       [](const fs::path& F) { KeyTableInWal(F, "LastKey INTEGER", "5"); },
       1, "EListError", {"List index out of bounds"}, false, 0},
      {"a negative key field number",
       [](const fs::path& F) { KeyTableInWal(F, "LastKey INTEGER", "5"); },
       -1, "EListError", {"List index out of bounds"}, false, 0},
      {"an INTEGER key column holding text",
       [](const fs::path& F) { KeyTableInWal(F, "LastKey INTEGER", "'abc'"); },
       0, "EDatabaseError", {"'LastKey'", "the text 'abc'", "no 32-bit integer value"}, true, 0},
      {"a TEXT key column holding words",
       [](const fs::path& F) { KeyTableInWal(F, "LastKey TEXT", "'twelve'"); },
       0, "EConvertError", {"'twelve' is not a valid integer value"}, false, 0},
      {"NULL counts as 0", [](const fs::path& F) { KeyTableInWal(F, "LastKey INTEGER", "NULL"); },
       0, "", {}, false, 0},
      {"a real beyond the 32-bit range",
       [](const fs::path& F) { KeyTableInWal(F, "LastKey REAL", "1e12"); },
       0, "EDatabaseError", {"'LastKey'", "the real 1000000000000", "no 32-bit integer value"}, true, 0},
      {"an infinite real", [](const fs::path& F) { KeyTableInWal(F, "LastKey REAL", "9e999"); },
       0, "EDatabaseError", {"'LastKey'", "the real inf", "no 32-bit integer value"}, true, 0},
      {"an integer beyond the 32-bit range",
       [](const fs::path& F) { KeyTableInWal(F, "LastKey INTEGER", "3000000000"); },
       0, "EDatabaseError", {"'LastKey'", "the integer 3000000000", "no 32-bit integer value"}, true, 0},
      {"an INTEGER key column holding a BLOB",
       [](const fs::path& F) { KeyTableInWal(F, "LastKey INTEGER", "x'0102'"); },
       0, "EDatabaseError", {"'LastKey'", "a blob of 2 bytes", "no 32-bit integer value"}, true, 0},
      {"a BLOB key column", [](const fs::path& F) { KeyTableInWal(F, "LastKey BLOB", "x'0102'"); },
       0, "EDatabaseError", {"Cannot access field 'LastKey' as type Integer"}, false, 0},
      {"a directory where the file should be", [](const fs::path& F) { fs::create_directory(F); },
       0, "EDBEngineError", {"unable to open"}, true, 0},
  };
  for (const TBadCase& C : Cases) {
    SCOPED_TRACE(C.Label);
    TempDir Dir;
    const fs::path File = Dir.File("quorin1.db");
    C.Make(File);
    const std::string Before = Contents(File);
    for (const auto& [Way, Take] : {std::pair{"read", &ReadKey}, std::pair{"request", &RequestKey}}) {
      SCOPED_TRACE(Way);
      if (std::string(Way) == "request" && !*C.Class) continue;  // a request writes, by design
      const TOutcome Outcome = Take(Dir.Name(), "quorin1.db", C.FieldNo);
      EXPECT_EQ(Outcome.Class, C.Class) << Outcome.Message;
      for (const std::string& Word : C.Words) EXPECT_NE(Outcome.Message.find(Word), std::string::npos) << Outcome.Message;
      if (C.NamesFile) {
        EXPECT_NE(Outcome.Message.find(File.string()), std::string::npos) << Outcome.Message;
      }
      if (!*C.Class) {
        EXPECT_EQ(Outcome.Value, C.Value);
      }
      EXPECT_TRUE(Contents(File) == Before) << "the file changed";
    }
  }
}

// A name longer than the 79 characters that a table keeps is refused whole: its cut would
// name another table (here the parent's, or one beside the one meant), which must not be read.
TEST(BadKeyTables, ANameLongerThan79CharactersIsRefusedBeforeItsCutReachesATable) {
  TempDir Dir;
  // A parent directory of 78 characters holding a good key table, and a child of it that a cut
  // to 79 characters turns into the parent.
  const fs::path Parent = Dir.Name() + "/" + std::string(77 - Dir.Name().size(), 'p');
  fs::create_directories(Parent / "tenant1");
  const fs::path File = Parent / "quorin1.db";
  MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"5"});
  // A table name whose first 79 characters are another key table's file.
  const std::string Cut = "quorin1" + std::string(72, 'x');
  const fs::path Beside = Dir.File(Cut + ".db");
  MakeKeyTable(Beside, "quorin1", "LastKey INTEGER", {"5"});
  const std::string Before = Contents(File), BesideBefore = Contents(Beside);

  const struct {
    std::string Database, Table, Message;
  } Cases[] = {
      {(Parent / "tenant1").string(), "quorin1.db",
       "The database name '" + Parent.string() + "/\u2026' is too long: at most 79 characters are kept"},
      {Dir.Name(), Cut + std::string(8, 'x') + ".db",
       "The table name '" + Cut + "\u2026' is too long: at most 79 characters are kept"},
  };
  for (const auto& C : Cases)
    for (const TOutcome& O : {ReadKey(C.Database, C.Table, 0), RequestKey(C.Database, C.Table, 0)}) {
      EXPECT_EQ(O.Class, "EDatabaseError") << O.Message;
      EXPECT_EQ(O.Message, C.Message);
    }
  EXPECT_TRUE(Contents(File) == Before) << "the parent's key table changed";
  EXPECT_TRUE(Contents(Beside) == BesideBefore) << "the key table that the cut table name names changed";
  EXPECT_TRUE(fs::is_empty(Parent / "tenant1"));
}

namespace {

// Runs Body as the unprivileged user nobody in a child process, when this process is root
// (for root, file permissions do not bind), and returns what it returned. The child uses no
// connection of the parent's: the engine leaves inherited ones alone.
TOutcome AsUnprivileged(const std::function<TOutcome()>& Body) {
  if (geteuid() != 0) return Body();
  int Pipe[2];
  if (pipe(Pipe) != 0) return {"pipe failed", ""};
  const pid_t Child = fork();
  if (Child == 0) {
    close(Pipe[0]);
    TOutcome O{"cannot become nobody", ""};
    if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) O = Body();
    const std::string Reply = O.Class + '\n' + std::to_string(O.Value) + '\n' + O.Message;
    (void)!write(Pipe[1], Reply.data(), Reply.size());
    _exit(0);
  }
  close(Pipe[1]);
  std::string Reply;
  char Buffer[1024];
  for (ssize_t N; (N = read(Pipe[0], Buffer, sizeof Buffer)) > 0;) Reply.append(Buffer, static_cast<size_t>(N));
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (!WIFEXITED(Status)) return {"the child crashed", ""};
  TOutcome O;
  std::istringstream In(Reply);
  std::string Value;
  std::getline(In, O.Class);
  std::getline(In, Value);
  O.Value = Value.empty() ? 0 : std::stoi(Value);
  O.Message.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  return O;
}

// The key read through a shared open, which takes no write lock.
TOutcome ReadShared(const std::string& Database) {
  return Outcome([&] {
    TTable T(nullptr);
    T.SetDatabaseName(Database);
    T.SetTableName("quorin1.db");
    T.Open();
    return T.Fields(0)->AsInteger();
  });
}

// The value written back through the table, as a request would.
TOutcome WriteKey(const std::string& Database, int32_t Value) {
  return Outcome([&] {
    TTable T(nullptr);
    T.SetDatabaseName(Database);
    T.SetTableName("quorin1.db");
    T.SetExclusive(true);
    T.Open();
    T.First();
    T.Edit();
    T.Fields(0)->SetAsInteger(Value);
    T.Post();
    T.Close();
    return Value;
  });
}

struct TPermissionCase {
  const char* Label;
  fs::perms Mode;
  bool Wal;
  std::function<TOutcome(const std::string& Database)> Try;
  const char* Class;
  std::string Word;
  int32_t Value;
};

}  // namespace

TEST(BadKeyTables, AFileWithoutReadOrWritePermission) {
  const TPermissionCase Cases[] = {
      {"no read permission", fs::perms::owner_write, false,
       [](const std::string& D) { return ReadKey(D, "quorin1.db", 0); }, "EDBEngineError", "unable to open", 0},
      {"no write permission: reading works", fs::perms::owner_read, false,
       [](const std::string& D) { return ReadShared(D); },
       "", "", 5},
      {"no write permission: the write fails", fs::perms::owner_read, false,
       [](const std::string& D) { return WriteKey(D, 6); }, "EDBEngineError", "The file is read-only.", 0},
      {"no write permission, WAL journal: the write fails", fs::perms::owner_read, true,
       [](const std::string& D) { return WriteKey(D, 6); }, "EDBEngineError", "The file is read-only.", 0},
      {"no write permission: a request fails", fs::perms::owner_read, false,
       [](const std::string& D) { return RequestKey(D, "quorin1.db", 0); }, "EDBEngineError", "The file is read-only.", 0},
  };
  for (const TPermissionCase& C : Cases) {
    SCOPED_TRACE(C.Label);
    TempDir Dir;
    // The unprivileged user must reach a directory of its own, where it may make journals.
    fs::permissions(Dir.Path(), fs::perms::owner_all | fs::perms::others_exec);
    const fs::path Home = Dir.File("home");
    fs::create_directory(Home);
    const fs::path File = Home / "quorin1.db";
    if (C.Wal) Sql(File, "PRAGMA journal_mode=WAL;");
    MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"5"});
    if (geteuid() == 0) {
      ASSERT_EQ(chown(Home.c_str(), 65534, 65534), 0);
      ASSERT_EQ(chown(File.c_str(), 65534, 65534), 0);
    }
    fs::permissions(File, C.Mode);
    const std::string Before = Contents(File);

    const TOutcome O = AsUnprivileged([&] { return C.Try(Home.string()); });
    EXPECT_EQ(O.Class, C.Class) << O.Message;
    EXPECT_NE(O.Message.find(C.Word), std::string::npos) << O.Message;
    if (*C.Class) {
      EXPECT_NE(O.Message.find(File.string()), std::string::npos) << O.Message;
    } else {
      EXPECT_EQ(O.Value, C.Value);
    }
    EXPECT_TRUE(Contents(File) == Before) << "the file changed";
    EXPECT_EQ(Sql(File, "SELECT LastKey FROM quorin1;"), "5");
  }
}

}  // namespace quorin
