// proof_worker: one workstation of the load-and-fault harness. It asks the component for
// --count blocks of --reserve keys and prints, on standard output, one line per step:
//   attempt               a request is about to start
//   holding <last key>    (--hold-after-read only) the table is locked and its last key read;
//                         the worker waits for a line on standard input before it goes on
//   key <first> <size>    a block that GetNewKey returned: its keys count as handed out
//   disconnected          (--keep-trying only) the request failed because the server was not
//                         there for it (IsServerUnavailable: the session ended, the connection
//                         was lost, the server cannot be reached, did not answer in time or
//                         is a standby); it is made again after a backoff (Backoff.h), for
//                         up to a minute
// Each line is one write(2), so a key is acknowledged exactly when its line is in the pipe.
// With --keep-trying every OnMaxRetries asks for another wait. --phase-file and --slot post
// the request's steps on the harness's phase board; --linger-percent and --linger-ms make
// the locked steps last longer so that a killer can hit them. --session-name names the
// worker's sessions on a database server (application_name), so that the harness can end
// them. SIGTERM stops the worker after the request under way, so that every key it took was
// acknowledged. Exit: 0 done (or stopped), 1 a request failed (message on standard error),
// 2 usage.
#include "Backoff.h"
#include "PhaseBoard.h"
#include "ProofQuorin.h"
#include "TableEngine.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace quorin {

namespace {

struct TWorkerOptions {
  std::string Database;
  std::string Table = "quorin1.db";
  int32_t Reserve = 1;
  long Count = 1;
  bool KeepTrying = false;
  bool HoldAfterRead = false;
  TPausePlan Linger;
  std::string PhaseFile;
  int Slot = 0;
  std::string SessionName;
};

void Emit(const std::string& Line) {
  const std::string Text = Line + "\n";
  for (size_t Done = 0; Done < Text.size();) {
    const ssize_t N = write(STDOUT_FILENO, Text.data() + Done, Text.size() - Done);
    if (N <= 0) std::_Exit(1);  // nobody reads: no key may count as handed out any more
    Done += static_cast<size_t>(N);
  }
}

long Number(const std::string& Text) {
  size_t End = 0;
  const long Value = std::stol(Text, &End);
  if (End != Text.size()) throw std::invalid_argument(Text);
  return Value;
}

std::optional<TWorkerOptions> Parse(int argc, char** argv) {
  TWorkerOptions O;
  try {
    for (int I = 1; I < argc; ++I) {
      const std::string Name = argv[I];
      const auto Value = [&]() -> std::string {
        if (I + 1 >= argc) throw std::invalid_argument(Name);
        return argv[++I];
      };
      if (Name == "--database") O.Database = Value();
      else if (Name == "--table") O.Table = Value();
      else if (Name == "--reserve") O.Reserve = static_cast<int32_t>(Number(Value()));
      else if (Name == "--count") O.Count = Number(Value());
      else if (Name == "--keep-trying") O.KeepTrying = true;
      else if (Name == "--hold-after-read") O.HoldAfterRead = true;
      else if (Name == "--linger-percent") O.Linger.Percent = static_cast<int>(Number(Value()));
      else if (Name == "--linger-ms") O.Linger.MaxMs = static_cast<int>(Number(Value()));
      else if (Name == "--seed") O.Linger.Seed = static_cast<uint32_t>(Number(Value()));
      else if (Name == "--phase-file") O.PhaseFile = Value();
      else if (Name == "--slot") O.Slot = static_cast<int>(Number(Value()));
      else if (Name == "--session-name") O.SessionName = Value();
      else throw std::invalid_argument(Name);
    }
  } catch (const std::exception& E) {
    std::cerr << "proof_worker: bad argument " << E.what() << "\n";
    return std::nullopt;
  }
  return O;
}

volatile std::sig_atomic_t Stopping = 0;

void Stop(int) { Stopping = 1; }

// How long a request keeps trying to reach a server that is not there for it (a failover).
constexpr std::chrono::seconds LongestAbsence{60};

}  // namespace

}  // namespace quorin

using namespace quorin;

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  const std::optional<TWorkerOptions> Options = Parse(argc, argv);
  if (!Options) return 2;
  const TWorkerOptions& O = *Options;
  struct sigaction Action {};
  Action.sa_handler = Stop;
  Action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &Action, nullptr);
  // libpq takes the name from here for every connection the engine makes.
  if (!O.SessionName.empty()) setenv("PGAPPNAME", O.SessionName.c_str(), 1);

  try {
    std::unique_ptr<TPhaseBoard> Board;
    if (!O.PhaseFile.empty()) Board = std::make_unique<TPhaseBoard>(O.PhaseFile, O.Slot + 1, false);
    const auto Post = [&Board, &O](TPhase Phase) {
      if (Board) Board->Set(O.Slot, Phase);
    };
    Post(TPhase::Idle);

    TProofQuorin Q(nullptr, O.Linger, Post);
    Q.SetDatabaseName(O.Database);
    Q.SetTableName(O.Table);
    Q.SetReserve(O.Reserve);
    if (O.KeepTrying) Q.SetOnMaxRetries([](TObject*, bool& KeepTrying) { KeepTrying = true; });
    if (O.HoldAfterRead) {
      // The default block, computed by a handler so that the worker can stop right after the
      // read, with the table held, until it is told to go on.
      Q.SetOnNewKey([&Q, First = true](TObject*) mutable {
        if (First) {
          First = false;
          Emit("holding " + std::to_string(Q.GetKeyValue()));
          std::string Go;
          std::getline(std::cin, Go);
        }
        Q.SetNewKeyValue(Q.GetKeyValue() + 1);
      });
    }
    TBackoff Backoff(LongestAbsence);
    for (long Made = 0; Made < O.Count && !Stopping;) {
      Emit("attempt");
      Post(TPhase::Requesting);
      int32_t Key = 0;
      try {
        Key = Q.GetNewKey();
        Backoff.Reset();
      } catch (const EDBEngineError& E) {
        if (!O.KeepTrying || !IsServerUnavailable(E)) throw;
        Post(TPhase::Idle);
        Emit("disconnected");
        if (!Backoff.Wait()) throw;
        continue;
      }
      Post(TPhase::Committed);
      Emit("key " + std::to_string(Key) + " " + std::to_string(O.Reserve));
      Post(TPhase::Idle);
      ++Made;
    }
  } catch (const std::exception& E) {
    std::cerr << "proof_worker: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
