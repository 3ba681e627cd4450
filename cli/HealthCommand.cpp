// The checks: reachable (the first record read), the key field, writable (the last key
// written as it is, under the lock, and the transaction undone), the engine's own checks
// through the seam, and the keys left before the end of the key field's range. A table keeps
// no history of its use, so the rate at which keys go is known only when health watches the
// table for a while (--sample); else it says so, and the last key is printed for a
// monitoring system to take the rate of over time.
#include "HealthCommand.h"

#include "TableEngine.h"
#include "quorin/Quorin.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <thread>

namespace quorin {

namespace {

struct THealth {
  std::string Table;
  std::vector<THealthCheck> Checks;
  std::optional<int32_t> LastKey, KeyLimit;
  // Keys taken per second while health watched the table, and over how long.
  std::optional<double> KeysPerSecond;
  int32_t SampleSeconds = 0;
  // Where the last key is known.
  int64_t KeysLeft() const { return static_cast<int64_t>(*KeyLimit) - *LastKey; }
  std::optional<double> SecondsLeft() const {
    if (!KeysPerSecond || *KeysPerSecond <= 0) return std::nullopt;
    return static_cast<double>(KeysLeft()) / *KeysPerSecond;
  }
  std::string Rate() const;
  bool Healthy() const {
    for (const THealthCheck& C : Checks)
      if (!C.Holds) return false;
    return true;
  }
};

const char* UnknownRate =
    "unknown: a key table keeps no history of its use; watch it with --sample SECONDS, or graph the last key over "
    "time (the openmetrics output's quorin_last_key)";

// A span of seconds the way a person reads it: the largest two units.
std::string Span(double Seconds) {
  const std::pair<const char*, double> Units[] = {{"years", 365.25 * 86400}, {"days", 86400}, {"hours", 3600},
                                                  {"minutes", 60}, {"seconds", 1}};
  for (size_t I = 0; I < std::size(Units); ++I)
    if (Seconds >= Units[I].second || I + 1 == std::size(Units)) {
      const auto Whole = static_cast<long long>(Seconds / Units[I].second);
      // Appended piece by piece: GCC 12 at -O3 takes "x" + std::string&& for an overlapping copy.
      std::string Text = std::to_string(Whole);
      Text.append(" ").append(Units[I].first);
      if (I + 1 < std::size(Units)) {
        const auto Next = static_cast<long long>((Seconds - static_cast<double>(Whole) * Units[I].second) / Units[I + 1].second);
        Text.append(" ").append(std::to_string(Next)).append(" ").append(Units[I + 1].first);
      }
      return Text;
    }
  return "";
}

std::string THealth::Rate() const {
  if (!KeysPerSecond) return UnknownRate;
  const std::string Watched = " over the " + std::to_string(SampleSeconds) + " s watched";
  const std::optional<double> Left = SecondsLeft();
  if (!Left) return "no key taken" + Watched;
  char PerSecond[32];
  std::snprintf(PerSecond, sizeof PerSecond, "%.3f", *KeysPerSecond);
  return std::string(PerSecond) + " keys/s" + Watched + "; at that rate the keys left last " + Span(*Left);
}

// Writes the last key as it is, under the lock, and drops the session, which undoes it. A
// table held by a workstation for a moment is tried again for up to two seconds.
std::string TryWrite(const TTableLocation& Where, int16_t FieldNo) {
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    try {
      const std::unique_ptr<TableSession> Session = OpenTableSession(Where, /*Exclusive=*/true);
      const std::vector<TFieldValue> Record = Session->ReadFirst();
      if (Record.empty()) return "the table has no record to write";
      std::vector<bool> Changed(Record.size(), false);
      Changed[static_cast<size_t>(FieldNo)] = true;
      Session->Update(Record, Changed);
      return "";
    } catch (const EDBEngineError& E) {
      if (!IsTableBusy(E) || std::chrono::steady_clock::now() >= Until) return E.Message();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } catch (const Exception& E) {
      return E.Message();
    }
  }
}

// A PostgreSQL real (float4) holds each integer exactly only up to 2^24; SQLite keeps every
// real in 8 bytes.
constexpr int32_t Float4Limit = 1 << 24;

THealthCheck Headroom(THealth& Health, int32_t Last, int32_t Limit, std::optional<int64_t> MinKeysLeft) {
  Health.LastKey = Last;
  Health.KeyLimit = Limit;
  const int64_t Left = Health.KeysLeft();
  const int64_t Needed = MinKeysLeft.value_or(static_cast<int64_t>(Limit) / 100);
  return {"headroom", Left >= Needed,
          std::to_string(Left) + " keys left before " + std::to_string(Limit) + " (the last key " + std::to_string(Last) +
              "; " + std::to_string(Needed) + " wanted)"};
}

// The last key again after SampleSeconds: the rate of the table's use meanwhile.
void Sample(THealth& Health, const TCommandLine& Line) {
  const auto Start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(Line.SampleSeconds));
  TTable Table(nullptr);
  Table.SetDatabaseName(Line.DatabaseName);
  Table.SetTableName(Line.TableName);
  try {
    Table.Open();
    Table.First();
    const int32_t Now = Table.Fields(Line.FieldNo)->AsInteger();
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    Health.SampleSeconds = Line.SampleSeconds;
    Health.KeysPerSecond = std::max(0.0, static_cast<double>(static_cast<int64_t>(Now) - *Health.LastKey) / Seconds);
    Health.LastKey = Now;
  } catch (const Exception& E) {
    Health.Checks.push_back({"reachable_again", false, E.Message()});
  }
}

