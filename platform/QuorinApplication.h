// The Qt application object of a program with windows: a QApplication whose event dispatch
// catches any exception that leaves an event handler (a button's clicked slot, a key or
// paint handler), reports it through Application->ShowException and goes on with the next
// event. Handlers that Qt calls outside event dispatch are not covered; dispatch those
// through Application->Dispatch. A program without windows needs no such class: its timer
// ticks are dispatched by TTimer itself.
#pragma once

#include <QApplication>

class TQuorinApplication : public QApplication {
  Q_OBJECT
public:
  TQuorinApplication(int& argc, char** argv);

  bool notify(QObject* Receiver, QEvent* Event) override;
};
