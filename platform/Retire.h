// Keeping a connection that must be neither used nor closed (one inherited through fork, or
// one whose target has changed under it): closing it would act on what now belongs to
// someone else. It stays reachable, so that leak checkers do not count it, until the process
// ends.
#pragma once

#include <memory>
#include <vector>

template <class TConnection>
void Retire(std::unique_ptr<TConnection> Connection) {
  static auto* const Retired = new std::vector<TConnection*>;
  Retired->push_back(Connection.release());
}
