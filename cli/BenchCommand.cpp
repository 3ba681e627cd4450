/*
 * Measures how fast several processes can draw keys from one table at the same time. BenchCommand
 * picks a start and an end on the wall clock, puts both in the environment and starts this program
 * again with the same arguments. In those children RunBenchClient finds the span, requests keys
 * until it ends and writes one JSON object, which ReadClient turns back into a TClient in the
 * parent. The parent then pools the latencies, adds up the figures and prints them as JSON or
 * text. The environment variable and the JSON field names are the contract between the two sides.
 */
#include "BenchCommand.h"

#include "FiguresJson.h"
#include "KeyGenerator.h"
#include "Percentile.h"
#include "SysUtils.h"
#include "quorin/Quorin.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>
#include <thread>

namespace quorin {

namespace {

using TWallClock = std::chrono::system_clock;

// Tells a client when the run starts and ends, in milliseconds of the wall clock, so that
// all of them request keys over the same span.
constexpr const char* ClientVariable = "QUORIN_BENCH_CLIENT";

// Processes compare these readings with each other, which steady_clock does not promise to allow.
// Latencies are timed by steady_clock instead, as setting the system time cannot distort them.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TWallClock::now().time_since_epoch()).count();
}

// What one client measured.
struct TClient {
  TQuorinFigures Figures;
  // One entry for each finished request, so the size is also the client's number of requests.
  std::vector<double> LatenciesUs;
};

// Takes microseconds: 1500 becomes "1.500 ms". The text is built in a stream of its own, so the
// precision set here does not leak into the caller's output.
std::string Ms(double Microseconds) {
  std::ostringstream Text;
  Text << std::fixed << std::setprecision(3) << Microseconds / 1000 << " ms";
  return Text.str();
}

// P must have finished. Number counts from 1 and serves only the message.
TClient ReadClient(QProcess& P, int Number) {
  const QByteArray Err = P.readAllStandardError().trimmed();
  // The exit code means nothing after a crash, so the exit status is tested as well.
  if (P.exitStatus() != QProcess::NormalExit || P.exitCode() != 0)
    throw Exception("client " + IntToStr(Number) + " failed: " + (Err.isEmpty() ? "no message" : Err.toStdString()));
  const QJsonObject Object = QJsonDocument::fromJson(P.readAllStandardOutput()).object();
  TClient Client{FiguresFromJson(Object["figures"].toObject()), {}};
  for (const QJsonValue& V : Object["latencies_us"].toArray()) Client.LatenciesUs.push_back(V.toDouble());
  return Client;
}

}  // namespace

bool RunBenchClient(const TCommandLine& Line, std::ostream& Out) {
  const char* Span = std::getenv(ClientVariable);
  if (!Span) return false;
  long long StartMs = 0, EndMs = 0;
  std::istringstream(Span) >> StartMs >> EndMs;
  TQuorin KeyGen(nullptr);
  SetUpKeyGenerator(KeyGen, Line);
  // A run measures the waits too: they end in "Max retries" figures, not in a failed client.
  KeyGen.SetOnMaxRetries([](TObject*, bool& KeepTrying) { KeepTrying = true; });
  // A client that is set up after StartMs gets a negative difference, which becomes no sleep; it
  // still stops at EndMs and just has a shorter run.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::max<long long>(0, StartMs - NowMs())));
  QJsonArray Latencies;
  // The clock is read only between requests, so the last one may finish after EndMs, and it still
  // counts.
  while (NowMs() < EndMs) {
    const auto Before = std::chrono::steady_clock::now();
    KeyGen.GetNewKey();
    Latencies.append(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - Before).count());
  }
  TQuorinFigures Figures;
  // The figures come as a list by table; only the entry of this client's table is passed on.
  for (const TQuorinFigures& F : QuorinFigures())
    if (F.Table == KeyGen.Location()) Figures = F;
  Out << QJsonDocument(QJsonObject{{"figures", FiguresJson(Figures)}, {"latencies_us", Latencies}})
             .toJson(QJsonDocument::Compact)
             .toStdString()
      << std::endl;
  return true;
}

