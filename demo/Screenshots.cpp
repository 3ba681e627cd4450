// Program quorin_screenshots: shows the demo's main window and then its About box as the
// program does, and saves what the screen shows of each into the directory named by its
// argument (main-window.png, about-box.png).
#include "Application.h"
#include "Buttons.h"
#include "Pictures.h"
#include "QuorinApplication.h"
#include "Quorina4.h"
#include "Quorinu4.h"

#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <iostream>

namespace {

// Long enough for a window to be mapped and painted on a slow machine.
constexpr int SettleMs = 700;

bool Snap(QWidget* Window, const QString& File) {
  const QPixmap Picture = Window->screen()->grabWindow(Window->winId());
  if (Picture.save(File)) return true;
  std::cerr << "quorin_screenshots: cannot write " << File.toStdString() << std::endl;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  TQuorinApplication App(argc, argv);
  if (argc != 2) {
    std::cerr << "usage: quorin_screenshots <directory>" << std::endl;
    return 2;
  }
  const QString Directory = QString::fromLocal8Bit(argv[1]);
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(PaintProgramIcon())));
  Application->CreateForm(Form1);
  Application->CreateForm(AboutBox);

  bool Saved = true;
  QTimer::singleShot(SettleMs, [&] {
    Saved &= Snap(Form1, Directory + "/main-window.png");
    QTimer::singleShot(SettleMs, [&] {
      Saved &= Snap(AboutBox, Directory + "/about-box.png");
      AboutBox->OKButton->click();
    });
    Form1->Button3->click();  // shows the About box modally until OK above
    Form1->Close();
  });
  Application->Run();
  return Saved ? 0 : 1;
}
