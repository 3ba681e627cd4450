#include "LoadWorker.h"

#include "BareCycle.h"
#include "quorin/Quorin.h"

#include <stdexcept>

namespace {

class TQuorinWorker : public TLoadWorker {
public:
  TQuorinWorker(const std::filesystem::path& File, int32_t Reserve) : FKeyGen(nullptr) {
    FKeyGen.SetDatabaseName(File.parent_path().string());
    FKeyGen.SetTableName(File.filename().string());
    FKeyGen.SetReserve(Reserve);
    FKeyGen.SetOnMaxRetries([](TObject*, bool& KeepTrying) { KeepTrying = true; });
    FKeyGen.GetNewKey();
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

class TBareWorker : public TLoadWorker {
public:
  TBareWorker(const std::filesystem::path& File, int32_t Reserve)
      : FCycle(File, BareBusyTimeoutMs), FReserve(Reserve) {
    while (!Request()) {
    }
  }

  bool Request() override { return FCycle.Request(FReserve).has_value(); }

private:
  TBareCycle FCycle;
  int32_t FReserve;
};

}  // namespace

TLoadEngine ParseLoadEngine(const std::string& Name) {
  if (Name == "quorin") return TLoadEngine::Quorin;
  if (Name == "bare") return TLoadEngine::Bare;
  throw std::invalid_argument("unknown engine " + Name + " (quorin or bare)");
}

std::unique_ptr<TLoadWorker> MakeLoadWorker(TLoadEngine Engine, const std::filesystem::path& File,
                                            int32_t Reserve) {
  if (Engine == TLoadEngine::Quorin) return std::make_unique<TQuorinWorker>(File, Reserve);
  return std::make_unique<TBareWorker>(File, Reserve);
}
