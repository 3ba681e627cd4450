// MessageDlg: the message box that asks the user a question and waits for the answer.
//
// The box is application-modal and centred on the screen. Its caption and icon follow the
// dialog type; its buttons are the requested ones in the order of TMsgDlgBtn. The first of OK
// and Yes present is the default button (Enter), and Cancel, else No, else OK answers Esc and
// the close box. Carriage returns in the text break lines; the text is shown as plain text.
// Left out: help contexts (there is no help system), the Help button, custom buttons.
#pragma once

#include "Forms.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace quorin {

constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;
constexpr TModalResult mrAll = 8;

// mtCustom takes the application's title as its caption and shows no icon.
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbHelp, mbAbort, mbRetry, mbIgnore, mbAll };

// A set of buttons: {mbOK, mbCancel} holds bits 2 and 3 (12).
class TMsgDlgButtons {
public:
  constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> Buttons) {
    for (TMsgDlgBtn Button : Buttons) FBits |= uint16_t(1u << Button);
  }
  constexpr bool Contains(TMsgDlgBtn Button) const { return FBits & (1u << Button); }
  constexpr uint16_t Bits() const { return FBits; }

private:
  uint16_t FBits = 0;
};

// Shows Msg and returns the pressed button's result (mrOk for OK, mrCancel for Cancel, ...);
// closing the box answers as its Esc button does. Returns mrCancel at once, showing nothing,
// once the application is terminating. HelpCtx is accepted and ignored.
// REQUIRES a QApplication. A set without a button other than mbHelp shows an OK button.
TModalResult MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                        int HelpCtx);

}  // namespace quorin
