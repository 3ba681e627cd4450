/*
 * Passes events on to QApplication and turns an exception from a handler into a report.
 */
#include "QuorinApplication.h"

#include "Application.h"

TQuorinApplication::TQuorinApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TQuorinApplication::notify(QObject* Receiver, QEvent* Event) {
  std::exception_ptr Error;
  try {
    return QApplication::notify(Receiver, Event);
  } catch (...) {
    Error = std::current_exception();
  }
  // Reached only after a throw; Error keeps the exception alive past the catch block.
  Application->ShowException(Error);
  return false;
}

bool TQuorinApplication::event(QEvent* Event) {
  if (Event->type() == QEvent::Quit) Application->Terminate();
  return QApplication::event(Event);
}
