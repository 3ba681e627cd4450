// own_names DIR: a program that declares an Exception and a Random(int) of its own compiles
// beside the component's headers, and the component keeps using its own Random: the first two
// attempts of a request are made to find the table busy, so that its wait draws retry delays.
// Prints the key, the attempts made and the calls of the program's Random (its own one only).
#include <quorin/Quorin.h>

#include <QCoreApplication>
#include <iostream>

class Exception {};

int RandomCalls = 0;
int Random(int Range) {
  ++RandomCalls;
  return Range - 1;
}

class BusyTwice : public quorin::TQuorin {
public:
  using quorin::TQuorin::TQuorin;
  int Attempts = 0;
  void TryLockTable() override {
    if (++Attempts > 2) quorin::TQuorin::TryLockTable();
  }
};

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  if (argc != 2) return 2;
  Random(1);
  try {
    BusyTwice KeyGen(nullptr);
    KeyGen.SetDatabaseName(argv[1]);
    KeyGen.SetTableName("quorin1.db");
    const int32_t Key = KeyGen.GetNewKey();
    std::cout << Key << " " << KeyGen.Attempts << " " << RandomCalls << "\n";
  } catch (const quorin::Exception& E) {
    std::cerr << "own_names: " << E.Message() << "\n";
    return 1;
  } catch (const Exception&) {
    return 3;
  }
  return 0;
}
