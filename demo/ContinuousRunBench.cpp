// Measures what the window costs a continuous run: the requests per second of "Test
// continuously" on a free key table, beside the same requests made headless (GetNewKey, then
// the exclusive open and close that show the key field's name) and GetNewKey alone.
//   quorin_demo_bench [requests]      (offscreen unless QT_QPA_PLATFORM says otherwise)
#include "Application.h"
#include "KeyTableFile.h"
#include "quorin/Quorin.h"
#include "QuorinApplication.h"
#include "Quorina4.h"
#include "Quorinu4.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double PerSecond(int Requests, Clock::duration Took) {
  return Requests / std::chrono::duration<double>(Took).count();
}

double Windowed(const std::string& Dir, int Requests) {
  Form1->Edit3->setText(QString::fromStdString(Dir));
  Form1->CheckBox1->setChecked(false);
  Form1->CheckBox2->setChecked(true);
  const int32_t Start = Form1->FKeysObtained;
  QTimer Watch;
  QObject::connect(&Watch, &QTimer::timeout, [&] {
    if (Form1->FKeysObtained - Start >= Requests) Form1->CheckBox2->setChecked(false);
  });
  Watch.start(0);
  const Clock::time_point Began = Clock::now();
  Form1->Button1->click();
  return PerSecond(Form1->FKeysObtained - Start, Clock::now() - Began);
}

double Headless(const std::string& Dir, int Requests, bool ShowFieldName) {
  TQuorin KeyGen(nullptr);
  KeyGen.SetDatabaseName(Dir);
  KeyGen.SetTableName("quorin1.db");
  const Clock::time_point Began = Clock::now();
  for (int I = 0; I < Requests; ++I) {
    KeyGen.GetNewKey();
    if (!ShowFieldName) continue;
    KeyGen.Open();
    (void)KeyGen.Fields(KeyGen.FieldNo())->FieldName();
    KeyGen.Close();
  }
  return PerSecond(Requests, Clock::now() - Began);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TQuorinApplication App(argc, argv);
  const int Requests = argc > 1 ? std::atoi(argv[1]) : 2000;
  const std::filesystem::path Dir = std::filesystem::temp_directory_path() / "quorin-demo-bench";
  std::filesystem::remove_all(Dir);
  std::filesystem::create_directories(Dir);
  CreateKeyTable(Dir.string(), "quorin1.db", "LastKey", 0);

  Application->CreateForm(Form1);
  Application->CreateForm(AboutBox);
  Form1->show();
  // Interleaved rounds, so that both sides meet the same disk.
  double Window = 0, Same = 0, Bare = 0;
  constexpr int Rounds = 3;
  for (int Round = 0; Round < Rounds; ++Round) {
    Window += Windowed(Dir.string(), Requests) / Rounds;
    Same += Headless(Dir.string(), Requests, true) / Rounds;
    Bare += Headless(Dir.string(), Requests, false) / Rounds;
  }
  std::printf("| run | requests/s | window's cost |\n|---|---|---|\n");
  std::printf("| continuous run in the window | %.0f | %.1f%% |\n", Window, 100 * (Same / Window - 1));
  std::printf("| same requests headless (GetNewKey, open, close) | %.0f | |\n", Same);
  std::printf("| GetNewKey alone | %.0f | |\n", Bare);
  Application->FreeForms();
  std::filesystem::remove_all(Dir);
  return 0;
}
