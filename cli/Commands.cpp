/*
 * Runs a parsed command line and turns its outcome into an exit status. RunCommand answers version
 * and help first, then calls the function of the command; these report trouble by throwing, and
 * its handlers choose the message and the status in one place. Next has the most state: one end
 * time is shared by the generator, the request deadline and the waits for a lost server, and local
 * objects with destructors undo or report things however the loop is left. Output is flushed
 * before its stream is tested, because a buffered write can fail late.
 */
#include "Commands.h"

#include "Aliases.h"
#include "Backoff.h"
#include "BenchCommand.h"
#include "CommandParser.h"
#include "FiguresJson.h"
#include "HealthCommand.h"
#include "KeyGenerator.h"
#include "KeyTableFile.h"
#include "RaiseCommand.h"
#include "SysUtils.h"
#include "TableEngine.h"
#include "TimedKeyGen.h"
#include "WholeLines.h"
#include "quorin/Quorin.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <memory>
#include <optional>
#include <ostream>

namespace quorin {

namespace {

// Out refused what the command wrote.
class EOutputError : public Exception { using Exception::Exception; };

// The database server was not there for a request, which handed nothing out.
class EUnavailable : public Exception { using Exception::Exception; };

// With --keep-trying the whole run ends by --timeout: each wait for the table or a server.
void Next(const TCommandLine& Line, std::ostream& Out, std::ostream& Err) {
  if (Line.Verbose) QLoggingCategory::setFilterRules("quorin.request.debug=true");
  // Fixed once, before the generator is set up, so the set-up and later waits draw on the same
  // time. It is used only with --keep-trying.
  const TRequestClock::time_point End = TRequestClock::now() + std::chrono::seconds(Line.TimeoutSeconds);
  const std::unique_ptr<TQuorin> Made = Line.KeepTrying ? std::make_unique<TTimedKeyGen>(End, Line.TimeoutSeconds)
                                                       : std::make_unique<TQuorin>(nullptr);
  TQuorin& KeyGen = *Made;
  if (Line.KeepTrying) SetRequestDeadline(End);
  // The deadline is set outside this function's own objects and would outlast it. The destructor
  // clears it on a return and on an exception alike, before the generator declared above is
  // destroyed.
  struct Unbound {
    ~Unbound() { SetRequestDeadline(std::nullopt); }
  } Unbind;
  SetUpKeyGenerator(KeyGen, Line);
  // Answering true whenever the retries are used up leaves it to the deadline, not the count of
  // retries, to end a request.
  if (Line.KeepTrying) KeyGen.SetOnMaxRetries([](TObject*, bool& KeepTrying) { KeepTrying = true; });
  // At the end, however it ends.
  struct PrintFigures {
    const TCommandLine& Line;
    const TQuorin& KeyGen;
    std::ostream& Err;
    // Runs before KeyGen is destroyed, so the reference still holds. If SetUpKeyGenerator throws,
    // this object does not exist yet and no figures are printed.
    ~PrintFigures() {
      if (!Line.Stats) return;
      for (const TQuorinFigures& F : QuorinFigures())
        if (F.Table == KeyGen.Location())
          Err << QJsonDocument(FiguresJson(F)).toJson(QJsonDocument::Compact).toStdString() << std::endl;
    }
  } Figures{Line, KeyGen, Err};
  // Made at the first failure of a streak, to wait no further than the end.
  std::optional<TBackoff> Backoff;
  for (int32_t I = 0; I < Line.Count;) {
    int32_t Key = 0;
    try {
      Key = KeyGen.GetNewKey();
    } catch (const Exception& E) {
      // Other errors, a table that stays busy among them, go on to the handlers of RunCommand.
      if (!IsServerUnavailable(E)) throw;
      if (!Line.KeepTrying) throw EUnavailable(E.Message());
      // Only the first failure of a streak prints the notice. The wait gets what is left of the
      // run: with a timeout of 60 s and a failure after 20 s, about 40 s.
      if (!Backoff) {
        Err << "quorin: server unavailable, trying again for up to " << Line.TimeoutSeconds << " s: " << E.Message()
            << std::endl;
        Backoff.emplace(std::chrono::duration_cast<std::chrono::milliseconds>(End - TRequestClock::now()));
      }
      if (!Backoff->Wait())
        throw EUnavailable(E.Message() + " (tried until --timeout " + IntToStr(Line.TimeoutSeconds) + " s ran out)");
      continue;
    }
    // A key ends the streak, so a later outage is announced again and gets a new wait, still
    // bounded by the same end.
    Backoff.reset();
    // A key counts as handed out once it is on the line: flush it before the next request.
    Out << Key << std::endl;
    // The key is already taken from the table at this point, so the error names it.
    if (!Out)
      throw EOutputError(UndeliveredKeyMessage(Key, KeyGen.Location(), Out));
    ++I;
  }
}

// The field class as a type a script can rely on: "integer" for TIntegerField.
std::string TypeName(const TField& Field) {
  // For example TIntegerField becomes IntegerField, then Integer, then integer. Lowering the
  // letters by hand keeps the result independent of the locale.
  std::string Name = Field.ClassName();
  if (Name.starts_with('T')) Name.erase(0, 1);
  if (Name.ends_with("Field")) Name.erase(Name.size() - 5);
  for (char& C : Name) C = static_cast<char>(C >= 'A' && C <= 'Z' ? C - 'A' + 'a' : C);
  return Name;
}

// JSON has no type for bytes, so a blob becomes base64 text; a reader tells it from a plain string
// by the "type" that Show writes beside it. A value of no type tested here becomes null.
QJsonValue JsonValue(const TFieldValue& Value) {
  if (const auto* I = std::get_if<int64_t>(&Value)) return QJsonValue(static_cast<qint64>(*I));
  if (const auto* R = std::get_if<double>(&Value)) return *R;
  if (const auto* S = std::get_if<std::string>(&Value)) return QString::fromStdString(*S);
  if (const auto* B = std::get_if<TBlob>(&Value))
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(B->Bytes.data()), static_cast<qsizetype>(B->Bytes.size())).toBase64());
  return QJsonValue::Null;
}

