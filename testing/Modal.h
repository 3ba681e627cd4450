// Helpers for tests that open modal windows: an action that runs once a modal window is up,
// and the check that a test left no window behind.
#pragma once

#include <functional>

class QWidget;

namespace quorin {

// Runs Action once on the active modal window as soon as there is one (looked for from the
// event loop every few milliseconds). Gives up after TimeoutMs, so that a test whose window
// never opens fails instead of hanging.
void WhenModal(std::function<void(QWidget* Modal)> Action, int TimeoutMs = 5000);

// Runs the deferred deletions and tells whether no top-level window is left.
bool NoWindowLeft();

}  // namespace quorin
