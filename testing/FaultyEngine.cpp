/*
 * Puts itself in the place of the registered engine of one kind and passes calls through to it
 * unless a chosen step is set to fail. The engine and its sessions share one fault state, so Fail
 * and Heal also reach sessions that are already open. Faults are raised before the real call, so
 * the real engine does not take the failing step.
 */
#include "FaultyEngine.h"

#include <cassert>

namespace quorin {

namespace {

using TFaultState = std::shared_ptr<std::optional<TFaultyEngine::TFault>>;

void Check(const TFaultState& Fault, TFaultAt At, const TTableLocation& Where) {
  // The fault is not used up by the throw: it strikes again at that step until Heal or another
  // Fail.
  if (*Fault && (*Fault)->At == At) throw EDBEngineError({{0, (*Fault)->Text}, {0, Where.Describe()}});
}

class TFaultySession : public TableSession {
public:
  TFaultySession(std::unique_ptr<TableSession> Real, TFaultState Fault, TTableLocation Where)
      : FReal(std::move(Real)), FFault(std::move(Fault)), FWhere(std::move(Where)) {}

  const std::vector<TColumn>& Columns() const override { return FReal->Columns(); }
  std::vector<TFieldValue> ReadFirst() override {
    Check(FFault, TFaultAt::ReadFirst, FWhere);
    return FReal->ReadFirst();
  }
  void Update(const std::vector<TFieldValue>& Record, const std::vector<bool>& Changed) override {
    Check(FFault, TFaultAt::Write, FWhere);
    FReal->Update(Record, Changed);
  }
  void Insert(const std::vector<TFieldValue>& Record, const std::vector<bool>& Changed) override {
    Check(FFault, TFaultAt::Write, FWhere);
    FReal->Insert(Record, Changed);
  }
  void Commit() override {
    try {
      Check(FFault, TFaultAt::Commit, FWhere);
    } catch (...) {
      // A commit that fails is rolled back: the real session ends uncommitted.
      FReal.reset();
      // FReal is null from here on, so the session must not be used again.
      throw;
    }
    FReal->Commit();
  }

private:
  std::unique_ptr<TableSession> FReal;
  TFaultState FFault;
  TTableLocation FWhere;
};

}  // namespace

TFaultyEngine::TFaultyEngine(TTableLocation::TEngine Kind)
    : FKind(Kind), FReal(SetTableEngine(Kind, this)), FFault(std::make_shared<std::optional<TFault>>()) {
  assert(FReal && "an engine to wrap");
}

// Wrappers of one kind must end in the reverse order of their making, as each puts back the engine
// it found.
TFaultyEngine::~TFaultyEngine() {
  Heal();
  SetTableEngine(FKind, FReal);
}

void TFaultyEngine::Fail(TFaultAt At, std::string Text) { *FFault = TFault{At, std::move(Text)}; }

void TFaultyEngine::Heal() { FFault->reset(); }

std::unique_ptr<TableSession> TFaultyEngine::Open(const TTableLocation& Location, bool Exclusive) {
  Check(FFault, TFaultAt::Open, Location);
  return std::make_unique<TFaultySession>(FReal->Open(Location, Exclusive), FFault, Location);
}

void TFaultyEngine::Create(const TTableLocation& Location, const std::vector<TColumn>& Columns,
                           const std::vector<TFieldValue>& Values) {
  Check(FFault, TFaultAt::Create, Location);
  FReal->Create(Location, Columns, Values);
}

}  // namespace quorin
