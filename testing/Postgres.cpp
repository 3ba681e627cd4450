/*
 * Drives psql, pgbouncer and a shell script as child processes, so that tests can create, lock,
 * read and drop things on a PostgreSQL server. Psql starts a process per call, while PsqlHolder
 * and PsqlSession keep one psql open and read its output to learn when a step is done.
 * PostgresConfigured has to run before the engine opens sessions, because it sets the name by
 * which TerminateQuorinSessions finds them. OtherServer is built from Psql and Pgbouncer.
 */
#include "Postgres.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace quorin {

std::string QuorinSessionsName() { return "quorin_test_" + std::to_string(getpid()); }

namespace {

// -X keeps a user's psqlrc from changing the output. ON_ERROR_STOP makes psql exit with a failure
// status at the first failing statement, which is how Psql and PsqlSession::Run notice errors.
QStringList PsqlArgs() { return {"-X", "-A", "-t", "-q", "-v", "ON_ERROR_STOP=1"}; }

// psql's own sessions are not the engine's: they go without the tag.
void StartPsql(QProcess& P, QStringList Args) {
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  Environment.remove("PGAPPNAME");
  P.setProcessEnvironment(Environment);
  P.start("psql", PsqlArgs() << Args);
}

}  // namespace

bool PostgresConfigured() {
  // Only the variable's presence counts: set to an empty text, it still enables the tests.
  if (std::getenv("QUORIN_TEST_PG") == nullptr) return false;
  // The engine's sessions from this process, and from the clients it starts, are told apart
  // on the server by this name.
  setenv("PGAPPNAME", QuorinSessionsName().c_str(), 1);
  return true;
}

std::string Psql(const std::string& Statements, const std::string& Connection) {
  QProcess P;
  QStringList Args = {"-c", QString::fromStdString(Statements)};
  if (!Connection.empty()) Args << "-d" << QString::fromStdString(Connection);
  StartPsql(P, Args);
  const bool Finished = P.waitForFinished(60000);
  const std::string Out = P.readAllStandardOutput().toStdString();
  // A failure is recorded without throwing, so the caller goes on with whatever psql printed.
  EXPECT_TRUE(Finished && P.exitStatus() == QProcess::NormalExit && P.exitCode() == 0)
      << "psql failed on: " << Statements << "\n" << Out << P.readAllStandardError().toStdString();
  std::string Text = Out;
  while (!Text.empty() && Text.back() == '\n') Text.pop_back();
  return Text;
}

std::string UniquePgTableName() {
  static std::atomic<int> Count{0};
  // The process id separates test programs running side by side, the counter the calls within one:
  // process 4711 gets quorin_test_4711_1, then quorin_test_4711_2.
  return "quorin_test_" + std::to_string(getpid()) + "_" + std::to_string(++Count);
}

PgTable::PgTable(const std::string& Columns, const std::vector<std::string>& Rows)
    : FName(UniquePgTableName()) {
  // Everything goes to psql as one -c string, which the server runs as a single transaction, so a
  // row that fails leaves no table behind.
  std::string Statements = "CREATE TABLE " + Sql() + " (" + Columns + ");";
  for (const std::string& Row : Rows) Statements += "INSERT INTO " + Sql() + " VALUES (" + Row + ");";
  Psql(Statements);
}

PgTable::~PgTable() {
  QProcess P;
  // Started directly and not through Psql, so a failed drop does not fail the test. IF EXISTS
  // covers a table that was never made or that the test dropped.
  StartPsql(P, {"-c", QString::fromStdString("DROP TABLE IF EXISTS " + Sql())});
  P.waitForFinished(60000);
}

std::string PgTable::Stored(const std::string& Column) const {
  // ctid is the row's physical position, and an UPDATE stores a new version of the row, so updated
  // rows can move in this order.
  return Psql("SELECT " + Column + " FROM " + Sql() + " ORDER BY ctid");
}

PsqlHolder::PsqlHolder(const std::string& Table, const std::string& Mode) : FPsql(std::make_unique<QProcess>()) {
  // With the channels merged, an error from LOCK TABLE lands in Reply and so in the exception's
  // text.
  FPsql->setProcessChannelMode(QProcess::MergedChannels);
  StartPsql(*FPsql, {});
  if (!FPsql->waitForStarted(60000)) throw std::runtime_error("psql did not start");
  // The SELECT is reached only after LOCK TABLE has succeeded, so its output proves the lock. On
  // an error psql exits, and the wait for more output ends.
  FPsql->write(QByteArray::fromStdString("BEGIN; LOCK TABLE \"" + Table + "\" IN " + Mode + "; SELECT 'locked';\n"));
  QByteArray Reply;
  while (!Reply.contains("locked") && FPsql->waitForReadyRead(60000)) Reply += FPsql->readAll();
  if (!Reply.contains("locked")) throw std::runtime_error("psql could not lock " + Table + ": " + Reply.toStdString());
}

