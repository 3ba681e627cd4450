// Unit Quorinu4: the demo program's main window, Form1. Its layout (Quorinu4.ui) holds the
// key table's names, the options, the results and three buttons: "Start &Testing" runs the
// test run, "E&xit" closes the window and so ends the program, "&About" shows the About box
// modally. The window's fields hold the test run's component, the count of keys obtained since
// the program started and whether a run is in progress.
#pragma once

#include "Forms.h"
#include "quorin/Classes.h"

#include <cstdint>
#include <string>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorin {
class TQuorin;
}

// The demo is written against the component's bare names.
using namespace quorin;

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

  // Enters or leaves the testing state: the controls that could start anything else are
  // disabled while a run is in progress.
  void SetTesting(bool Value);
  // The component's OnMaxRetries: asks the user whether to try the locked table again.
  void MaxRetriesPrompt(TObject* Sender, bool& KeepTrying);
  // The custom OnNewKey: each key is one below the one before.
  void DecrementKey(TObject* Sender);

public slots:
  // The handlers that the layout connects by name.
  void FormCreate();
  // The test run: requests keys once, or one request after another while "Test
  // continuously" stays checked, and shows each result. Every failure ends in the status line.
  void Button1Click();
  void Button2Click();
  void Button3Click();
};

// A key in base 17 with the digits "abcdefGHIJK123456", most significant first (0 is "a",
// 17 is "ba"). A negative key is a minus sign before the letters of its magnitude.
std::string AlphaKey(int32_t Key);

// The main window, created first at start-up.
extern TForm1* Form1;