THealth Check(const TCommandLine& Line) {
  THealth Health;
  TTable Table(nullptr);
  Table.SetDatabaseName(Line.DatabaseName);
  Table.SetTableName(Line.TableName);
  Health.Table = Table.Location();
  try {
    Table.Open();
    Table.First();
    Health.Checks.push_back({"reachable", true, "the first record read"});
  } catch (const Exception& E) {
    Health.Checks.push_back({"reachable", false, E.Message()});
    return Health;
  }
  Health.Table = Table.Location();
  std::optional<int32_t> Last;
  int32_t Limit = 0;
  try {
    const TField* Key = Table.Fields(Line.FieldNo);
    Last = Key->AsInteger();
    Limit = KeyLimit(*Key);
    Health.Checks.push_back({"key_field", true, Key->FieldName() + " (" + Key->ClassName() + ")"});
  } catch (const Exception& E) {
    Health.Checks.push_back({"key_field", false, E.Message()});
  }
  // Its connection is not to take part in the checks that follow.
  Table.Close();
  const TTableLocation Where = TableLocation(Line.DatabaseName, Line.TableName);
  if (Last) {
    const std::string Refused = TryWrite(Where, Line.FieldNo);
    Health.Checks.push_back({"writable", Refused.empty(), Refused.empty() ? "the last key written as it is, and undone" : Refused});
  }
  try {
    const std::unique_ptr<TableSession> Session = OpenTableSession(Where, /*Exclusive=*/false);
    const std::vector<TColumn>& Columns = Session->Columns();
    if (Where.Engine == TTableLocation::TEngine::Postgres && static_cast<size_t>(Line.FieldNo) < Columns.size() &&
        Columns[static_cast<size_t>(Line.FieldNo)].DeclaredType == "float4")
      Limit = std::min(Limit, Float4Limit);
    for (THealthCheck& C : Session->EngineChecks()) Health.Checks.push_back(std::move(C));
  } catch (const Exception& E) {
    Health.Checks.push_back({"engine", false, E.Message()});
  }
  if (Last) Health.Checks.push_back(Headroom(Health, *Last, Limit, Line.MinKeysLeft));
  if (Last && Line.SampleSeconds > 0) Sample(Health, Line);
  return Health;
}

void WriteText(const THealth& Health, std::ostream& Out) {
  Out << Health.Table << ": " << (Health.Healthy() ? "healthy" : "NOT healthy") << "\n";
  for (const THealthCheck& C : Health.Checks)
    Out << (C.Holds ? "ok    " : "FAIL  ") << C.Name << ": " << C.Found << "\n";
  if (Health.LastKey) Out << "info  rate: " << Health.Rate() << "\n";
}

