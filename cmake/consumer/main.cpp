// consumer DIR: two requests of five keys from DIR/quorin1.db; prints the first key of each.
#include <quorin/Quorin.h>

#include <QCoreApplication>
#include <iostream>

using namespace quorin;

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  if (argc != 2) return 2;
  try {
    TQuorin KeyGen(nullptr);
    KeyGen.SetDatabaseName(argv[1]);
    KeyGen.SetTableName("quorin1.db");
    KeyGen.SetReserve(5);
    for (int I = 0; I < 2; ++I) std::cout << KeyGen.GetNewKey() << "\n";
  } catch (const Exception& E) {
    std::cerr << "consumer: " << E.Message() << "\n";
    return 1;
  }
  return 0;
}
