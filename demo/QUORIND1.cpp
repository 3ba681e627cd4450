// Program QUORIND1: the demo of the key generator component. It creates its main window and
// then its About box, and handles events until the main window has been closed.
#include "Application.h"
#include "Pictures.h"
#include "QuorinApplication.h"
#include "Quorina4.h"
#include "Quorinu4.h"

#include <QIcon>
#include <QPixmap>

int main(int argc, char** argv) {
  TQuorinApplication App(argc, argv);
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(PaintProgramIcon())));
  Application->SetTitle("Quorin Demo Program");
  Application->CreateForm(Form1);
  Application->CreateForm(AboutBox);
  Application->Run();
  return 0;
}
