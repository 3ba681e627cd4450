// What both table engines do with the connections they keep for a process's life: hand out
// one that no session uses, after the engine has judged each kept one, or make a new one.
#pragma once

#include "Fork.h"

#include <memory>
#include <vector>

namespace quorin {

// An engine's verdict on one kept connection.
enum class TKeptConnection {
  InUse,   // serves a session now: pass it by
  Use,     // idle and fit: hand it out
  Drop,    // unfit: close it
  Retire,  // unfit, and closing it would harm someone else: keep it unused (Retire)
};

// The first kept connection that Judge says to use, marked in use; a new one from Make when
// there is none. Connections judged unfit on the way are dropped or retired.
template <class TConnection, class TJudge, class TMake>
TConnection& TakeKeptConnection(std::vector<std::unique_ptr<TConnection>>& Connections, TJudge Judge, TMake Make) {
  for (auto It = Connections.begin(); It != Connections.end();) {
    switch (Judge(static_cast<const TConnection&>(**It))) {
      case TKeptConnection::InUse: ++It; break;
      case TKeptConnection::Use: (*It)->InUse = true; return **It;
      case TKeptConnection::Retire: Retire(std::move(*It)); [[fallthrough]];
      case TKeptConnection::Drop: It = Connections.erase(It); break;
    }
  }
  Connections.push_back(Make());
  Connections.back()->InUse = true;
  return *Connections.back();
}

}  // namespace quorin
