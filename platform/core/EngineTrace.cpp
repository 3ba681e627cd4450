#include "EngineTrace.h"

namespace quorin {

namespace {

const TTraceWriter* InPlace = nullptr;

}  // namespace

void SetTraceWriter(const TTraceWriter* Writer) { InPlace = Writer; }

void EngineTrace(const std::string& Line) {
  if (InPlace && InPlace->On()) InPlace->Write(Line);
}

}  // namespace quorin
