#include "SqliteShell.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace quorin {

namespace {

// A running "sqlite3 -batch FILE" with pipes to its standard input and output.
struct Shell {
  pid_t Pid = -1;
  int In = -1;   // the shell's standard input
  int Out = -1;  // the shell's standard output

  // Bail: the shell ends at the first statement that fails, printing nothing after it.
  explicit Shell(const std::filesystem::path& File, bool Bail = false) {
    int ToShell[2], FromShell[2];
    if (pipe(ToShell) != 0 || pipe(FromShell) != 0) throw std::runtime_error("pipe failed");
    Pid = fork();
    if (Pid < 0) throw std::runtime_error("fork failed");
    if (Pid == 0) {
      dup2(ToShell[0], 0);
      dup2(FromShell[1], 1);
      dup2(FromShell[1], 2);
      close(ToShell[1]);
      close(FromShell[0]);
      if (Bail) execlp("sqlite3", "sqlite3", "-batch", "-bail", File.c_str(), static_cast<char*>(nullptr));
      else execlp("sqlite3", "sqlite3", "-batch", File.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ToShell[0]);
    close(FromShell[1]);
    In = ToShell[1];
    Out = FromShell[0];
  }

  void Send(const std::string& Text) const {
    for (size_t Done = 0; Done < Text.size();) {
      const ssize_t N = write(In, Text.data() + Done, Text.size() - Done);
      if (N <= 0) throw std::runtime_error("the shell stopped reading");
      Done += static_cast<size_t>(N);
    }
  }

  // Reads until the output ends with Marker, or to the end when Marker is empty.
  std::string ReadUntil(const std::string& Marker) const {
    std::string Text;
    char Buffer[4096];
    for (;;) {
      if (!Marker.empty() && Text.size() >= Marker.size() &&
          Text.compare(Text.size() - Marker.size(), Marker.size(), Marker) == 0)
        break;
      const ssize_t N = read(Out, Buffer, sizeof Buffer);
      if (N <= 0) break;
      Text.append(Buffer, static_cast<size_t>(N));
    }
    return Text;
  }

  int Finish() {
    if (In >= 0) close(In);
    In = -1;
    ReadUntil("");
    close(Out);
    Out = -1;
    int Status = 0;
    waitpid(Pid, &Status, 0);
    Pid = -1;
    return Status;
  }

  ~Shell() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      Finish();
    }
  }
};

}  // namespace

std::string Sql(const std::filesystem::path& File, const std::string& Statements) {
  Shell S(File);
  S.Send(Statements + "\n");
  close(S.In);
  S.In = -1;
  std::string Output = S.ReadUntil("");
  const int Status = S.Finish();
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0)
      << "sqlite3 failed on " << File << ": " << Statements << "\n" << Output;
  while (!Output.empty() && Output.back() == '\n') Output.pop_back();
  return Output;
}

void MakeKeyTable(const std::filesystem::path& File, const std::string& Table,
                  const std::string& Columns, std::initializer_list<std::string> Rows) {
  std::string Statements = "CREATE TABLE \"" + Table + "\" (" + Columns + ");";
  for (const std::string& Row : Rows) Statements += "INSERT INTO \"" + Table + "\" VALUES (" + Row + ");";
  Sql(File, Statements);
}

struct ShellHolder::Process {
  Shell Running;
  explicit Process(const std::filesystem::path& File) : Running(File, true) {}
};

ShellHolder::ShellHolder(const std::filesystem::path& File)
    : FProcess(std::make_unique<Process>(File)) {
  // Only a BEGIN EXCLUSIVE that succeeded lets the bailing shell print the marker: a reply
  // such as "database is locked" is no hold.
  const std::string Marker = "quorin-shell-holds-the-lock\n";
  FProcess->Running.Send("BEGIN EXCLUSIVE;\nSELECT 'quorin-shell-holds-the-lock';\n");
  const std::string Reply = FProcess->Running.ReadUntil(Marker);
  if (Reply != Marker) throw std::runtime_error("the shell could not lock " + File.string() + ": " + Reply);
}

ShellHolder::~ShellHolder() { Release(); }

void ShellHolder::Release() {
  if (!FProcess) return;
  FProcess->Running.Send("COMMIT;\n.quit\n");
  FProcess->Running.Finish();
  FProcess.reset();
}

}  // namespace quorin
