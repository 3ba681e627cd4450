// quorin_peakrss: the peak resident size of another program, in KiB, on standard output
// (the program's own standard output is discarded).
//
//   quorin_peakrss run CMD [ARGS...]           runs CMD to its end: ru_maxrss of the child;
//                                              fails when CMD fails
//   quorin_peakrss rest SECONDS CMD [ARGS...]  starts CMD, lets it settle SECONDS, reads its
//                                              VmHWM, then ends it (SIGTERM, SIGKILL after 5 s)
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quorin {

namespace {

// Starts Command with its standard output discarded: ours carries the figure.
pid_t Start(char** Command) {
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t Pid = 0;
  const int Rc = posix_spawnp(&Pid, Command[0], &Actions, nullptr, Command, environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Rc != 0) {
    std::fprintf(stderr, "quorin_peakrss: cannot start %s\n", Command[0]);
    std::exit(2);
  }
  return Pid;
}

int Run(char** Command) {
  const pid_t Pid = Start(Command);
  int Status = 0;
  rusage Usage{};
  wait4(Pid, &Status, 0, &Usage);
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
    std::fprintf(stderr, "quorin_peakrss: %s failed\n", Command[0]);
    return 1;
  }
  std::printf("%ld\n", Usage.ru_maxrss);
  return 0;
}

// VmHWM of a running process in KiB, or -1 when it has gone.
long HighWaterMark(pid_t Pid) {
  std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
  for (std::string Line; std::getline(Status, Line);)
    if (Line.rfind("VmHWM:", 0) == 0) return std::stol(Line.substr(6));
  return -1;
}

int Rest(double Seconds, char** Command) {
  const pid_t Pid = Start(Command);
  std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
  int Status = 0;
  const bool Ended = waitpid(Pid, &Status, WNOHANG) == Pid;
  const long Kib = Ended ? -1 : HighWaterMark(Pid);
  if (!Ended) {
    kill(Pid, SIGTERM);
    for (int I = 0; I < 50 && waitpid(Pid, &Status, WNOHANG) == 0; ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (kill(Pid, 0) == 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, &Status, 0);
    }
  }
  if (Kib < 0) {
    std::fprintf(stderr, "quorin_peakrss: %s ended before it settled\n", Command[0]);
    return 1;
  }
  std::printf("%ld\n", Kib);
  return 0;
}

}  // namespace

}  // namespace quorin

using namespace quorin;

int main(int argc, char** argv) {
  const std::string Mode = argc > 1 ? argv[1] : "";
  if (Mode == "run" && argc > 2) return Run(argv + 2);
  if (Mode == "rest" && argc > 3) return Rest(std::atof(argv[2]), argv + 3);
  std::fprintf(stderr, "usage: quorin_peakrss run CMD [ARGS...]\n"
                       "       quorin_peakrss rest SECONDS CMD [ARGS...]\n");
  return 2;
}
