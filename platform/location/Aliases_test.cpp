/*
 * Writes real alias files into a temporary directory and looks names up through FindAlias,
 * comparing either the alias found or the text of the EDatabaseError. Two rules run through the
 * error cases: a bad line fails the lookup of a good alias in the same file, and no message may
 * show a piece of a password. One test has to wait for its file to age, because a file changed
 * moments ago is not kept between lookups. The last test writes no file and steers AliasFile
 * through environment variables.
 */
#include "Aliases.h"

#include "quorin/Exceptions.h"
#include "ScopedEnvironment.h"
#include "TempDir.h"

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

namespace quorin {

namespace {

// The unnamed stream is destroyed at the end of its statement, so the text is flushed and the file
// closed before a lookup can read it. The file name is fixed: a second call with the same Dir
// replaces the earlier text.
std::filesystem::path Write(const TempDir& Dir, const std::string& Text) {
  const std::filesystem::path File = Dir.File("aliases.conf");
  std::ofstream(File) << Text;
  return File;
}

// The placeholder makes a missing error fail the callers' text comparisons with a readable result.
// An exception of another type is not caught here and fails the test by itself.
std::string ErrorOf(const std::filesystem::path& File, const std::string& Name) {
  try {
    FindAlias(File, Name);
  } catch (const EDatabaseError& E) {
    return E.Message();
  }
  return "(no error)";
}

// The first three characters in a row of Password that Message shows (any longer piece holds
// such three); "" when none.
std::string PieceShown(const std::string& Message, const std::string& Password) {
  // Adding to At, not subtracting from the unsigned size, avoids wrapping when Password has fewer
  // than three characters; the loop then does not run. For "s3cr3t" the pieces tried are "s3c",
  // "3cr", "cr3" and "r3t".
  for (size_t At = 0; At + 3 <= Password.size(); ++At)
    if (Message.find(Password.substr(At, 3)) != std::string::npos) return Password.substr(At, 3);
  return "";
}

}  // namespace

TEST(FindAlias, ReadsEachKindIgnoringCommentsBlanksAndCase) {
  TempDir Dir;
  const auto File = Write(Dir,
                          "# key tables\n"
                          "\n"
                          "  keys = dir:/srv/keys  \n"
                          "shared=postgresql:host=db.example port=5433 dbname='key tables'\n"
                          "\t# indented comment\n"
                          "remote = postgresql://db.example:5433/keys?sslmode=require\n"
                          "office = pg-service:keys\n"
                          "hashed = dir:/srv/keys #2\n");
  // Targets are compared whole, which pins what parsing rewrites: a URI keeps its "postgresql:", a
  // keyword string loses it, and "pg-service:keys" becomes "service=keys".
  const struct {
    const char* Name;
    TAlias::TKind Kind;
    const char* Target;
  } Cases[] = {
      {"keys", TAlias::TKind::Directory, "/srv/keys"},
      {"KEYS", TAlias::TKind::Directory, "/srv/keys"},
      {"shared", TAlias::TKind::Postgres, "host=db.example port=5433 dbname='key tables'"},
      {"remote", TAlias::TKind::Postgres, "postgresql://db.example:5433/keys?sslmode=require"},
      {"office", TAlias::TKind::Postgres, "service=keys"},
      {"hashed", TAlias::TKind::Directory, "/srv/keys #2"},  // a "#" within a line is no comment
  };
  for (const auto& C : Cases) {
    const std::optional<TAlias> A = FindAlias(File, C.Name);
    // Stops the test here when nothing is found, as the next lines dereference A.
    ASSERT_TRUE(A) << C.Name;
    EXPECT_EQ(A->Kind, C.Kind) << C.Name;
    EXPECT_EQ(A->Target, C.Target) << C.Name;
  }
  EXPECT_FALSE(FindAlias(File, "other"));
  EXPECT_FALSE(FindAlias(Dir.File("missing.conf"), "keys"));
}

TEST(FindAlias, AMalformedLineIsAnErrorNamingTheFileAndTheLine) {
  const struct {
    const char* Line;
    const char* Why;
  } Errors[] = {
      {"keys dir:/srv/keys", "expected NAME = dir:PATH"},
      {" = dir:/srv/keys", "the alias has no name"},
      {"my keys = dir:/srv/keys", "a name holds no"},
      {"a/b = dir:/srv/keys", "a name holds no"},
      {"keys = /srv/keys", "the target begins with dir:, postgresql: or pg-service:"},
      {"keys = dir:srv/keys", "the directory must be an absolute path"},
      {"keys = postgresql:host", "missing \"=\" after \"host\""},
      {"keys = postgresql:colour=red", "invalid connection option \"colour\""},
      {"keys = pg-service:", "a service name is one word"},
      {"keys = pg-service:a b", "a service name is one word"},
      {"FINE = dir:/b", "alias 'FINE' is defined twice"},
  };
  TempDir Dir;
  for (const auto& E : Errors) {
    // The line under test stands third, behind the valid alias that is looked up, so an error
    // proves that reading goes on past the match. It also gives "FINE" a name to collide with,
    // since case is ignored.
    const auto File = Write(Dir, std::string("# first\nfine = dir:/srv\n") + E.Line + "\n");
    const std::string Message = ErrorOf(File, "fine");
    const std::string Where = File.string() + ":3: ";
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(Message.rfind(Where, 0), 0u) << E.Line << ": " << Message;
    EXPECT_NE(Message.find(E.Why), std::string::npos) << E.Line << ": " << Message;
  }
}

TEST(FindAlias, RefusesAPasswordWithoutShowingIt) {
  TempDir Dir;
  for (const char* Line : {"k = postgresql:host=db password=s3cr3t dbname=keys",
                           "k = postgresql:host=db password = 's3cr3t phrase'",
                           "k = postgresql://user:s3cr3t@db/keys",
                           "k = postgresql://db/keys?password=s3cr3t",
                           "k = postgresql:host=db sslpassword=s3cr3t",
                           "k = postgresql://db/keys?sslpassword=s3cr3t"}) {
    const auto File = Write(Dir, std::string(Line) + "\n");
    const std::string Message = ErrorOf(File, "k");
    // libpq can parse these lines, so the refusal has to come from the password check that follows
    // parsing; a parse failure would word its message differently.
    EXPECT_EQ(Message.rfind(File.string() + ":1: alias 'k' holds a password", 0), 0u) << Line << ": " << Message;
    EXPECT_NE(Message.find("password file"), std::string::npos) << Message;
    EXPECT_EQ(Message.find("s3cr3t"), std::string::npos) << Message;
  }
}

// libpq quotes what it could not read ("50%off", "ret" of "sec ret", a whole URI), and
// every line is checked, whichever alias is looked up: a malformed line shows no piece of
// its password.
TEST(FindAlias, AMalformedLineShowsNoPieceOfAPassword) {
  const struct {
    const char* Line;
    // Holds each spelling that could leak: with the backslash as typed in the file, and without it
    // as libpq reads the value. Text after a closing quote, such as "Km4", is listed too.
    std::vector<std::string> Passwords;
  } Cases[] = {
      {"k = postgresql://u:Zq7%Xj9@h/db", {"Zq7%Xj9"}},
      {"k = postgresql://u:Zq7/Xj9@h/db", {"Zq7/Xj9"}},  // well-formed to libpq: port Zq7, database Xj9@h/db
      {"k = postgresql://u:Zq7?Xj9@[::1", {"Zq7?Xj9"}},  // the whole URI quoted
      {"k = postgresql://u:Zq7:Xj@9Wv%@h/db", {"Zq7:Xj@9Wv%"}},
      {"k = postgresql://h/db?password=Zq7%Xj9", {"Zq7%Xj9"}},
      {"k = postgresql://h/db?PassWord=Zq7%Xj9", {"Zq7%Xj9"}},
      {"k = postgresql://h/db?pa%73sword=Zq7%Xj9", {"Zq7%Xj9"}},
      {"k = postgresql://h/db?sslpassword=Zq7%Xj9", {"Zq7%Xj9"}},
      {"k = postgresql:host=h password=Zq7 Xj9", {"Zq7 Xj9"}},
      {"k = postgresql:host=h sslpassword=Zq7 Xj9", {"Zq7 Xj9"}},
      {"k = postgresql:PASSWORD=Zq7 Xj9", {"Zq7 Xj9"}},
      {"k = postgresql:password='Zq7\\'Xj 9Wv' Km4", {"Zq7\\'Xj 9Wv", "Zq7'Xj 9Wv", "Km4"}},
      {"k = postgresql:password='Zq7\\'Xj 9Wv", {"Zq7\\'Xj 9Wv", "Zq7'Xj 9Wv"}},  // unterminated
      {"k = postgresql:password=Zq7Wv2 password=Xj9 Km4", {"Zq7Wv2", "Xj9 Km4"}},
      {"k = postgresql:password=Zq7=Xj9 Wv4", {"Zq7=Xj9 Wv4"}},
      {"k = postgresql:password=Zq7 Xj9=Wv4", {"Zq7 Xj9=Wv4"}},
      {"k = postgresql:password=s3cr3t host", {"s3cr3t"}},
      {"k = postgresql:password:Zq7Xj9", {"Zq7Xj9"}},  // no connection string at all
      {"k = postgresql:u/Zq7Xj9@h", {"Zq7Xj9"}},
      {"postgresql://u:Zq7=Xj9@h/db", {"Zq7=Xj9"}},  // the name left out: "postgresql://u:Zq7" is no name
  };
  TempDir Dir;
  for (const auto& C : Cases) {
    const auto File = Write(Dir, std::string("# first\nfine = dir:/srv\n") + C.Line + "\n");
    const std::string Message = ErrorOf(File, "fine");
    EXPECT_EQ(Message.rfind(File.string() + ":3: ", 0), 0u) << C.Line << ": " << Message;
    for (const std::string& Password : C.Passwords)
      EXPECT_EQ(PieceShown(Message, Password), "") << C.Line << ": " << Message;
  }
}

// A file that has not changed for a while is kept between lookups; an edit of the same size
// is still seen at the next one, and so is a mistake it brings.
TEST(FindAlias, AnEditIsSeenAtTheNextLookupWhenTheFileWasKept) {
  TempDir Dir;
  const auto File = Write(Dir, "keys = dir:/srv/keys\n");
  // The cache compares whole seconds and wants a difference of at least 2. Waiting 2.1 seconds
  // ensures it: a change at 10.0 read at 12.1 gives 2, one at 10.9 read at 13.0 gives 3.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ASSERT_EQ(FindAlias(File, "keys")->Target, "/srv/keys");
  // The stamp is unchanged, so this lookup can be answered from the kept copy.
  ASSERT_EQ(FindAlias(File, "keys")->Target, "/srv/keys");
  // The file is rewritten in place at the same length, so only its time of change differs from the
  // kept stamp.
  Write(Dir, "keys = dir:/srv/yeks\n");
  EXPECT_EQ(FindAlias(File, "keys")->Target, "/srv/yeks");
  // The extra newline makes up for the dropped "/", so the size stays at 21 bytes.
  Write(Dir, "keys = dir:srv/keys\n\n");
  EXPECT_NE(ErrorOf(File, "keys").find("aliases.conf:1: alias 'keys': the directory must be an absolute path"),
            std::string::npos);
}

TEST(AliasFile, FollowsTheSettingThenTheConfigurationDirectories) {
  // Each row takes away a source that ranks higher, down to an empty path when none is left. The
  // row with "" expects an empty variable to count as unset.
  const struct {
    const char *Setting, *Config, *Home, *File;
  } Cases[] = {
      {"/etc/quorin.conf", "/cfg", "/home/u", "/etc/quorin.conf"},
      {nullptr, "/cfg", "/home/u", "/cfg/quorin/aliases.conf"},
      {nullptr, nullptr, "/home/u", "/home/u/.config/quorin/aliases.conf"},
      {"", "", "/home/u", "/home/u/.config/quorin/aliases.conf"},
      {nullptr, nullptr, nullptr, ""},
  };
  // Keeps a null pointer, for no value, apart from "", for a variable that is set but empty.
  const auto Optional = [](const char* V) { return V ? std::optional<std::string>(V) : std::nullopt; };
  for (const auto& C : Cases) {
    ScopedEnvironment Setting("QUORIN_ALIASES", Optional(C.Setting));
    ScopedEnvironment Config("XDG_CONFIG_HOME", Optional(C.Config));
    ScopedEnvironment Home("HOME", Optional(C.Home));
    EXPECT_EQ(AliasFile(), C.File);
  }
}

}  // namespace quorin