void Show(const TCommandLine& Line, std::ostream& Out) {
  TTable Table(nullptr);
  Table.SetDatabaseName(Line.DatabaseName);
  Table.SetTableName(Line.TableName);
  Table.Open();
  if (Line.Json) {
    QJsonArray Fields;
    for (int I = 0; I < Table.FieldCount(); ++I) {
      const TField* Field = Table.Fields(I);
      Fields.append(QJsonObject{{"index", I},
                                {"name", QString::fromStdString(Field->FieldName())},
                                {"type", QString::fromStdString(TypeName(*Field))},
                                {"value", JsonValue(Field->Value())}});
    }
    const QJsonObject Object{{"location", QString::fromStdString(Table.Location())}, {"fields", Fields}};
    Out << QJsonDocument(Object).toJson(QJsonDocument::Compact).toStdString() << "\n";
  } else {
    Out << Table.Location() << "\n";
    for (int I = 0; I < Table.FieldCount(); ++I) {
      const TField* Field = Table.Fields(I);
      // A null field prints as "(empty)", while an empty string prints as nothing after the tab.
      Out << I << "\t" << Field->FieldName() << "\t" << TypeName(*Field) << "\t"
          << (Field->IsNull() ? "(empty)" : Field->AsString()) << "\n";
    }
  }
  Out.flush();
  if (!Out) throw EOutputError("cannot write the fields of " + Table.Location() + WriteFailureOf(Out));
  Table.Close();
}

// With no aliases it prints nothing and still succeeds.
void ListAliases(std::ostream& Out) {
  for (const std::string& Name : AliasNames(AliasFiles())) Out << Name << "\n";
  Out.flush();
  if (!Out) throw EOutputError("cannot write the aliases" + WriteFailureOf(Out));
}

}  // namespace

TExitStatus WriteUsage(std::optional<TCommand> Command, std::ostream& Out, std::ostream& Err) {
  Out << UsageText(Command) << std::flush;
  if (Out) return ExitOk;
  Err << "quorin: cannot write the help text\n";
  return ExitFailure;
}

TExitStatus RunCommand(const TCommandLine& Line, std::ostream& Out, std::ostream& Err) {
  if (Line.Version) {
    Out << VersionText() << std::flush;
    if (Out) return ExitOk;
    Err << "quorin: cannot write the version\n";
    return ExitFailure;
  }
  // Help wins over running the command. A line with neither a command nor a request for the
  // aliases gets the client's help and ends with ExitOk.
  if (Line.Help || (!Line.Command && !Line.ListAliases)) return WriteUsage(Line.Command, Out, Err);
  try {
    // Past the check above, a missing command can only mean the list of aliases; returning here
    // guarantees that the command read by the switch is set.
    if (!Line.Command) {
      ListAliases(Out);
      return ExitOk;
    }
    switch (*Line.Command) {
      case TCommand::Next: Next(Line, Out, Err); break;
      case TCommand::Create:
        CreateKeyTable(Line.DatabaseName, Line.TableName, Line.FieldName, Line.Start);
        break;
      case TCommand::Show: Show(Line, Out); break;
      case TCommand::Raise: RaiseCommand(Line, Out); break;
      // An unhealthy table is a result and not an exception, so the status comes from the returned
      // value.
      case TCommand::Health: return HealthCommand(Line, Out, Err) ? ExitOk : ExitFailure;
      case TCommand::Bench:
        if (!RunBenchClient(Line, Out)) BenchCommand(Line, Out);
        break;
    }
    return ExitOk;
  } catch (const EQuorinMaxRetries& E) {
    Err << "quorin: " << E.Message() << "\n";
    return ExitLocked;
  } catch (const ERunOutOfTime& E) {
    Err << "quorin: table busy, nothing handed out: " << E.Message() << "\n";
    return ExitLocked;
  } catch (const EUnavailable& E) {
    // EUnavailable derives from Exception, so its handler has to stand before the general one, or
    // the status would be ExitFailure. EOutputError has no handler of its own and does end there.
    Err << "quorin: server unavailable, nothing handed out: " << E.Message() << "\n";
    return ExitUnavailable;
  } catch (const Exception& E) {
    Err << "quorin: " << E.Message() << "\n";
    return ExitFailure;
  } catch (const std::exception& E) {
    Err << "quorin: " << E.what() << "\n";
    return ExitFailure;
  }
}

}  // namespace quorin
