// TQuorin in a program that created no QCoreApplication: this test program's main creates
// none. A wait used to print Qt's "Timers can only be used with threads started with QThread"
// and fail with "Not enough timers available"; every request now says what is missing,
// before it touches the table.
#include "SqliteShell.h"
#include "TempDir.h"
#include "quorin/Quorin.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace quorin {

TEST(QuorinWithoutApplication, EveryRequestSaysThatItNeedsAQCoreApplication) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  TempDir Dir;
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"0"});
  TQuorin KeyGen(nullptr);
  KeyGen.SetDatabaseName(Dir.Name());
  KeyGen.SetTableName("quorin1.db");
  // Free, and held by another client so that the request would wait.
  for (const bool Held : {false, true}) {
    SCOPED_TRACE(Held ? "held" : "free");
    std::unique_ptr<ShellHolder> Holder;
    if (Held) Holder = std::make_unique<ShellHolder>(Dir.File("quorin1.db"));
    testing::internal::CaptureStderr();
    try {
      KeyGen.GetNewKey();
      ADD_FAILURE() << "GetNewKey handed out a key";
    } catch (const EInvalidOperation& E) {
      EXPECT_EQ(E.Message().rfind("TQuorin needs a QCoreApplication (or QApplication)", 0), 0u) << E.Message();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(KeyGen.Active());
  }
  EXPECT_EQ(Sql(Dir.File("quorin1.db"), "SELECT * FROM quorin1;"), "0");
}

}  // namespace quorin
