/*
 * Runs key requests against the table named in the window and shows each result in its labels.
 * Button1Click builds a generator from the inputs, gives it the callbacks for a locked table and,
 * if chosen, for custom key values, and then loops. Events are handled between requests, so
 * FTesting keeps a second run from starting inside the first and replacing FKeyGen.
 */
#include "Quorinu4.h"

#include "Quorina4.h"
#include "ui_Quorinu4.h"

#include "Application.h"
#include "Controls.h"
#include "Dialogs.h"
#include "quorin/Quorin.h"
#include "SysUtils.h"

#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QPushButton>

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

// The class gives FKeysObtained no initial value. It is zeroed once per window, not per run, so
// the count grows across runs.
void TForm1::FormCreate() { FKeysObtained = 0; }

namespace {

const char AlphaDigits[] = "abcdefGHIJK123456";
constexpr uint32_t AlphaBase = sizeof AlphaDigits - 1;
const char ContinuousCaption[] = "Test continuously";
const char StopCaption[] = "Test continuously (click to stop)";

// Takes the lowest digit first and inserts each at the front: 40 leaves remainder 6 (G), then 2
// (c), giving "cG". The loop tests at its end so that 0 still yields one digit.
std::string Letters(uint32_t N) {
  std::string Text;
  do {
    Text.insert(Text.begin(), AlphaDigits[N % AlphaBase]);
    N /= AlphaBase;
  } while (N != 0);
  return Text;
}

// Field numbers and retries are 16-bit: a larger value keeps its low 16 bits (70000 is 4464).
int16_t Narrowed(int32_t Value) { return static_cast<int16_t>(static_cast<uint16_t>(Value)); }

// Adds unsigned because signed overflow is undefined in C++. The sum wraps: 2147483647 plus 1
// becomes -2147483648, and -2147483648 plus -1 becomes 2147483647.
int32_t Plus(int32_t Value, int32_t Step) {
  return static_cast<int32_t>(static_cast<uint32_t>(Value) + static_cast<uint32_t>(Step));
}

}  // namespace

std::string AlphaKey(int32_t Key) {
  // The magnitude is taken unsigned so that -2147483648 has one too.
  if (Key < 0) return Letters(0u - static_cast<uint32_t>(Key)).insert(0, 1, '-');
  return Letters(static_cast<uint32_t>(Key));
}

void TForm1::Button1Click() {
  if (FTesting) return;
  // Disabled while it has the focus, the button would hand it on for good.
  const bool FocusOnStart = focusWidget() == Button1;
  SetTesting(true);
  bool GotKey = false;
  std::string StatusText;
  FKeyGen = new TQuorin(this);
  const auto ShowStatus = [&] {
    if (StatusText.empty()) StatusText = GotKey ? "ok" : "unknown failure";
    SetCaption(Label1, "Status: " + StatusText);
  };

  // An exception from the settings, or one other than EQuorinMaxRetries from the loop, ends the
  // run in the outer handlers, so the clean-up after them is still reached.
  try {
    FKeyGen->SetDatabaseName(Text(Edit3));
    FKeyGen->SetTableName(Text(Edit4));
    FKeyGen->SetFieldNo(Narrowed(StrToInt(Text(Edit2))));
    FKeyGen->SetMaxRetries(Narrowed(StrToInt(Text(Edit5))));
    FKeyGen->SetOnMaxRetries([this](TObject* Sender, bool& KeepTrying) { MaxRetriesPrompt(Sender, KeepTrying); });
    FKeyGen->SetBeepOnLock(CheckBox1->isChecked());
    FKeyGen->SetReserve(StrToInt(Text(Edit1)));
    if (CheckBox3->isChecked()) FKeyGen->SetOnNewKey([this](TObject* Sender) { DecrementKey(Sender); });
    else FKeyGen->SetOnNewKey(nullptr);

    do {
      if (CheckBox2->isChecked()) CheckBox2->setText(StopCaption);
      try {
        // Cleared in each pass so that a failed request cannot count as the success before it. It
        // is set again only once the field's name has been shown too.
        GotKey = false;
        const bool Alpha = CheckBox4->isChecked();
        const int32_t Key = FKeyGen->GetNewKey();
        SetCaption(Label2, "New key: " + (Alpha ? AlphaKey(Key) : IntToStr(Key)));
        FKeyGen->Open();
        SetCaption(Label9, "Key Field: " + FKeyGen->Fields(FKeyGen->FieldNo())->FieldName());
        FKeyGen->Close();
        GotKey = true;
        FKeysObtained = Plus(FKeysObtained, 1);
      } catch (const EQuorinMaxRetries&) {
        StatusText = "Max retries";
      }
      ShowStatus();
      SetCaption(Label3, "Keys obtained: " + IntToStr(FKeysObtained));
      // Lets the window repaint and take the click that unticks CheckBox2; without it a continuous
      // run could not be stopped from the window.
      Application->ProcessMessages();
    } while (CheckBox2->isChecked());
  } catch (const std::exception& E) {
    if (StatusText.empty()) StatusText = E.what();
  } catch (...) {
    // Nothing to say: ShowStatus reports an unknown failure.
  }

  ShowStatus();
  delete FKeyGen;
  FKeyGen = nullptr;
  CheckBox2->setText(ContinuousCaption);
  // A run ended by an exception can leave the box ticked; unticking it makes the next start a
  // single request.
  CheckBox2->setChecked(false);
  // The buttons are enabled before the focus goes back, because a disabled button cannot take it.
  SetTesting(false);
  if (FocusOnStart) Button1->setFocus();
}

// CheckBox2 is left out of the list because unticking it ends the run. The edit fields stay
// enabled too, but a run reads them only before its loop, so changes count from the next run.
void TForm1::SetTesting(bool Value) {
  if (FTesting == Value) return;
  FTesting = Value;
  for (QWidget* Control : std::initializer_list<QWidget*>{Button1, Button2, Button3, CheckBox1, CheckBox3, CheckBox4})
    Control->setEnabled(!Value);
}

void TForm1::MaxRetriesPrompt(TObject* Sender, bool& KeepTrying) {
  // The box names the table as the old program's names were held: their first 79 characters.
  constexpr size_t PromptNameLength = 79;
  const std::string Msg = CutToChars(static_cast<TQuorin*>(Sender)->TableName(), PromptNameLength) + ":\r" +
                          "Table may be temporarily locked by another user.\r" +
                          "Press OK to try again, \r" + "or Cancel to terminate request for new key.";
  KeepTrying = MessageDlg(Msg, mtInformation, {mbOK, mbCancel}, 0) == mrOk;
}

// Works only during a run, as FKeyGen is null otherwise. A key value of 100 becomes 99, and the
// lowest value wraps to the highest.
void TForm1::DecrementKey(TObject* /*Sender*/) { FKeyGen->SetNewKeyValue(Plus(FKeyGen->GetKeyValue(), -1)); }

void TForm1::Button2Click() { Close(); }

void TForm1::Button3Click() { AboutBox->ShowModal(); }
