// A running proof_worker, seen from the harness: its standard output read line by line
// without blocking, the lines it has finished, a SIGKILL, and its end. Standard error is the
// harness's own, so a worker's failure shows in the harness's output.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace quorin {

class TWorkerProcess {
public:
  // Starts Program with Arguments. Raises std::runtime_error when it cannot.
  TWorkerProcess(const std::string& Program, const std::vector<std::string>& Arguments);
  // Kills and reaps a worker that is still running.
  ~TWorkerProcess();
  TWorkerProcess(const TWorkerProcess&) = delete;
  TWorkerProcess& operator=(const TWorkerProcess&) = delete;

  pid_t Pid() const { return FPid; }
  // The descriptor to poll for output; -1 once the output has ended.
  int OutputFd() const { return FOut; }
  // Reads what is there and returns the complete lines it finished. Once the output ends
  // (the worker exited or was killed), a last unfinished line is dropped: it was never
  // acknowledged.
  std::vector<std::string> ReadLines();
  bool OutputEnded() const { return FOut < 0; }

  void Kill();
  // Asks the worker to end (SIGTERM).
  void Stop();
  bool Killed() const { return FKilled; }
  // Waits for the worker's end and returns its wait status. REQUIRES the output ended.
  int Reap();

private:
  pid_t FPid = -1;
  int FOut = -1;
  bool FKilled = false;
  bool FReaped = false;
  int FStatus = 0;
  std::string FPartial;
};

}  // namespace quorin
