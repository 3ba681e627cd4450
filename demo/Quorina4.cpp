#include "Quorina4.h"

#include "Pictures.h"
#include "ui_Quorina4.h"

TAboutBox* AboutBox = nullptr;

TAboutBox::TAboutBox(QWidget* Parent) : TForm(Parent) {
  Ui::TAboutBox Layout;
  Layout.setupUi(this);
  Panel1 = Layout.Panel1;
  OKButton = Layout.OKButton;
  ProgramIcon = Layout.ProgramIcon;
  ProductName = Layout.ProductName;
  Version = Layout.Version;
  Copyright = Layout.Copyright;
  Comments = Layout.Comments;
  Label1 = Layout.Label1;
  Label2 = Layout.Label2;
  Label3 = Layout.Label3;
  ProgramIcon->setPixmap(QPixmap::fromImage(PaintAboutPicture()));
  // The project's version (CMake's), in place of the one the layout shows in the designer.
  Version->setText("Version " QUORIN_VERSION_MAJOR_MINOR);
  Comments->setText("Demonstration of TQuorin Version " QUORIN_VERSION_MAJOR_MINOR ".");
  DoCreate();
}
