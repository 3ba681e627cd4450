// quorin_pg_bench: the PostgreSQL engine measured against its peers, each side by side in one
// run, on the server that libpq's PG* variables name and the alias that names the same
// database (script/with-postgres provides both: script/with-postgres build/bench/pg/quorin_pg_bench).
//
// 1. One request: GetNewKey (Reserve 1) against the bare libpq cycle BEGIN; LOCK ... NOWAIT;
//    SELECT; UPDATE; COMMIT as five round trips on one persistent connection, in turns of 25.
// 2. Keys per second from 1, 2, 4 and 8 processes: SELECT nextval(...) on a sequence, and
//    GetNewKey with Reserve 1 and 100 (every key of a block counts).
// Prints a Markdown table. Each measurement runs in processes of its own (forked before any
// connection or Qt object exists).
//
//   quorin_pg_bench [--alias NAME] [--requests N] [--seconds S]
#include "Quorin.h"

#include <QCoreApplication>
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  std::string Alias = "pgtest";
  int Requests = 2000;
  double Seconds = 3;
};

class Connection {
public:
  Connection() : FConn(PQconnectdb("")) {
    if (PQstatus(FConn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(FConn));
  }
  ~Connection() { PQfinish(FConn); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement (one round trip) and returns the first value it gave, if any.
  std::string Exec(const std::string& Sql, const char* Param = nullptr) {
    PGresult* R = PQexecParams(FConn, Sql.c_str(), Param ? 1 : 0, nullptr, &Param, nullptr, nullptr, 0);
    const ExecStatusType S = PQresultStatus(R);
    std::string Value = S == PGRES_TUPLES_OK && PQntuples(R) ? PQgetvalue(R, 0, 0) : "";
    const std::string Error = PQresultErrorMessage(R);
    PQclear(R);
    if (S != PGRES_COMMAND_OK && S != PGRES_TUPLES_OK) throw std::runtime_error(Sql + ": " + Error);
    return Value;
  }

private:
  PGconn* FConn;
};

// Runs Work in Processes children at once, each returning a count through a pipe; the sum.
long long InChildren(int Processes, const std::function<long long()>& Work) {
  std::vector<std::pair<pid_t, int>> Children;
  for (int I = 0; I < Processes; ++I) {
    int Pipe[2];
    if (pipe(Pipe) != 0) throw std::runtime_error("pipe");
    const pid_t Pid = fork();
    if (Pid == 0) {
      close(Pipe[0]);
      long long Count = -1;
      try {
        Count = Work();
      } catch (const std::exception& E) {
        std::fprintf(stderr, "quorin_pg_bench: %s\n", E.what());
      }
      if (write(Pipe[1], &Count, sizeof Count) != sizeof Count) _exit(2);
      _exit(0);
    }
    close(Pipe[1]);
    Children.emplace_back(Pid, Pipe[0]);
  }
  long long Sum = 0;
  bool Failed = false;
  for (const auto& [Pid, Out] : Children) {
    long long Count = -1;
    if (read(Out, &Count, sizeof Count) != sizeof Count || Count < 0) Failed = true;
    Sum += Count;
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

// A median in microseconds, passed through the pipe as an integer of nanoseconds.
long long MedianNanos(const std::vector<double>& Micros) { return static_cast<long long>(Median(Micros) * 1000); }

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

void FreshTables() {
  Connection C;
  C.Exec("DROP TABLE IF EXISTS " + QuotedTable);
  C.Exec("CREATE TABLE " + QuotedTable + " (\"LastKey\" integer)");
  C.Exec("INSERT INTO " + QuotedTable + " VALUES (0)");
  C.Exec("DROP SEQUENCE IF EXISTS quorin_bench_seq");
  C.Exec("CREATE SEQUENCE quorin_bench_seq");
}

// The two cycles in turn, one request each, so that both meet the same moments of a shared
// machine; their medians in nanoseconds.
std::pair<long long, long long> BareAndGetNewKeyNanos(const Settings& S, int N) {
  Connection C;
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
  for (int I = 0; I < N / 50 + 1; ++I) {
    const std::vector<double> B = Timed(25, Bare), K = Timed(25, [&] { Q->GetNewKey(); });
    BareMicros.insert(BareMicros.end(), B.begin(), B.end());
    QuorinMicros.insert(QuorinMicros.end(), K.begin(), K.end());
  }
  return {MedianNanos(BareMicros), MedianNanos(QuorinMicros)};
}

long long NextvalNanos(int N) {
  Connection C;
  return MedianNanos(Timed(N, [&] { C.Exec("SELECT nextval('quorin_bench_seq')"); }));
}

template <class Step>
long long KeysFor(double Seconds, Step&& One) {
  long long Keys = 0;
  const auto End = Clock::now() + std::chrono::duration<double>(Seconds);
  while (Clock::now() < End) Keys += One();
  return Keys;
}

}  // namespace

int main(int argc, char** argv) {
  Settings S;
  for (int I = 1; I + 1 < argc; I += 2) {
    const std::string Option = argv[I];
    if (Option == "--alias") S.Alias = argv[I + 1];
    else if (Option == "--requests") S.Requests = std::stoi(argv[I + 1]);
    else if (Option == "--seconds") S.Seconds = std::stod(argv[I + 1]);
    else {
      std::fprintf(stderr, "usage: quorin_pg_bench [--alias NAME] [--requests N] [--seconds S]\n");
      return 2;
    }
  }
  try {
    FreshTables();
    long long Bare = 0, Quorin = 0;
    {
      // Two figures from one child: the second travels as a file of its own.
      int Pipe[2];
      if (pipe(Pipe) != 0) throw std::runtime_error("pipe");
      Bare = InChildren(1, [&] {
        const auto [B, K] = BareAndGetNewKeyNanos(S, S.Requests);
        if (write(Pipe[1], &K, sizeof K) != sizeof K) throw std::runtime_error("pipe");
        return B;
      });
      if (read(Pipe[0], &Quorin, sizeof Quorin) != sizeof Quorin) throw std::runtime_error("pipe");
      close(Pipe[0]);
      close(Pipe[1]);
    }
    const long long Nextval = InChildren(1, [&] { return NextvalNanos(S.Requests); });
    std::printf("## One request, median of %d each, the two cycles in turn (one process, Unix socket)\n\n", S.Requests);
    std::printf("| cycle | median | ratio to the bare cycle |\n|---|---|---|\n");
    std::printf("| bare libpq: BEGIN; LOCK NOWAIT; SELECT; UPDATE; COMMIT (5 round trips) | %.1f µs | 1.00 |\n", Bare / 1000.0);
    std::printf("| `GetNewKey`, Reserve 1 | %.1f µs | %.2f |\n", Quorin / 1000.0, static_cast<double>(Quorin) / Bare);
    std::printf("| `SELECT nextval(...)` | %.1f µs | %.2f |\n\n", Nextval / 1000.0, static_cast<double>(Nextval) / Bare);

    std::printf("## Keys per second, %.0f s per cell\n\n", S.Seconds);
    std::printf("| processes | nextval | GetNewKey, Reserve 1 | GetNewKey, Reserve 100 | Reserve 100 / nextval |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const int Processes : {1, 2, 4, 8}) {
      const long long Seq = InChildren(Processes, [&] {
        Connection C;
        return KeysFor(S.Seconds, [&] {
          C.Exec("SELECT nextval('quorin_bench_seq')");
          return 1;
        });
      });
      long long Blocks[2];
      for (const int32_t Reserve : {1, 100})
        Blocks[Reserve == 100] = InChildren(Processes, [&] {
          TQuorin* Q = NewQuorin(S, Table, Reserve);
          return KeysFor(S.Seconds, [&] {
            Q->GetNewKey();
            return Reserve;
          });
        });
      const double PerSecond = 1.0 / S.Seconds;
      std::printf("| %d | %.0f | %.0f | %.0f | %.1f x |\n", Processes, Seq * PerSecond, Blocks[0] * PerSecond,
                  Blocks[1] * PerSecond, static_cast<double>(Blocks[1]) / static_cast<double>(Seq));
      std::fflush(stdout);
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "quorin_pg_bench: %s\n", E.what());
    return 1;
  }
  return 0;
}
