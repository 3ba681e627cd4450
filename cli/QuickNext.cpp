#include "QuickNext.h"

#include "CommandOptions.h"
#include "ConfigDirectories.h"
#include "DatabaseLocation.h"
#include "TableEngine.h"

#include <cstdlib>
#include <filesystem>
#include <set>

namespace quorin {

namespace {

const std::set<std::string> QuickOptions = {"database", "table", "field", "reserve"};

const TOptionSpec* OptionNamed(const std::string& Name) {
  for (const TOptionSpec& O : Options())
    if (O.Name == Name) return &O;
  return nullptr;
}

// Where Qt's logging reads its rules from, but for the environment: Qt's data directory,
// then the user's and the system's configuration directories.
std::vector<std::filesystem::path> QtLoggingFiles() {
  std::vector<std::filesystem::path> Files;
#ifdef QUORIN_QT_LOGGING_INI
  Files.emplace_back(QUORIN_QT_LOGGING_INI);
#endif
  const std::filesystem::path Own = std::filesystem::path("QtProject") / "qtlogging.ini";
  if (const std::optional<std::filesystem::path> User = UserConfigDirectory()) Files.push_back(*User / Own);
  // Qt reads relative entries too.
  for (const std::filesystem::path& Dir : SystemConfigDirectories()) Files.push_back(Dir / Own);
  return Files;
}

}  // namespace

std::optional<TCommandLine> QuickNextLine(const std::vector<std::string>& Args) {
  if (Args.empty() || Args[0] != "next") return std::nullopt;
  TCommandLine Line;
  std::set<std::string> Given;
  for (size_t I = 1; I < Args.size(); ++I) {
    const std::string& Arg = Args[I];
    if (!Arg.starts_with("--")) return std::nullopt;
    const size_t Equals = Arg.find('=');
    const std::string Name = Arg.substr(2, Equals == std::string::npos ? std::string::npos : Equals - 2);
    if (!QuickOptions.contains(Name) || !Given.insert(Name).second) return std::nullopt;
    std::string Value;
    if (Equals != std::string::npos) Value = Arg.substr(Equals + 1);
    else if (++I < Args.size()) Value = Args[I];
    else return std::nullopt;
    // Left to the client's parser, which says what it makes of them.
    if (Value.empty() || Value[0] == '-') return std::nullopt;
    try {
      OptionNamed(Name)->Apply(Line, Value);
    } catch (const TUsageError&) {
      return std::nullopt;
    }
  }
  return Line;
}

bool RequestTraceMayBeOn() {
  if (std::getenv("QT_LOGGING_RULES") || std::getenv("QT_LOGGING_CONF")) return true;
  // One that cannot be reached (a HOME this user may not enter) is one Qt cannot read either.
  std::error_code Error;
  for (const std::filesystem::path& File : QtLoggingFiles())
    if (std::filesystem::exists(File, Error)) return true;
  return false;
}

std::optional<TQuickKeys> TakeKeysQuickly(const TCommandLine& Line) {
  try {
    const TTableLocation Where = TableLocation(Line.DatabaseName, Line.TableName);
    if (Where.Engine != TTableLocation::TEngine::Sqlite) return std::nullopt;
    // Nothing may fail once the keys are on disk.
    TQuickKeys Keys{0, Where.Describe()};
    const std::unique_ptr<TableSession> Session = OpenTableSession(Where, /*Exclusive=*/true);
    const size_t Field = static_cast<size_t>(Line.FieldNo);
    if (Field >= Session->Columns().size()) return std::nullopt;
    const std::optional<TIntegerRange> Range = IntegerRangeOf(Session->Columns()[Field].Type);
    std::vector<TFieldValue> Record = Session->ReadFirst();
    if (!Range || Record.empty()) return std::nullopt;
    const int64_t* Last = std::get_if<int64_t>(&Record[Field]);
    if (!Last || *Last < Range->Min || *Last > int64_t{Range->Max} - Line.Reserve) return std::nullopt;
    Keys.First = static_cast<int32_t>(*Last + 1);
    Record[Field] = *Last + Line.Reserve;
    std::vector<bool> Changed(Record.size(), false);
    Changed[Field] = true;
    Session->Update(Record, Changed);
    Session->Commit();
    return Keys;
  } catch (...) {
    // The session, if any, was rolled back: the client makes the request afresh and tells
    // what it meets.
    return std::nullopt;
  }
}

}  // namespace quorin
