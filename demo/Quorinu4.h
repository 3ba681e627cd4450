// Unit Quorinu4: the demo program's main window, Form1. Its layout (Quorinu4.ui) holds the
// key table's names, the options, the results and three buttons: "Start &Testing" runs the
// test run, "E&xit" closes the window and so ends the program, "&About" shows the About box
// modally. The window's fields hold the test run's component, the count of keys obtained since
// the program started and whether a run is in progress.
#pragma once

#include "Forms.h"

#include <cstdint>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TQuorin;

class TForm1 : public TForm {
  Q_OBJECT
public:
  // Builds the window from its layout; FormCreate runs before the constructor returns.
  explicit TForm1(QWidget* Parent = nullptr);

  // The controls, created and owned by the form.
  QPushButton* Button1;
  QPushButton* Button2;
  QGroupBox* GroupBox1;
  QLineEdit* Edit3;
  QLineEdit* Edit4;
  QLabel* Label6;
  QLabel* Label7;
  QGroupBox* GroupBox2;
  QCheckBox* CheckBox1;
  QCheckBox* CheckBox2;
  QCheckBox* CheckBox3;
  QLabel* Label4;
  QLineEdit* Edit1;
  QLabel* Label5;
  QLineEdit* Edit2;
  QGroupBox* GroupBox3;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label8;
  QLineEdit* Edit5;
  QFrame* Bevel1;
  QFrame* Bevel2;
  QFrame* Bevel3;
  QCheckBox* CheckBox4;
  QLabel* Label9;
  QPushButton* Button3;

  // The key generator of the test run in progress; nullptr outside a run.
  TQuorin* FKeyGen = nullptr;
  // Successful key requests since the program started.
  int32_t FKeysObtained;
  // A test run is in progress.
  bool FTesting = false;

public slots:
  // The handlers that the layout connects by name.
  void FormCreate();
  void Button1Click();
  void Button2Click();
  void Button3Click();
};

// The main window, created first at start-up.
extern TForm1* Form1;
