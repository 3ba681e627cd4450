/*
 * Holds one unowned, process-wide pointer, null until SetWindowSystem is given an object.
 */
#include "WindowSystem.h"

namespace quorin {

namespace {
TWindowSystem* Installed = nullptr;
}

TWindowSystem* WindowSystem() { return Installed; }

void SetWindowSystem(TWindowSystem* System) { Installed = System; }

}  // namespace quorin
