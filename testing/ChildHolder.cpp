/*
 * Forks a child that opens the table and reports through a pipe, on which the constructor waits.
 */
#include "ChildHolder.h"

#include "quorin/Table.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

namespace quorin {

ChildHolder::ChildHolder(const TempDir& Dir, std::chrono::milliseconds HoldFor) {
  int Ready[2];
  EXPECT_EQ(pipe(Ready), 0);
  FChild = fork();
  if (FChild == 0) {
    TTable Table(nullptr);
    Table.SetDatabaseName(Dir.Name());
    Table.SetTableName("quorin1");
    Table.SetExclusive(true);
    Table.Open();
    (void)!write(Ready[1], "x", 1);
    if (HoldFor.count() < 0) pause();
    std::this_thread::sleep_for(HoldFor);
    Table.Close();
    std::exit(0);
  }
  char Byte;
  // With the parent's write end closed, a child that dies early makes read return 0 instead of
  // blocking forever.
  close(Ready[1]);
  EXPECT_EQ(read(Ready[0], &Byte, 1), 1);
  close(Ready[0]);
}

void ChildHolder::Kill() {
  // kill with pid -1 would signal every process it may.
  if (FChild <= 0) return;
  kill(FChild, SIGKILL);
  waitpid(FChild, nullptr, 0);
  FChild = -1;
}

}  // namespace quorin
