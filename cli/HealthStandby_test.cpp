// `quorin health` on a PostgreSQL server configured for a synchronous standby that is not
// there. The setting is the whole server's: the test runs alone (RUN_SERIAL), since every
// commit elsewhere would wait for the standby meanwhile.
#include "ClientProcess.h"
#include "Postgres.h"

#include <chrono>
#include <thread>

namespace quorin {

namespace {

// Sets synchronous_standby_names and waits until new sessions see it: the server takes
// the new configuration a moment after the reload.
void SetStandbyNames(const std::string& Names) {
  Psql(Names.empty() ? "ALTER SYSTEM RESET synchronous_standby_names;"
                     : "ALTER SYSTEM SET synchronous_standby_names = '" + Names + "';");
  Psql("SELECT pg_reload_conf();");
  for (int Tries = 0; Tries < 100 && Psql("SHOW synchronous_standby_names;") != Names; ++Tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(Psql("SHOW synchronous_standby_names;"), Names);
}

}  // namespace

TEST(HealthCommand, APostgresqlServerWithoutItsSynchronousStandby) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable Keys("LastKey integer", {"70"});
  const QStringList Args{"health", "--format", "openmetrics", "--database", PgAlias, "--table",
                         QString::fromStdString(Keys.Name())};
  SetStandbyNames("quorin_standby");
  const TClientRun Run = RunClient(Args);
  SetStandbyNames("");
  EXPECT_EQ(Run.Status, 1);
  EXPECT_NE(Run.Out.find("check=\"synchronous_standby\"} 0\n"), std::string::npos) << Run.Out;
  EXPECT_NE(Run.Out.find("check=\"primary\"} 1\n"), std::string::npos) << Run.Out;
  EXPECT_NE(Run.Err.find("synchronous_standby fails: none connected for synchronous_standby_names = 'quorin_standby'"),
            std::string::npos)
      << Run.Err;
  EXPECT_EQ(Keys.Stored("LastKey"), "70") << "health waited for no commit and changed nothing";
}

}  // namespace quorin
