// The Qt application object of a program with windows: a QApplication whose event dispatch
// catches any exception that leaves an event handler, reports it through
// Application->ShowException and goes on with the next event.
// This is the last line of defence, not the way to report: Qt Widgets is built without
// exception support, so an exception that unwinds through its frames (a slot called from a
// button's mouse handling) skips Qt's own clean-up and leaks. Handlers that widgets call
// (clicked slots and the like) run their body through Application->Dispatch. A program
// without windows needs no such class: TTimer dispatches its ticks itself.
// The window system's request to end (a quit event) marks Application as terminating.
// While it exists it is the program's window system (WindowSystem.h): exception reports are
// message boxes and beeps sound.
#pragma once

#include "WindowSystem.h"

#include <QApplication>

class TQuorinApplication : public QApplication, public TWindowSystem {
  Q_OBJECT
public:
  TQuorinApplication(int& argc, char** argv);
  ~TQuorinApplication() override;

  bool notify(QObject* Receiver, QEvent* Event) override;
  void ShowError(const QString& Title, const QString& Text) override;
  void Beep() override;

protected:
  bool event(QEvent* Event) override;
};
