// quorin_pg_bench: the PostgreSQL engine measured against its peers, each side by side in one
// run, on the server that libpq's PG* variables name and the alias that names the same
// database (script/with-postgres provides both: script/with-postgres build/bench/pg/quorin_pg_bench).
//
// 1. One request: GetNewKey (Reserve 1) against the bare libpq cycle BEGIN; LOCK ... NOWAIT;
//    SELECT; UPDATE; COMMIT as five round trips on one persistent connection, in turns of 25;
//    and SELECT nextval(...) for scale.
// 2. How long one attempt waits on a table that another session holds, with the default busy
//    wait and with none (the engine's wait as it stands).
// 3. Keys per second from 1, 2, 4 and 8 processes: SELECT nextval(...) on a sequence, and
//    GetNewKey with Reserve 1 and 100 (every key of a block counts).
// 4. With 8 processes, the Reserve at which GetNewKey hands out ten times nextval's keys per
//    second, reckoned from item 3 and measured.
// Prints one JSON object a line: the server's version and durability settings, then one line
// per item (one per busy wait in item 2, one per process count in item 3). Each measurement
// runs in processes of its own (forked before any connection or Qt object exists).
//
//   quorin_pg_bench [--alias NAME] [--requests N] [--seconds S]
#include "BusyWait.h"
#include "PgClient.h"
#include "quorin/Quorin.h"

#include <QCoreApplication>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorin {

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  std::string Alias = "pgtest";
  int Requests = 5000;
  double Seconds = 3;
};

// Runs Work in Processes children at once, each returning K figures through a pipe; their
// sums, figure by figure.
template <size_t K>
std::array<double, K> InChildren(int Processes, const std::function<std::array<double, K>()>& Work) {
  using Figures = std::array<double, K>;
  std::vector<std::pair<pid_t, int>> Children;
  for (int I = 0; I < Processes; ++I) {
    int Pipe[2];
    if (pipe(Pipe) != 0) throw std::runtime_error("pipe");
    const pid_t Pid = fork();
    if (Pid == 0) {
      close(Pipe[0]);
      try {
        const Figures Result = Work();
        if (write(Pipe[1], Result.data(), sizeof Result) != sizeof Result) _exit(2);
      } catch (const std::exception& E) {
        std::fprintf(stderr, "quorin_pg_bench: %s\n", E.what());
      }
      _exit(0);
    }
    close(Pipe[1]);
    Children.emplace_back(Pid, Pipe[0]);
  }
  Figures Sum{};
  bool Failed = false;
  for (const auto& [Pid, Out] : Children) {
    Figures Result{};
    if (read(Out, Result.data(), sizeof Result) != sizeof Result) Failed = true;
    for (size_t I = 0; I < K; ++I) Sum[I] += Result[I];
    close(Out);
    waitpid(Pid, nullptr, 0);
  }
  if (Failed) throw std::runtime_error("a measuring process failed");
  return Sum;
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

// Microseconds of each of N calls of Step, after a few to warm up.
std::vector<double> Timed(int N, const std::function<void()>& Step) {
  for (int I = 0; I < 5; ++I) Step();
  std::vector<double> Micros;
  for (int I = 0; I < N; ++I) {
    const auto Start = Clock::now();
    Step();
    Micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - Start).count());
  }
  return Micros;
}

TQuorin* NewQuorin(const Settings& S, const std::string& Table, int32_t Reserve) {
  static int Argc = 1;
  static char Name[] = "quorin_pg_bench";
  static char* Argv[] = {Name, nullptr};
  static QCoreApplication* App = new QCoreApplication(Argc, Argv);
  (void)App;
  auto* Q = new TQuorin(nullptr);
  Q->SetDatabaseName(S.Alias);
  Q->SetTableName(Table);
  Q->SetReserve(Reserve);
  Q->SetMaxRetries(1000);
  Q->SetOnMaxRetries([](TObject*, bool& KeepTrying) { KeepTrying = true; });
  return Q;
}

