/*
 * Counts every beep request, but sounds one only when the application object is a QApplication.
 */
#include "Beep.h"

#include <QApplication>
#include <atomic>

namespace {
std::atomic<uint64_t> Beeps{0};
}

void MessageBeep(unsigned /*Type*/) {
  ++Beeps;
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}

uint64_t MessageBeepCount() { return Beeps; }
