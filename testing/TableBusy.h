// The check that an action met a busy table, by the same predicate as the component's wait
// (IsTableBusy), so that tests do not match the message's text.
#pragma once

#include "quorin/DB.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorin {

// Succeeds when Action raised the engines' busy-table report; else fails, saying what Action
// raised instead.
inline testing::AssertionResult RaisesTableBusy(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EDBEngineError& E) {
    if (IsTableBusy(E)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "raised another engine error: " << E.Message();
  } catch (const std::exception& E) {
    return testing::AssertionFailure() << "raised: " << E.what();
  }
  return testing::AssertionFailure() << "raised nothing";
}

}  // namespace quorin