const std::string Table = "quorin_bench";
const std::string QuotedTable = "\"" + Table + "\"";

// The server's own texts, quoted as JSON strings.
std::string JsonString(const std::string& Text) {
  std::string Quoted = "\"";
  for (const char C : Text) {
    if (C == '"' || C == '\\') Quoted += '\\';
    if (static_cast<unsigned char>(C) >= 0x20) Quoted += C;
  }
  return Quoted + "\"";
}

// Makes the key table and the sequence anew and prints what the server runs with.
void FreshTablesAndServerLine() {
  TPgClient C;
  MakePgKeyTable(C, Table);
  C.Exec("DROP SEQUENCE IF EXISTS quorin_bench_seq");
  C.Exec("CREATE SEQUENCE quorin_bench_seq");
  std::printf("{\"kind\": \"server\"");
  for (const char* Setting : {"server_version", "fsync", "synchronous_commit", "wal_sync_method"})
    std::printf(", \"%s\": %s", Setting, JsonString(C.Exec(std::string("SHOW ") + Setting)).c_str());
  std::printf("}\n");
}

// The two cycles in turn, one request each, so that both meet the same moments of a shared
// machine; their medians in microseconds.
std::array<double, 2> BareAndGetNewKeyMicros(const Settings& S) {
  TPgClient C;
  TQuorin* Q = NewQuorin(S, Table, 1);
  const auto Bare = [&] {
    C.Exec("BEGIN");
    C.Exec("LOCK TABLE " + QuotedTable + " IN ACCESS EXCLUSIVE MODE NOWAIT");
    const std::string Last = C.Exec("SELECT \"LastKey\" FROM " + QuotedTable + " LIMIT 1");
    const std::string Next = std::to_string(std::stoll(Last) + 1);
    C.Exec("UPDATE " + QuotedTable + " SET \"LastKey\" = $1", Next.c_str());
    C.Exec("COMMIT");
  };
  std::vector<double> BareMicros, QuorinMicros;
  for (int I = 0; I < (S.Requests + 24) / 25; ++I) {
    const std::vector<double> B = Timed(25, Bare), K = Timed(25, [&] { Q->GetNewKey(); });
    BareMicros.insert(BareMicros.end(), B.begin(), B.end());
    QuorinMicros.insert(QuorinMicros.end(), K.begin(), K.end());
  }
  return {Median(BareMicros), Median(QuorinMicros)};
}

std::array<double, 1> NextvalMicros(int N) {
  TPgClient C;
  return {Median(Timed(N, [&] { C.Exec("SELECT nextval('quorin_bench_seq')"); }))};
}

// How long one attempt (MaxRetries 0) waits on a table that another session holds before
// "Max retries", with a busy wait of Wait; the median of a few, in milliseconds.
std::array<double, 1> HeldMillis(const Settings& S, std::chrono::milliseconds Wait) {
  SetBusyWait(Wait);
  TPgClient Holder;
  Holder.Exec("BEGIN");
  Holder.Exec("LOCK TABLE " + QuotedTable + " IN ACCESS EXCLUSIVE MODE");
  TQuorin* Q = NewQuorin(S, Table, 1);
  Q->SetMaxRetries(0);
  Q->SetOnMaxRetries(nullptr);
  const std::vector<double> Micros = Timed(10, [&] {
    try {
      Q->GetNewKey();
      throw std::runtime_error("the held table was locked");
    } catch (const EQuorinMaxRetries&) {
    }
  });
  return {Median(Micros) / 1e3};
}

template <class Step>
std::array<double, 1> KeysFor(double Seconds, Step&& One) {
  double Keys = 0;
  const auto End = Clock::now() + std::chrono::duration<double>(Seconds);
  while (Clock::now() < End) Keys += One();
  return {Keys};
}

