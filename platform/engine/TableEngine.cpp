// The registry of engines, by kind of place.
#include "TableEngine.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace quorin {

namespace {

std::map<TTableLocation::TEngine, TTableEngine*>& Engines() {
  // Filled from the engines' static objects, which may run before any of this file's.
  static std::map<TTableLocation::TEngine, TTableEngine*> InPlace;
  return InPlace;
}

// Turns a missing engine into an error, so that opening and creating need no null check of their
// own.
TTableEngine& EngineFor(const TTableLocation& Location) {
  TTableEngine* const Engine = TableEngine(Location.Engine);
  if (!Engine) throw EDatabaseError("No table engine for " + Location.Describe() + " is linked into this program");
  return *Engine;
}

// Made on first use, as Engines is, because static TEngineLibrary objects add to it during the
// program's start.
std::vector<TEngineLibrary::TDescribe>& Libraries() {
  static std::vector<TEngineLibrary::TDescribe> Linked;
  return Linked;
}

}  // namespace

std::optional<TIntegerRange> IntegerRangeOf(TFieldType Type) {
  switch (Type) {
    case TFieldType::ftInteger: return TIntegerRange{INT32_MIN, INT32_MAX};
    case TFieldType::ftSmallint: return TIntegerRange{INT16_MIN, INT16_MAX};
    case TFieldType::ftWord: return TIntegerRange{0, UINT16_MAX};
    default: return std::nullopt;
  }
}

TEngineLibrary::TEngineLibrary(TDescribe Describe) { Libraries().push_back(Describe); }

std::vector<std::string> EngineLibraries() {
  std::vector<std::string> Described;
  for (const TEngineLibrary::TDescribe Describe : Libraries()) Described.push_back(Describe());
  // The order of registration depends on how static objects of different source files are
  // initialized, so sorting makes the list stable.
  std::sort(Described.begin(), Described.end());
  return Described;
}

TTableEngine* SetTableEngine(TTableLocation::TEngine Kind, TTableEngine* Engine) {
  // A new kind gets a null slot here, so its first registration returns nullptr. Removing an
  // engine leaves the key with a null pointer, which is why IsServerUnavailable tests each engine
  // before asking it.
  TTableEngine*& Slot = Engines()[Kind];
  TTableEngine* const Replaced = Slot;
  Slot = Engine;
  return Replaced;
}

// The exception carries no engine kind here, so the engines in place are asked in turn until one
// claims it.
bool IsServerUnavailable(const std::exception& E) {
  for (const auto& [Kind, Engine] : Engines())
    if (Engine && Engine->Unavailable(E)) return true;
  return false;
}

void LeaveServer(const TTableLocation& Location) {
  // Without an engine this does nothing, whereas OpenTableSession and CreateTable raise an error.
  if (TTableEngine* const Engine = TableEngine(Location.Engine)) Engine->LeaveServer(Location);
}

TTableEngine* TableEngine(TTableLocation::TEngine Kind) {
  const auto Found = Engines().find(Kind);
  return Found == Engines().end() ? nullptr : Found->second;
}

std::unique_ptr<TableSession> OpenTableSession(const TTableLocation& Location, bool Exclusive) {
  return EngineFor(Location).Open(Location, Exclusive);
}

void CreateTable(const TTableLocation& Location, const std::vector<TColumn>& Columns,
                 const std::vector<TFieldValue>& Values) {
  EngineFor(Location).Create(Location, Columns, Values);
}

TRegisteredEngine::TRegisteredEngine(TTableLocation::TEngine Kind, TOpen Open, TCreate Create,
                                     TUnavailable Unavailable, TLeave Leave)
    : FKind(Kind), FOpen(Open), FCreate(Create), FUnavailable(Unavailable), FLeave(Leave) {
  // Comes after the members are set, so the registry receives an engine that is ready to be
  // called.
  SetTableEngine(Kind, this);
}

TRegisteredEngine::~TRegisteredEngine() {
  // Removes the entry only while it is still this engine: a wrapper put in its place stays. The
  // map outlives a static engine, because the engine's constructor finished making the map before
  // it finished itself.
  if (TableEngine(FKind) == this) SetTableEngine(FKind, nullptr);
}

std::unique_ptr<TableSession> TRegisteredEngine::Open(const TTableLocation& Location, bool Exclusive) {
  return FOpen(Location, Exclusive);
}

void TRegisteredEngine::Create(const TTableLocation& Location, const std::vector<TColumn>& Columns,
                               const std::vector<TFieldValue>& Values) {
  FCreate(Location, Columns, Values);
}

}  // namespace quorin