void BenchCommand(const TCommandLine& Line, std::ostream& Out) {
  // Long enough for every client to start before the run does.
  const int64_t StartMs = NowMs() + 500 + 20 * int64_t{Line.Processes};
  // With 3 processes and 1 second, the run starts 560 ms from now and ends at 1560 ms.
  const int64_t EndMs = StartMs + 1000 * int64_t{Line.Seconds};
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  Environment.insert(ClientVariable, QString::number(StartMs) + " " + QString::number(EndMs));
  // The program's own name is dropped, since start() is given the path separately. The client thus
  // parses the same options as this process, and only the environment tells them apart.
  const QStringList Arguments = QCoreApplication::arguments().mid(1);
  std::vector<std::unique_ptr<QProcess>> Processes;
  for (int I = 0; I < Line.Processes; ++I) {
    Processes.push_back(std::make_unique<QProcess>());
    Processes.back()->setProcessEnvironment(Environment);
    Processes.back()->start(QCoreApplication::applicationFilePath(), Arguments);
  }
  std::vector<TClient> Clients;
  for (int I = 0; I < Line.Processes; ++I) {
    QProcess& P = *Processes[static_cast<size_t>(I)];
    // The limit is worked out anew for each client from the same EndMs, so waiting for one client
    // does not extend the time of the next: all have until 60 s after the end of the run.
    if (!P.waitForFinished(static_cast<int>(EndMs - NowMs()) + 60000)) {
      // Killing all of them first keeps the QProcess destructors from ending them one after the
      // other.
      for (auto& Other : Processes) Other->kill();
      throw Exception("client " + IntToStr(I + 1) + " did not finish in time");
    }
    Clients.push_back(ReadClient(P, I + 1));
  }

  std::vector<TQuorinFigures> Each;
  // Latencies are pooled because percentiles of single clients cannot be averaged into one for the
  // run.
  std::vector<double> All;
  uint64_t Fewest = UINT64_MAX, Most = 0;
  for (const TClient& C : Clients) {
    Each.push_back(C.Figures);
    All.insert(All.end(), C.LatenciesUs.begin(), C.LatenciesUs.end());
    Fewest = std::min<uint64_t>(Fewest, C.LatenciesUs.size());
    Most = std::max<uint64_t>(Most, C.LatenciesUs.size());
  }
  // All.back() is the maximum only once this is sorted.
  std::sort(All.begin(), All.end());
  const TQuorinFigures Sum = AddedUp(Each);
  const double PerSecond = static_cast<double>(All.size()) / Line.Seconds;
  const double Mean = static_cast<double>(All.size()) / Line.Processes;
  // Clients with 90, 100 and 110 requests have a mean of 100 and a spread of 0.2, printed as
  // 20.0%. Without any request the spread is 0 instead of a division by zero.
  const double Spread = Mean > 0 ? static_cast<double>(Most - Fewest) / Mean : 0;
  const double P50 = Percentile(All, 0.50), P99 = Percentile(All, 0.99), Max = All.empty() ? 0 : All.back();
  if (Line.Format == TFormat::Json) {
    QJsonArray PerProcess;
    for (const TClient& C : Clients) PerProcess.append(static_cast<qint64>(C.LatenciesUs.size()));
    Out << QJsonDocument(QJsonObject{{"processes", Line.Processes},
                                     {"seconds", Line.Seconds},
                                     {"reserve", Line.Reserve},
                                     {"requests", static_cast<qint64>(All.size())},
                                     {"requests_per_second", PerSecond},
                                     {"latency_us", QJsonObject{{"p50", P50}, {"p99", P99}, {"max", Max}}},
                                     {"requests_per_process", PerProcess},
                                     {"spread", Spread},
                                     {"figures", FiguresJson(Sum)}})
               .toJson(QJsonDocument::Compact)
               .toStdString()
        << "\n";
  } else {
    // Ms expects microseconds, hence the division of the nanosecond figures by 1000. The mean hold
    // time is guarded against a run without requests.
    Out << Sum.Table << ": " << Line.Processes << (Line.Processes == 1 ? " process for " : " processes for ") << Line.Seconds << " s, reserve " << Line.Reserve
        << "\n"
        << "requests   " << All.size() << " (" << std::fixed << std::setprecision(1) << PerSecond << "/s), keys "
        << Sum.Keys << "\n"
        << "latency    p50 " << Ms(P50) << ", p99 " << Ms(P99) << ", max " << Ms(Max) << "\n"
        << "processes  " << Fewest << " to " << Most << " requests each (spread " << std::setprecision(1)
        << 100 * Spread << "% of the mean)\n"
        << "waiting    " << Sum.BusyAttempts << " busy attempts, " << Sum.Retries << " retries, " << Sum.Waits
        << " waits (" << Ms(static_cast<double>(Sum.WaitNs) / 1000) << " in all), " << Sum.MaxRetries
        << " max retries, " << Sum.Reconnects << " reconnects\n"
        << "lock held  mean "
        << Ms(Sum.Requests ? static_cast<double>(Sum.HoldNs) / 1000 / static_cast<double>(Sum.Requests) : 0)
        << ", max " << Ms(static_cast<double>(Sum.HoldMaxNs) / 1000) << "\n";
  }
  // Buffered output may fail only when it is flushed, so the stream is tested after that.
  Out.flush();
  if (!Out) throw Exception("cannot write the figures of the run");
}

}  // namespace quorin
