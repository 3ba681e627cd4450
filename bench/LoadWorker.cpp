/*
 * Turns an engine name into a worker that repeats requests on one key table. ParseLoadEngine picks
 * the kind and, for a kept cycle, its journal; MakeLoadWorker builds the matching worker, whose
 * constructor returns only once a first request has got its block.
 */
#include "LoadWorker.h"

#include "quorin/Quorin.h"

#include <stdexcept>

namespace quorin {

namespace {

class TQuorinWorker : public TLoadWorker {
public:
  TQuorinWorker(const std::string& DatabaseName, const std::string& TableName, int32_t Reserve)
      : FKeyGen(nullptr) {
    FKeyGen.SetDatabaseName(DatabaseName);
    FKeyGen.SetTableName(TableName);
    FKeyGen.SetReserve(Reserve);
    // During the warm-up a held table starts another round of retries instead of ending in
    // EQuorinMaxRetries.
    FKeyGen.SetOnMaxRetries([](TObject*, bool& KeepTrying) { KeepTrying = true; });
    FKeyGen.GetNewKey();
    // With the handler left in place, Request would keep trying and never return false.
    FKeyGen.SetOnMaxRetries(nullptr);
  }

  bool Request() override {
    try {
      FKeyGen.GetNewKey();
      return true;
    } catch (const EQuorinMaxRetries&) {
      return false;
    }
  }

private:
  TQuorin FKeyGen;
};

// A SQLite cycle (TBareCycle or TKeptCycle) as a worker.
template <class TCycle>
class TCycleWorker : public TLoadWorker {
public:
  template <class... TArgs>
  TCycleWorker(int32_t Reserve, TArgs&&... Args) : FCycle(std::forward<TArgs>(Args)...), FReserve(Reserve) {
    // The empty body is the retry: each pass is a whole request, and an exception from one leaves
    // the constructor.
    while (!Request()) {
    }
  }

  bool Request() override { return FCycle.Request(FReserve).has_value(); }

private:
  TCycle FCycle;
  int32_t FReserve;
};

}  // namespace

TLoadEngine ParseLoadEngine(const std::string& Name) {
  if (Name == "quorin") return {TLoadEngine::Quorin};
  if (Name == "bare") return {TLoadEngine::Bare};
  // Any other name is tried as a journal, so TLoadEngine needs no list of them here.
  try {
    return {TLoadEngine::Kept, ParseKeptJournal(Name)};
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("unknown engine " + Name + " (quorin, bare, or a kept cycle's journal)");
  }
}

std::unique_ptr<TLoadWorker> MakeLoadWorker(TLoadEngine Engine, const std::string& DatabaseName,
                                            const std::string& TableName, int32_t Reserve) {
  // Used by the SQLite cycles only; the quorin engine takes both names as given, since
  // DatabaseName may be an alias.
  const std::filesystem::path File = std::filesystem::path(DatabaseName) / TableName;
  switch (Engine.Kind) {
    case TLoadEngine::Quorin: return std::make_unique<TQuorinWorker>(DatabaseName, TableName, Reserve);
    case TLoadEngine::Bare: return std::make_unique<TCycleWorker<TBareCycle>>(Reserve, File, BareBusyTimeoutMs);
    case TLoadEngine::Kept:
      return std::make_unique<TCycleWorker<TKeptCycle>>(Reserve, File, Engine.Journal, BareBusyTimeoutMs);
  }
  throw std::invalid_argument("unknown engine");
}

}  // namespace quorin
