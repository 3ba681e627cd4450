/*
 * Builds a QMessageBox from two constant tables, runs it and translates the clicked button into a
 * modal result. MessageDlg adds the requested buttons, remembers the result of each, picks the
 * Enter and Esc buttons among them and blocks in exec until an answer comes.
 */
#include "Dialogs.h"

#include "Application.h"

#include <QMessageBox>
#include <QPushButton>
#include <array>
#include <map>

namespace quorin {

namespace {

struct DlgTypeLook {
  const char* Caption;  // nullptr: the application's title
  QMessageBox::Icon Icon;
};

// Indexed by TMsgDlgType, so the rows must keep the order of that enum; at() throws for a value
// beyond them.
constexpr std::array<DlgTypeLook, 5> DlgTypeLooks{{
    {"Warning", QMessageBox::Warning},
    {"Error", QMessageBox::Critical},
    {"Information", QMessageBox::Information},
    {"Confirm", QMessageBox::Question},
    {nullptr, QMessageBox::NoIcon},
}};

struct DlgButton {
  TMsgDlgBtn Button;
  const char* Caption;
  QMessageBox::ButtonRole Role;
  TModalResult Result;
};

// The rows are added to the box in this order. mbHelp has no row and so gets no button.
constexpr std::array<DlgButton, 8> DlgButtons{{
    {mbYes, "&Yes", QMessageBox::YesRole, mrYes},
    {mbNo, "&No", QMessageBox::NoRole, mrNo},
    {mbOK, "&OK", QMessageBox::AcceptRole, mrOk},
    {mbCancel, "&Cancel", QMessageBox::RejectRole, mrCancel},
    {mbAbort, "&Abort", QMessageBox::RejectRole, mrAbort},
    {mbRetry, "&Retry", QMessageBox::AcceptRole, mrRetry},
    {mbIgnore, "&Ignore", QMessageBox::AcceptRole, mrIgnore},
    {mbAll, "&All", QMessageBox::AcceptRole, mrAll},
}};

QString WithLineBreaks(const std::string& Msg) {
  QString Text = QString::fromStdString(Msg);
  // Pairs go first; otherwise a carriage return with its line feed would become two line breaks.
  Text.replace("\r\n", "\n");
  Text.replace('\r', '\n');
  return Text;
}

}  // namespace

TModalResult MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                        int /*HelpCtx*/) {
  if (Application->Terminated()) return mrCancel;
  // mbHelp is bit 4: {mbHelp} holds 16, which the mask turns to 0, so it becomes {mbOK}, as the
  // empty set does. Shown therefore has an entry, which the fallback in FirstOf relies on.
  if ((Buttons.Bits() & ~(1u << mbHelp)) == 0) Buttons = {mbOK};

  const DlgTypeLook& Look = DlgTypeLooks.at(DlgType);
  QMessageBox Box;
  Box.setWindowTitle(Look.Caption ? QString(Look.Caption) : Application->Title());
  Box.setIcon(Look.Icon);
  Box.setTextFormat(Qt::PlainText);
  Box.setText(WithLineBreaks(Msg));

  std::map<QAbstractButton*, TModalResult> Results;
  std::map<TMsgDlgBtn, QPushButton*> Shown;
  for (const DlgButton& B : DlgButtons)
    if (Buttons.Contains(B.Button)) {
      QPushButton* Button = Box.addButton(B.Caption, B.Role);
      Results[Button] = B.Result;
      Shown[B.Button] = Button;
    }
  auto FirstOf = [&](std::initializer_list<TMsgDlgBtn> Candidates) -> QPushButton* {
    for (TMsgDlgBtn Candidate : Candidates)
      if (auto It = Shown.find(Candidate); It != Shown.end()) return It->second;
    // The map is ordered by enum value: {mbAbort, mbRetry} has none of the candidates and yields
    // Abort for both Enter and Esc.
    return Shown.begin()->second;
  };
  Box.setDefaultButton(FirstOf({mbOK, mbYes}));
  Box.setEscapeButton(FirstOf({mbCancel, mbNo, mbOK}));

  Box.exec();
  auto It = Results.find(Box.clickedButton());
  return It == Results.end() ? mrCancel : It->second;
}

}  // namespace quorin