void Run(const Settings& S) {
  FreshTablesAndServerLine();
  const auto [Bare, Quorin] = InChildren<2>(1, [&] { return BareAndGetNewKeyMicros(S); });
  const auto [Nextval] = InChildren<1>(1, [&] { return NextvalMicros(S.Requests); });
  std::printf("{\"kind\": \"request\", \"requests\": %d, \"bare_us\": %.1f, \"getnewkey_us\": %.1f, "
              "\"nextval_us\": %.1f}\n",
              S.Requests, Bare, Quorin, Nextval);
  std::fflush(stdout);

  const std::chrono::milliseconds DefaultWait = BusyWait();
  for (const auto Wait : {DefaultWait, std::chrono::milliseconds(0)})
    std::printf("{\"kind\": \"held\", \"busy_wait_ms\": %lld, \"gave_up_ms\": %.2f}\n",
                static_cast<long long>(Wait.count()), InChildren<1>(1, [&] { return HeldMillis(S, Wait); })[0]);
  std::fflush(stdout);

  // GetNewKey's keys per second from Processes at once, Reserve keys a request.
  const auto Blocks = [&](int Processes, int32_t Reserve) {
    return InChildren<1>(Processes, [&] {
      TQuorin* Q = NewQuorin(S, Table, Reserve);
      return KeysFor(S.Seconds, [&] {
        Q->GetNewKey();
        return Reserve;
      });
    })[0] / S.Seconds;
  };
  double Seq = 0, Reserve100 = 0;
  int Processes = 0;
  for (const int N : {1, 2, 4, 8}) {
    Processes = N;
    Seq = InChildren<1>(Processes, [&] {
      TPgClient C;
      return KeysFor(S.Seconds, [&] {
        C.Exec("SELECT nextval('quorin_bench_seq')");
        return 1;
      });
    })[0] / S.Seconds;
    const double Reserve1 = Blocks(Processes, 1);
    Reserve100 = Blocks(Processes, 100);
    std::printf("{\"kind\": \"keys_per_s\", \"processes\": %d, \"seconds\": %g, \"nextval\": %.1f, "
                "\"reserve_1\": %.1f, \"reserve_100\": %.1f}\n",
                Processes, S.Seconds, Seq, Reserve1, Reserve100);
    std::fflush(stdout);
  }
  // A request costs the same whatever its Reserve: at the requests per second of Reserve 100,
  // ten times nextval takes this Reserve (two significant digits, rounded up). Measured too,
  // on a fresh table, since its 32-bit last key must hold every key of the run.
  const double Needed = std::clamp(10 * Seq / (Reserve100 / 100), 1.0, 100000.0);
  const double Scale = std::pow(10.0, std::floor(std::log10(Needed)) - 1);
  const auto Crossing = static_cast<int32_t>(std::ceil(Needed / Scale) * Scale);
  {
    TPgClient C;
    MakePgKeyTable(C, Table);
  }
  std::printf("{\"kind\": \"crossing\", \"processes\": %d, \"nextval\": %.1f, \"reserve\": %d, "
              "\"keys_per_s\": %.1f}\n",
              Processes, Seq, Crossing, Blocks(Processes, Crossing));
  std::fflush(stdout);
}

}  // namespace

}  // namespace quorin

using namespace quorin;

int main(int argc, char** argv) {
  try {
    Settings S;
    for (int I = 1; I < argc; I += 2) {
      const std::string Option = argv[I];
      if (I + 1 < argc && Option == "--alias") S.Alias = argv[I + 1];
      else if (I + 1 < argc && Option == "--requests") S.Requests = std::stoi(argv[I + 1]);
      else if (I + 1 < argc && Option == "--seconds") S.Seconds = std::stod(argv[I + 1]);
      else {
        std::fprintf(stderr, "usage: quorin_pg_bench [--alias NAME] [--requests N] [--seconds S]\n");
        return 2;
      }
    }
    Run(S);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "quorin_pg_bench: %s\n", E.what());
    return 1;
  }
  return 0;
}
