/*
 * Keeps the installed window system as a plain pointer, which it never deletes.
 */
#include "WindowSystem.h"

namespace {
TWindowSystem* Installed = nullptr;
}

TWindowSystem* WindowSystem() { return Installed; }

void SetWindowSystem(TWindowSystem* System) { Installed = System; }