PsqlHolder::~PsqlHolder() { Release(); }

void PsqlHolder::Release() {
  // A null FPsql means already released, which lets the destructor follow an explicit Release.
  if (!FPsql) return;
  FPsql->write("COMMIT;\n\\q\n");
  FPsql->closeWriteChannel();
  FPsql->waitForFinished(60000);
  FPsql.reset();
}

namespace {

// Printed after each statement of a PsqlSession: what comes before it is their output.
constexpr const char* EndOfOutput = "-- end of output --";

}  // namespace

PsqlSession::PsqlSession() : FPsql(std::make_unique<QProcess>()) {
  StartPsql(*FPsql, {});
  if (!FPsql->waitForStarted(60000)) throw std::runtime_error("psql did not start");
}

PsqlSession::~PsqlSession() {
  // psql quits at the end of its input, and the server then rolls back a transaction left open.
  FPsql->closeWriteChannel();
  if (!FPsql->waitForFinished(60000)) FPsql->kill();
}

std::string PsqlSession::Run(const std::string& Statements) {
  // The ";" ends a last statement that has none: psql runs it only then.
  FPsql->write(QByteArray::fromStdString(Statements + "\n;\n\\echo " + EndOfOutput + "\n"));
  const QByteArray End = QByteArray(EndOfOutput) + "\n";
  QByteArray Out;
  // Output can arrive in pieces, so reading goes on until the whole marker line is at the end. For
  // "SELECT 1" that is "1", a newline and the marker line, of which "1" is returned. After a
  // failed statement psql exits without printing the marker, and the wait returns false.
  while (!Out.endsWith(End)) {
    if (!FPsql->waitForReadyRead(60000))
      throw std::runtime_error("psql failed on: " + Statements + "\n" + FPsql->readAllStandardError().toStdString());
    Out += FPsql->readAllStandardOutput();
  }
  std::string Text = Out.chopped(End.size()).toStdString();
  while (!Text.empty() && Text.back() == '\n') Text.pop_back();
  return Text;
}

Pgbouncer::Pgbouncer(const std::string& ConnectQuery, const std::string& Target) : FProcess(std::make_unique<QProcess>()) {
  const char* Host = std::getenv("PGHOST");
  const char* Port = std::getenv("PGPORT");
  const char* User = std::getenv("PGUSER");
  const char* Database = std::getenv("PGDATABASE");
  if (!Host || !Port || !User || !Database) throw std::runtime_error("PG* must name the server of the tests");
  FPort = Port;
  char Directory[] = "/tmp/quorin-pgbouncer-XXXXXX";
  if (!::mkdtemp(Directory)) throw std::runtime_error("pgbouncer has no directory");
  FDirectory = Directory;
  // pgbouncer refuses to run as root: it runs as the server's user, who must write here.
  std::filesystem::permissions(FDirectory, std::filesystem::perms::all);
  std::ofstream(FDirectory + "/users.txt") << "\"" << User << "\" \"\"\n";
  // The empty listen_addr leaves only the Unix socket in this directory, so the server's own port
  // number can be used again without a clash. The pool size of 1 is what makes the clients share
  // one server session.
  std::ofstream(FDirectory + "/pgbouncer.ini")
      << "[databases]\n"
      << Database << " = host=" << Host << " port=" << Port << " dbname=" << (Target.empty() ? Database : Target)
      << " connect_query='"
      << ConnectQuery << "'\n"
      << "[pgbouncer]\nlisten_addr =\nlisten_port = " << FPort << "\nunix_socket_dir = " << FDirectory
      << "\nauth_type = trust\nauth_file = " << FDirectory << "/users.txt\npool_mode = transaction\n"
      << "default_pool_size = 1\nmax_client_conn = 100\nlogfile = " << FDirectory << "/pgbouncer.log\n";
  QStringList Args = {"-q", QString::fromStdString(FDirectory + "/pgbouncer.ini")};
  if (::geteuid() == 0) Args << "-u" << User;
  FProcess->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  FProcess->start("pgbouncer", Args);
  if (!FProcess->waitForStarted(60000)) throw std::runtime_error("pgbouncer did not start");
  const std::string Socket = FDirectory + "/.s.PGSQL." + FPort;
  // Looks for the socket up to 1000 times, 10 ms apart, so for about ten seconds. A true result
  // from waitForFinished means that pgbouncer has exited instead of listening.
  for (int I = 0; I < 1000 && !std::filesystem::exists(Socket); ++I) {
    if (FProcess->waitForFinished(10)) throw std::runtime_error("pgbouncer ended at its start");
  }
  if (!std::filesystem::exists(Socket)) throw std::runtime_error("pgbouncer does not listen");
}

