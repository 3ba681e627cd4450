// quorin_oneshot: two programs that each do one request per process, run side by side in one
// run, taking turns so that both see the same disk and load: for each, the median wall time
// from start to end, the median CPU time (user and system) and the highest peak resident size.
//
//   quorin_oneshot RUNS NAME CMD [ARGS...] -- NAME CMD [ARGS...]
//
// Prints "NAME_wall_ms=", "NAME_cpu_ms=" and "NAME_rss_kib=" lines for each, then "runs=" and
// the first's figures over the second's ("ratio_wall=", "ratio_cpu=", "ratio_rss="). A run that fails ends
// the measurement (status 1). Asserts nothing.
#include "QuietSpawn.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quorin {

namespace {

struct TProgram {
  std::string Name;
  std::vector<char*> Command;  // ends in nullptr
  std::vector<double> WallMs, CpuMs;
  long PeakKib = 0;
};

double Milliseconds(const timeval& T) { return T.tv_sec * 1e3 + T.tv_usec / 1e3; }

bool RunOnce(TProgram& P) {
  const auto Start = std::chrono::steady_clock::now();
  const pid_t Pid = StartQuiet(P.Command.data());
  int Status = 0;
  rusage Usage{};
  wait4(Pid, &Status, 0, &Usage);
  const std::chrono::duration<double, std::milli> Wall = std::chrono::steady_clock::now() - Start;
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
    std::fprintf(stderr, "quorin_oneshot: %s failed\n", P.Command[0]);
    return false;
  }
  P.WallMs.push_back(Wall.count());
  P.CpuMs.push_back(Milliseconds(Usage.ru_utime) + Milliseconds(Usage.ru_stime));
  P.PeakKib = std::max(P.PeakKib, Usage.ru_maxrss);
  return true;
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  const size_t N = Values.size();
  return N % 2 ? Values[N / 2] : (Values[N / 2 - 1] + Values[N / 2]) / 2;
}

}  // namespace

}  // namespace quorin

using namespace quorin;

int main(int argc, char** argv) {
  std::vector<TProgram> Programs(1);
  const int Runs = argc > 1 ? std::atoi(argv[1]) : 0;
  for (int I = 2; I < argc; ++I) {
    if (std::strcmp(argv[I], "--") == 0) {
      Programs.emplace_back();
      continue;
    }
    TProgram& P = Programs.back();
    if (P.Name.empty()) P.Name = argv[I];
    else P.Command.push_back(argv[I]);
  }
  if (Runs < 1 || Programs.size() != 2 || Programs[0].Command.empty() || Programs[1].Command.empty()) {
    std::fprintf(stderr, "usage: quorin_oneshot RUNS NAME CMD [ARGS...] -- NAME CMD [ARGS...]\n");
    return 2;
  }
  for (TProgram& P : Programs) P.Command.push_back(nullptr);
  // A first round of each, not counted, brings their files into the page cache.
  for (TProgram& P : Programs)
    if (!RunOnce(P)) return 1;
  for (TProgram& P : Programs) P.WallMs.clear(), P.CpuMs.clear(), P.PeakKib = 0;
  for (int Run = 0; Run < Runs; ++Run)
    for (size_t I = 0; I < Programs.size(); ++I)
      if (!RunOnce(Programs[(Run + I) % Programs.size()])) return 1;
  for (const TProgram& P : Programs)
    std::printf("%s_wall_ms=%.3f\n%s_cpu_ms=%.3f\n%s_rss_kib=%ld\n", P.Name.c_str(), Median(P.WallMs), P.Name.c_str(),
                Median(P.CpuMs), P.Name.c_str(), P.PeakKib);
  const TProgram &A = Programs[0], &B = Programs[1];
  std::printf("runs=%d\n", Runs);
  std::printf("ratio_wall=%.2f\nratio_cpu=%.2f\nratio_rss=%.2f\n", Median(A.WallMs) / Median(B.WallMs),
              Median(A.CpuMs) / Median(B.CpuMs), static_cast<double>(A.PeakKib) / static_cast<double>(B.PeakKib));
  return 0;
}
