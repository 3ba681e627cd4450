/*
 * Spawns a worker with its standard output on a pipe, splits what arrives into lines and keeps the
 * process until it is reaped. The usual order is ReadLines until OutputEnded, then Reap; the
 * destructor covers a worker dropped earlier.
 */
#include "WorkerProcess.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorin {

TWorkerProcess::TWorkerProcess(const std::string& Program, const std::vector<std::string>& Arguments) {
  int Pipe[2];
  // Close-on-exec keeps this pipe out of workers started later, whose copy of the write end would
  // hold back the end of the output. The dup2 onto standard output clears the flag there.
  if (pipe2(Pipe, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> Argv;
  Argv.push_back(const_cast<char*>(Program.c_str()));
  for (const std::string& A : Arguments) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  const int Rc = posix_spawn(&FPid, Program.c_str(), &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  // Our own copy of the write end would also keep read from ever reporting the end.
  close(Pipe[1]);
  if (Rc != 0) {
    close(Pipe[0]);
    throw std::runtime_error("cannot start " + Program + ": " + std::strerror(Rc));
  }
  FOut = Pipe[0];
  fcntl(FOut, F_SETFL, fcntl(FOut, F_GETFL) | O_NONBLOCK);
}

TWorkerProcess::~TWorkerProcess() {
  if (!FReaped) {
    kill(FPid, SIGKILL);
    waitpid(FPid, &FStatus, 0);
  }
  if (FOut >= 0) close(FOut);
}

std::vector<std::string> TWorkerProcess::ReadLines() {
  std::vector<std::string> Lines;
  if (FOut < 0) return Lines;
  char Buffer[4096];
  for (;;) {
    const ssize_t N = read(FOut, Buffer, sizeof Buffer);
    if (N > 0) {
      FPartial.append(Buffer, static_cast<size_t>(N));
      continue;
    }
    if (N < 0 && (errno == EAGAIN || errno == EINTR)) break;
    close(FOut);  // the end of the output, or an error that ends it
    FOut = -1;
    break;
  }
  // After "key 1 1\nkey 2" the first line is returned and "key 2" waits in FPartial for its rest.
  size_t Start = 0;
  for (size_t End; (End = FPartial.find('\n', Start)) != std::string::npos; Start = End + 1)
    Lines.push_back(FPartial.substr(Start, End - Start));
  FPartial.erase(0, Start);
  if (FOut < 0) FPartial.clear();
  return Lines;
}

void TWorkerProcess::Kill() {
  // Once reaped, the pid may belong to another process.
  if (FReaped) return;
  kill(FPid, SIGKILL);
  FKilled = true;
}

void TWorkerProcess::Stop() {
  if (!FReaped) kill(FPid, SIGTERM);
}

int TWorkerProcess::Reap() {
  if (!FReaped) {
    while (waitpid(FPid, &FStatus, 0) < 0 && errno == EINTR) {}
    FReaped = true;
  }
  return FStatus;
}

}  // namespace quorin