Pgbouncer::~Pgbouncer() {
  FProcess->terminate();
  if (!FProcess->waitForFinished(60000)) FProcess->kill();
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code Ignored;
  std::filesystem::remove_all(FDirectory, Ignored);
}

std::string Pgbouncer::Connection() const {
  // PGDATABASE must still be what it was in the constructor, as the configuration lists that
  // database alone.
  return "host=" + FDirectory + " port=" + FPort + " dbname=" + std::getenv("PGDATABASE");
}

OtherServer::OtherServer(const std::string& Table, const std::string& Columns, const std::string& Row)
    : FDatabase(UniquePgTableName()), FTable(Table) {
  // CREATE DATABASE cannot run in a transaction block, so it gets a call of its own.
  Psql("CREATE DATABASE \"" + FDatabase + "\"", "dbname=postgres");
  Psql("CREATE TABLE \"" + Table + "\" (" + Columns + "); INSERT INTO \"" + Table + "\" VALUES (" + Row + ")",
       "dbname=" + FDatabase);
  FPooler = std::make_unique<Pgbouncer>("SELECT 1", FDatabase);
}

OtherServer::~OtherServer() {
  // The pooler goes first because its server session is in the database to be dropped; FORCE ends
  // sessions that remain.
  FPooler.reset();
  Psql("DROP DATABASE \"" + FDatabase + "\" WITH (FORCE)", "dbname=postgres");
}

std::string OtherServer::Stored(const std::string& Column) const {
  return Psql("SELECT \"" + Column + "\" FROM \"" + FTable + "\"", "dbname=" + FDatabase);
}

SeparateCluster::SeparateCluster() : FProcess(std::make_unique<QProcess>()) {
  FProcess->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The inner shell reports where the cluster is, then becomes a cat that lasts until its standard
  // input closes, which keeps the cluster up meanwhile.
  FProcess->start("bash", {QUORIN_WITH_POSTGRES, "sh", "-c", "echo \"$PGHOST $PGPORT $PGDATABASE\"; exec cat >/dev/null"});
  if (!FProcess->waitForStarted(60000)) throw std::runtime_error("script/with-postgres did not start");
  QByteArray Out;
  for (int Reads = 0; Reads < 100 && !Out.contains('\n') && FProcess->waitForReadyRead(60000); ++Reads)
    Out += FProcess->readAllStandardOutput();
  const QList<QByteArray> Words = Out.trimmed().split(' ');
  if (!Out.contains('\n') || Words.size() != 3) {
    FProcess->kill();
    FProcess->waitForFinished(10000);
    throw std::runtime_error("the separate cluster did not start: " + Out.toStdString());
  }
  FHost = Words[0].toStdString();
  FPort = Words[1].toStdString();
  FDatabase = Words[2].toStdString();
}

SeparateCluster::~SeparateCluster() {
  // Ends the cat, so that the script can finish by itself; it is killed only after a minute.
  FProcess->closeWriteChannel();
  if (!FProcess->waitForFinished(60000)) {
    FProcess->kill();
    FProcess->waitForFinished(10000);
  }
}

std::string SeparateCluster::Connection() const {
  return "host=" + FHost + " port=" + FPort + " dbname=" + FDatabase;
}

int TerminateQuorinSessions(const std::string& Table) {
  // The quotes inside the literal keep the case of the table's name when regclass looks it up.
  const std::string Which =
      Table.empty() ? "" : " AND pid IN (SELECT pid FROM pg_locks WHERE relation = '\"" + Table + "\"'::regclass)";
  // StartPsql took the tag off this psql, so the query does not end its own session.
  const std::string Ended = Psql("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                 "WHERE application_name = '" + QuorinSessionsName() + "'" + Which);
  return std::atoi(Ended.c_str());
}

}  // namespace quorin
