// own_sqlite DIR: a program with a SQLite of its own (the system's, linked beside the
// component) uses it on a database of its own while it takes a key from DIR/quorin1.db; prints
// the version of the SQLite it runs on and the key.
#include <quorin/Quorin.h>

#include <QCoreApplication>
#include <iostream>
#include <sqlite3.h>
#include <string>

using namespace quorin;

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  if (argc != 2) return 2;
  sqlite3* Own = nullptr;
  const std::string File = std::string(argv[1]) + "/own.sqlite";
  if (sqlite3_open(File.c_str(), &Own) != SQLITE_OK ||
      sqlite3_exec(Own, "CREATE TABLE t (x); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::cerr << "own_sqlite: " << sqlite3_errmsg(Own) << "\n";
    return 1;
  }
  try {
    TQuorin KeyGen(nullptr);
    KeyGen.SetDatabaseName(argv[1]);
    KeyGen.SetTableName("quorin1.db");
    KeyGen.SetReserve(5);
    const int32_t Key = KeyGen.GetNewKey();
    // Its calls went to the library it was compiled against, not to the component's copy.
    std::cout << sqlite3_libversion() << (std::string(sqlite3_libversion()) == SQLITE_VERSION ? "" : " (not the header's)")
              << "\n" << Key << "\n";
  } catch (const Exception& E) {
    std::cerr << "own_sqlite: " << E.Message() << "\n";
    return 1;
  }
  return sqlite3_close(Own) == SQLITE_OK ? 0 : 1;
}
