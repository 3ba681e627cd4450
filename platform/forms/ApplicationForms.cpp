// The form services of TApplication. Run is a QEventLoop that Terminate ends, so a handler
// that terminates from inside a nested loop of its own runs to its end first, its window
// still on screen.
#include "Application.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QWidget>

QWidget* TApplication::MainForm() const { return qobject_cast<QWidget*>(FMainForm.data()); }

void TApplication::Adopt(QWidget* Form) {
  // The program's own application object outlives main; its forms must go while the Qt
  // application, which their destructors need, still exists.
  if (this == Application && FForms.empty()) qAddPostRoutine([] { Application->FreeForms(); });
  FForms.emplace_back(Form);
  if (!FMainForm) FMainForm = Form;
}

void TApplication::Run() {
  if (QWidget* Form = MainForm()) Form->show();
  if (!FTerminated) {
    QEventLoop Loop;
    FRunLoop = &Loop;
    Loop.exec();
    FRunLoop = nullptr;
  }
  // Closing the main form left it on screen for as long as its handlers ran.
  if (QWidget* Form = MainForm()) Form->hide();
}
