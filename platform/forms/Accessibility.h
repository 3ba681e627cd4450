// What screen readers are told of the forms and of the plain frames on them, where Qt's own
// guess misleads: a top-level QWidget would be a nameless client area ("filler") and every
// QFrame a frame named after the group box around it.
// - A form is a frame (a window of its own), or a dialog when it has a dialog border; it is
//   modal while ShowModal shows it. Its name is its caption.
// - A plain QFrame that holds controls is a panel; one that holds nothing (a bevel) is a
//   decorative shape: no name, no description, a role that screen readers pass over.
// Left out: everything Qt already describes well (buttons, edits, labels, group boxes).
#pragma once

namespace quorin {

// Installs the descriptions above for every QApplication of the process; installing again
// does nothing. The program's Qt application object (TQuorinApplication) calls it as it is
// made, before any form exists, so that the forms need not know of it.
void InstallFormsAccessibility();

}  // namespace quorin
