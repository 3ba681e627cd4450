// The alias file: read again whenever it changed (an edit takes effect at the next open),
// every line checked. Connection strings are checked with libpq's own
// parser, so what is accepted here is what libpq will take.
#include "Aliases.h"

#include "ConfigDirectories.h"
#include "quorin/Exceptions.h"
#include "Secrets.h"
#include "SysUtils.h"

#include <libpq-fe.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

namespace quorin {

namespace {

std::string Trim(const std::string& Text) {
  const size_t First = Text.find_first_not_of(" \t\r");
  if (First == std::string::npos) return "";
  return Text.substr(First, Text.find_last_not_of(" \t\r") - First + 1);
}

bool SameAlias(const std::string& A, const std::string& B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](unsigned char X, unsigned char Y) {
           return std::tolower(X) == std::tolower(Y);
         });
}

bool StartsWith(const std::string& Text, const std::string& Prefix) { return Text.rfind(Prefix, 0) == 0; }

class LineError {
public:
  LineError(const std::filesystem::path& File, int Line) : FWhere(File.string() + ":" + std::to_string(Line) + ": ") {}
  [[noreturn]] void operator()(const std::string& What) const { throw EDatabaseError(FWhere + HidePasswords(What)); }

private:
  std::string FWhere;
};

constexpr const char* KeepPasswordsElsewhere =
    "passwords are not kept in this file: put it in libpq's password file (~/.pgpass, or the file PGPASSFILE "
    "names) or in a service of libpq's service file (~/.pg_service.conf) and name that service with "
    "pg-service:NAME";

std::string OptionValue(const PQconninfoOption* Options, const char* Keyword) {
  for (const PQconninfoOption* O = Options; O->keyword; ++O)
    if (std::string(O->keyword) == Keyword && O->val) return O->val;
  return "";
}

// A host that is a directory is reached through the socket <directory>/.s.PGSQL.<port>, whose
// path must fit a socket address: libpq would say so only at each connect, as a server that
// is unavailable, which a client that keeps trying would try again for nothing.
void CheckSocketPaths(const std::string& Hosts, const std::string& Ports, const std::string& Alias,
                      const LineError& Fail) {
  constexpr size_t Most = sizeof(sockaddr_un::sun_path) - 1;
  const std::vector<std::string> HostList = SplitAt(Hosts, ','), PortList = SplitAt(Ports, ',');
  for (size_t I = 0; I < HostList.size(); ++I) {
    if (!StartsWith(HostList[I], "/")) continue;
    std::string Port = PortList.size() == 1 ? PortList[0] : I < PortList.size() ? PortList[I] : "";
    if (Port.empty()) Port = EnvironmentValue("PGPORT");
    if (Port.empty()) Port = "5432";
    const std::string Socket = HostList[I] + "/.s.PGSQL." + Port;
    if (Socket.size() > Most)
      Fail(Alias + ": the server's socket " + Socket + " is " + std::to_string(Socket.size()) +
           " bytes long, and a Unix socket's path is at most " + std::to_string(Most) +
           " bytes: put the socket in a shorter directory (unix_socket_directories) or link one to it");
  }
}

// Refuses a connection that libpq would not take, that holds a password of any kind, or whose
// socket path no socket can have.
void CheckConnection(const std::string& Connection, const std::string& Name, const LineError& Fail) {
  const std::string Alias = "alias '" + Name + "'";
  char* Message = nullptr;
  PQconninfoOption* Options = PQconninfoParse(Connection.c_str(), &Message);
  if (!Options) {
    const std::string Text = LibpqMessage(Message);
    PQfreemem(Message);
    // libpq quotes what it could not read, and where a password begins and ends in a malformed
    // string is anyone's guess: "sec ret", "50%off" and "a/b" each come out in part or whole.
    if (MayHoldPassword(Connection))
      Fail(Alias + ": the connection string is malformed; libpq's explanation is not shown, as the string may "
                   "hold a password (" + KeepPasswordsElsewhere + ")");
    Fail(Alias + ": " + Text);
  }
  // libpq marks every secret setting (password, sslpassword, any it adds later) with "*". What
  // a message would mask counts too: a URI password holding "/" is read as a port and a database.
  bool HasPassword = HidePasswords(Connection) != Connection;
  for (const PQconninfoOption* O = Options; O->keyword; ++O)
    HasPassword = HasPassword || (O->val && O->dispchar && std::string(O->dispchar) == "*");
  const std::string Hosts = OptionValue(Options, "host"), Ports = OptionValue(Options, "port");
  PQconninfoFree(Options);
  if (HasPassword) Fail(Alias + " holds a password; " + KeepPasswordsElsewhere);
  CheckSocketPaths(Hosts, Ports, Alias, Fail);
}

