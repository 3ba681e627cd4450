#include "Commands.h"

#include "Backoff.h"
#include "KeyTableFile.h"
#include "SysUtils.h"
#include "TableEngine.h"
#include "quorin/Quorin.h"

#include <ostream>

namespace {

// Out refused what the command wrote.
class EOutputError : public Exception { using Exception::Exception; };

// The database server was not there for a request, which handed nothing out.
class EUnavailable : public Exception { using Exception::Exception; };

void Next(const TCommandLine& Line, std::ostream& Out, std::ostream& Err) {
  TQuorin KeyGen(nullptr);
  KeyGen.SetDatabaseName(Line.DatabaseName);
  KeyGen.SetTableName(Line.TableName);
  KeyGen.SetFieldNo(Line.FieldNo);
  KeyGen.SetMaxRetries(Line.MaxRetries);
  KeyGen.SetReserve(Line.Reserve);
  if (Line.KeepTrying) KeyGen.SetOnMaxRetries([](TObject*, bool& KeepTrying) { KeepTrying = true; });
  TBackoff Backoff(std::chrono::seconds(Line.TimeoutSeconds));
  bool Told = false;  // that this request keeps trying
  for (int32_t I = 0; I < Line.Count;) {
    int32_t Key = 0;
    try {
      Key = KeyGen.GetNewKey();
    } catch (const Exception& E) {
      if (!IsServerUnavailable(E)) throw;
      if (!Line.KeepTrying) throw EUnavailable(E.Message());
      if (!Told)
        Err << "quorin: server unavailable, trying again for up to " << Line.TimeoutSeconds << " s: " << E.Message()
            << std::endl;
      Told = true;
      if (!Backoff.Wait())
        throw EUnavailable(E.Message() + " (tried for " + IntToStr(Line.TimeoutSeconds) + " s)");
      continue;
    }
    Backoff.Reset();
    Told = false;
    // A key counts as handed out once it is on the line: flush it before the next request.
    Out << Key << std::endl;
    if (!Out)
      throw EOutputError("cannot write the key " + IntToStr(Key) + "; it was taken from " + KeyGen.Location() +
                         " but not delivered");
    ++I;
  }
}

void Show(const TCommandLine& Line, std::ostream& Out) {
  TTable Table(nullptr);
  Table.SetDatabaseName(Line.DatabaseName);
  Table.SetTableName(Line.TableName);
  Table.Open();
  Out << Table.Location() << "\n";
  for (int I = 0; I < Table.FieldCount(); ++I) {
    const TField* Field = Table.Fields(I);
    Out << I << "\t" << Field->FieldName() << "\t" << Field->ClassName() << "\t"
        << (Field->IsNull() ? "(empty)" : Field->AsString()) << "\n";
  }
  Out.flush();
  if (!Out) throw EOutputError("cannot write the fields of " + Table.Location());
  Table.Close();
}

}  // namespace

TExitStatus WriteUsage(std::optional<TCommand> Command, std::ostream& Out, std::ostream& Err) {
  Out << UsageText(Command) << std::flush;
  if (Out) return ExitOk;
  Err << "quorin: cannot write the help text\n";
  return ExitFailure;
}

TExitStatus RunCommand(const TCommandLine& Line, std::ostream& Out, std::ostream& Err) {
  if (Line.Help) return WriteUsage(Line.Command, Out, Err);
  try {
    switch (Line.Command) {
      case TCommand::Next: Next(Line, Out, Err); break;
      case TCommand::Create:
        CreateKeyTable(Line.DatabaseName, Line.TableName, Line.FieldName, Line.Start);
        break;
      case TCommand::Show: Show(Line, Out); break;
    }
    return ExitOk;
  } catch (const EQuorinMaxRetries& E) {
    Err << "quorin: " << E.Message() << "\n";
    return ExitLocked;
  } catch (const EUnavailable& E) {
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
