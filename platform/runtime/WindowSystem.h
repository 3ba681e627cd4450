// What a program with windows does where one without them stays silent or writes to standard
// error: the message box of an exception report and the beep. The program's Qt application
// object installs it (TQuorinApplication), so that the table services, the component and the
// command-line client need no window system to be installed or loaded.
#pragma once

#include <QString>

namespace quorin {

class TWindowSystem {
public:
  virtual ~TWindowSystem() = default;
  // A modal message box with the stop icon; returns when it is closed.
  virtual void ShowError(const QString& Title, const QString& Text) = 0;
  virtual void Beep() = 0;
};

// The one installed, or null in a program without windows.
TWindowSystem* WindowSystem();
// Installs System (null: none); the caller keeps it alive while installed.
void SetWindowSystem(TWindowSystem* System);

}  // namespace quorin
