#include "Quorinu4.h"

#include "Quorina4.h"
#include "ui_Quorinu4.h"

#include <QFont>

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* Parent) : TForm(Parent) {
  Ui::TForm1 Layout;
  Layout.setupUi(this);
  Button1 = Layout.Button1;
  Button2 = Layout.Button2;
  GroupBox1 = Layout.GroupBox1;
  Edit3 = Layout.Edit3;
  Edit4 = Layout.Edit4;
  Label6 = Layout.Label6;
  Label7 = Layout.Label7;
  GroupBox2 = Layout.GroupBox2;
  CheckBox1 = Layout.CheckBox1;
  CheckBox2 = Layout.CheckBox2;
  CheckBox3 = Layout.CheckBox3;
  Label4 = Layout.Label4;
  Edit1 = Layout.Edit1;
  Label5 = Layout.Label5;
  Edit2 = Layout.Edit2;
  GroupBox3 = Layout.GroupBox3;
  Label1 = Layout.Label1;
  Label2 = Layout.Label2;
  Label3 = Layout.Label3;
  Label8 = Layout.Label8;
  Edit5 = Layout.Edit5;
  Bevel1 = Layout.Bevel1;
  Bevel2 = Layout.Bevel2;
  Bevel3 = Layout.Bevel3;
  CheckBox4 = Layout.CheckBox4;
  Label9 = Layout.Label9;
  Button3 = Layout.Button3;
  // Arial's metric twin sets "Maximum retries" 0.4 pixels wider than the 81 that the caption
  // was laid out for; a space one pixel narrower keeps the two words on one line.
  QFont Narrower = Label8->font();
  Narrower.setWordSpacing(-1);
  Label8->setFont(Narrower);
  DoCreate();
}

void TForm1::FormCreate() { FKeysObtained = 0; }

void TForm1::Button1Click() {}

void TForm1::Button2Click() { Close(); }

void TForm1::Button3Click() { AboutBox->ShowModal(); }
