// Unit Quorina4: the About box, AboutBox. Its layout (Quorina4.ui) shows the program's
// picture, name, version, notices and a description of the component inside a panel, and an
// OK button that closes the box. It holds no state: every showing looks the same.
#pragma once

#include "Forms.h"

class QFrame;
class QLabel;

namespace quorin {
class TBitBtn;
}

// The demo is written against the component's bare names.
using namespace quorin;

class TAboutBox : public TForm {
  Q_OBJECT
public:
  explicit TAboutBox(QWidget* Parent = nullptr);

  // The controls, created and owned by the form.
  QFrame* Panel1;
  TBitBtn* OKButton;
  QLabel* ProgramIcon;
  QLabel* ProductName;
  QLabel* Version;
  QLabel* Copyright;
  QLabel* Comments;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
};

// The About box, created second at start-up and kept, hidden, until the program ends.
extern TAboutBox* AboutBox;