TAlias ParseLine(const std::string& Line, const LineError& Fail) {
  const size_t Equals = Line.find('=');
  if (Equals == std::string::npos)
    Fail("expected NAME = dir:PATH, NAME = postgresql:CONNECTION or NAME = pg-service:SERVICE");
  TAlias Alias;
  Alias.Name = Trim(Line.substr(0, Equals));
  if (Alias.Name.empty()) Fail("the alias has no name");
  // Not shown: what stands before the first "=" may be part of a password ("u:Zq=7@h").
  if (Alias.Name.find_first_of("/:\\ \t") != std::string::npos)
    Fail("the text before the first \"=\" is no alias name: a name holds no \"/\", \":\", \"\\\" or blank");
  const std::string Value = Trim(Line.substr(Equals + 1));
  if (StartsWith(Value, "dir:")) {
    Alias.Target = Trim(Value.substr(4));
    if (!std::filesystem::path(Alias.Target).is_absolute())
      Fail("alias '" + Alias.Name + "': the directory must be an absolute path");
  } else if (StartsWith(Value, "postgresql:")) {
    Alias.Kind = TAlias::TKind::Postgres;
    const std::string Rest = Trim(Value.substr(11));
    Alias.Target = StartsWith(Rest, "//") ? "postgresql:" + Rest : Rest;
    CheckConnection(Alias.Target, Alias.Name, Fail);
  } else if (StartsWith(Value, "pg-service:")) {
    Alias.Kind = TAlias::TKind::Postgres;
    const std::string Service = Trim(Value.substr(11));
    if (Service.empty() || Service.find_first_of(" \t'\\=") != std::string::npos)
      Fail("alias '" + Alias.Name + "': a service name is one word");
    Alias.Target = "service=" + Service;
  } else {
    Fail("alias '" + Alias.Name + "': the target begins with dir:, postgresql: or pg-service:");
  }
  return Alias;
}

}  // namespace

std::vector<std::filesystem::path> AliasFiles() {
  if (const std::string File = EnvironmentValue("QUORIN_ALIASES"); !File.empty()) return {File};
  const std::filesystem::path Own = std::filesystem::path("quorin") / "aliases.conf";
  std::vector<std::filesystem::path> Files;
  if (const std::optional<std::filesystem::path> User = UserConfigDirectory()) Files.push_back(*User / Own);
  // A relative entry is no place: it would change with the working directory.
  for (const std::filesystem::path& Dir : SystemConfigDirectories())
    if (Dir.is_absolute()) Files.push_back(Dir / Own);
  return Files;
}