void WriteJson(const THealth& Health, std::ostream& Out) {
  QJsonArray Checks;
  for (const THealthCheck& C : Health.Checks)
    Checks.append(QJsonObject{{"name", QString::fromStdString(C.Name)},
                              {"ok", C.Holds},
                              {"found", QString::fromStdString(C.Found)}});
  QJsonObject Object{{"table", QString::fromStdString(Health.Table)}, {"healthy", Health.Healthy()}, {"checks", Checks}};
  // Every key is there whatever failed, so that a reader never meets a missing one.
  const bool Known = Health.LastKey.has_value();
  Object["last_key"] = Known ? QJsonValue(*Health.LastKey) : QJsonValue::Null;
  Object["key_limit"] = Known ? QJsonValue(*Health.KeyLimit) : QJsonValue::Null;
  Object["keys_left"] = Known ? QJsonValue(static_cast<qint64>(Health.KeysLeft())) : QJsonValue::Null;
  Object["keys_per_second"] = Health.KeysPerSecond ? QJsonValue(*Health.KeysPerSecond) : QJsonValue::Null;
  const std::optional<double> Left = Known ? Health.SecondsLeft() : std::nullopt;
  Object["seconds_left"] = Left ? QJsonValue(*Left) : QJsonValue::Null;
  Object["rate"] = Known ? QJsonValue(QString::fromStdString(Health.Rate())) : QJsonValue::Null;
  Out << QJsonDocument(Object).toJson(QJsonDocument::Compact).toStdString() << "\n";
}

// A label value of OpenMetrics text: backslash, double quote and newline escaped, and bytes
// that are not UTF-8 (an alias file's, say) replaced, since a reader refuses the whole text.
std::string Label(const std::string& Text) {
  std::string Result;
  for (char C : QString::fromStdString(Text).toStdString()) {
    if (C == '\\' || C == '"') Result += '\\';
    if (C == '\n') Result += "\\n";
    else Result += C;
  }
  return Result;
}

void WriteOpenMetrics(const THealth& Health, std::ostream& Out) {
  const std::string Table = "table=\"" + Label(Health.Table) + "\"";
  const auto Family = [&](const char* Name, const char* Help) {
    Out << "# TYPE " << Name << " gauge\n# HELP " << Name << " " << Help << "\n";
  };
  Family("quorin_health_check", "Whether a check of the key table holds (1) or not (0).");
  for (const THealthCheck& C : Health.Checks)
    Out << "quorin_health_check{" << Table << ",check=\"" << Label(C.Name) << "\"} " << (C.Holds ? 1 : 0) << "\n";
  Family("quorin_healthy", "Whether every check of the key table holds.");
  Out << "quorin_healthy{" << Table << "} " << (Health.Healthy() ? 1 : 0) << "\n";
  if (Health.LastKey) {
    Family("quorin_last_key", "The last key handed out.");
    Out << "quorin_last_key{" << Table << "} " << *Health.LastKey << "\n";
    Family("quorin_key_limit", "The largest key that the key field holds.");
    Out << "quorin_key_limit{" << Table << "} " << *Health.KeyLimit << "\n";
    Family("quorin_keys_left", "The keys left before the key limit.");
    Out << "quorin_keys_left{" << Table << "} " << Health.KeysLeft() << "\n";
  }
  if (Health.KeysPerSecond) {
    Family("quorin_keys_per_second", "Keys taken per second while health watched the table (--sample).");
    Out << "quorin_keys_per_second{" << Table << "} " << *Health.KeysPerSecond << "\n";
  }
  Out << "# EOF\n";
}

}  // namespace

bool HealthCommand(const TCommandLine& Line, std::ostream& Out, std::ostream& Err) {
  const THealth Health = Check(Line);
  switch (Line.Format) {
    case TFormat::Text: WriteText(Health, Out); break;
    case TFormat::Json: WriteJson(Health, Out); break;
    case TFormat::OpenMetrics: WriteOpenMetrics(Health, Out); break;
  }
  Out.flush();
  if (!Out) throw Exception("cannot write the health of " + Health.Table);
  if (Line.Format != TFormat::Text)
    for (const THealthCheck& C : Health.Checks)
      if (!C.Holds) Err << "quorin: " << Health.Table << ": " << C.Name << " fails: " << C.Found << "\n";
  return Health.Healthy();
}

}  // namespace quorin
