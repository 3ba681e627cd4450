#include "Commands.h"

#include "KeyTableFile.h"
#include "quorin/Quorin.h"
#include "SysUtils.h"

#include <ostream>

namespace {

// Out refused what the command wrote.
class EOutputError : public Exception { using Exception::Exception; };

void Next(const TCommandLine& Line, std::ostream& Out) {
  TQuorin KeyGen(nullptr);
  KeyGen.SetDatabaseName(Line.DatabaseName);
  KeyGen.SetTableName(Line.TableName);
  KeyGen.SetFieldNo(Line.FieldNo);
  KeyGen.SetMaxRetries(Line.MaxRetries);
  KeyGen.SetReserve(Line.Reserve);
  if (Line.KeepTrying) KeyGen.SetOnMaxRetries([](TObject*, bool& KeepTrying) { KeepTrying = true; });
  for (int32_t I = 0; I < Line.Count; ++I) {
    const int32_t Key = KeyGen.GetNewKey();
    // A key counts as handed out once it is on the line: flush it before the next request.
    Out << Key << std::endl;
    if (!Out)
      throw EOutputError("cannot write the key " + IntToStr(Key) + "; it was taken from " + KeyGen.Location() +
                         " but not delivered");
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
      case TCommand::Next: Next(Line, Out); break;
      case TCommand::Create:
        CreateKeyTable(Line.DatabaseName, Line.TableName, Line.FieldName, Line.Start);
        break;
      case TCommand::Show: Show(Line, Out); break;
    }
    return ExitOk;
  } catch (const EQuorinMaxRetries& E) {
    Err << "quorin: " << E.Message() << "\n";
    return ExitLocked;
  } catch (const Exception& E) {
    Err << "quorin: " << E.Message() << "\n";
    return ExitFailure;
  } catch (const std::exception& E) {
    Err << "quorin: " << E.what() << "\n";
    return ExitFailure;
  }
}