namespace {

// Every alias of File, each line checked.
std::vector<TAlias> ReadAliases(std::ifstream& In, const std::filesystem::path& File) {
  std::vector<TAlias> Aliases;
  std::string Line;
  for (int Number = 1; std::getline(In, Line); ++Number) {
    const std::string Text = Trim(Line);
    if (Text.empty() || Text.front() == '#') continue;
    const LineError Fail(File, Number);
    TAlias Alias = ParseLine(Text, Fail);
    for (const TAlias& Before : Aliases)
      if (SameAlias(Before.Name, Alias.Name)) Fail("alias '" + Alias.Name + "' is defined twice");
    Aliases.push_back(std::move(Alias));
  }
  if (In.bad()) throw EDatabaseError("Cannot read the alias file " + File.string());
  return Aliases;
}

// What a file was when it was read: an edit changes its size or its time of change.
struct FileStamp {
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  timespec Changed{};
  bool operator==(const FileStamp& O) const {
    return Device == O.Device && Inode == O.Inode && Size == O.Size && Changed.tv_sec == O.Changed.tv_sec &&
           Changed.tv_nsec == O.Changed.tv_nsec;
  }
};

// The files read, each kept while it stays as it was. A file changed less than two seconds
// before it was read is read again each time: within the granularity of the file system's
// clock, a second edit could leave its stamp as it was.
class AliasCache {
public:
  std::optional<std::vector<TAlias>> Find(const std::filesystem::path& File, const FileStamp& Stamp) {
    const std::lock_guard<std::mutex> Lock(FMutex);
    const auto It = FFiles.find(File);
    if (It == FFiles.end() || !(Stamp == It->second.Stamp)) return std::nullopt;
    return It->second.Aliases;
  }
  void Keep(const std::filesystem::path& File, const FileStamp& Stamp, const std::vector<TAlias>& Aliases) {
    timespec Now{};
    clock_gettime(CLOCK_REALTIME, &Now);
    if (Now.tv_sec - Stamp.Changed.tv_sec < 2) return;
    const std::lock_guard<std::mutex> Lock(FMutex);
    FFiles[File] = {Stamp, Aliases};
  }

private:
  struct Kept {
    FileStamp Stamp;
    std::vector<TAlias> Aliases;
  };
  std::mutex FMutex;
  std::map<std::filesystem::path, Kept> FFiles;
};

AliasCache& Cache() {
  static AliasCache TheCache;
  return TheCache;
}

std::optional<FileStamp> StampOf(const std::filesystem::path& File) {
  struct stat Status {};
  if (stat(File.c_str(), &Status) != 0) return std::nullopt;
  return FileStamp{Status.st_dev, Status.st_ino, Status.st_size, Status.st_ctim};
}

}  // namespace

std::vector<TAlias> AliasesIn(const std::filesystem::path& File) {
  const std::optional<FileStamp> Stamp = StampOf(File);
  if (std::optional<std::vector<TAlias>> Kept = Stamp ? Cache().Find(File, *Stamp) : std::nullopt) return *Kept;
  std::ifstream In(File);
  if (!In) {
    std::error_code Unknown;
    if (!std::filesystem::exists(File, Unknown) && !Unknown) return {};
    throw EDatabaseError("Cannot read the alias file " + File.string());
  }
  std::vector<TAlias> Aliases = ReadAliases(In, File);
  // Kept only when the file did not change while it was read.
  if (Stamp && StampOf(File) == Stamp) Cache().Keep(File, *Stamp, Aliases);
  return Aliases;
}

std::optional<TAlias> FindAlias(const std::filesystem::path& File, const std::string& Name) {
  for (TAlias& Alias : AliasesIn(File))
    if (SameAlias(Alias.Name, Name)) return std::move(Alias);
  return std::nullopt;
}

std::optional<TAlias> FindAlias(const std::vector<std::filesystem::path>& Files, const std::string& Name) {
  for (const std::filesystem::path& File : Files)
    if (std::optional<TAlias> Alias = FindAlias(File, Name)) return Alias;
  return std::nullopt;
}

std::vector<std::string> AliasNames(const std::vector<std::filesystem::path>& Files) {
  std::vector<std::string> Names;
  for (const std::filesystem::path& File : Files)
    for (const TAlias& Alias : AliasesIn(File))
      if (std::none_of(Names.begin(), Names.end(), [&](const std::string& N) { return SameAlias(N, Alias.Name); }))
        Names.push_back(Alias.Name);
  return Names;
}

}  // namespace quorin
