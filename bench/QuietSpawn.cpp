/*
 * Spawns a command, looked up in PATH, with the caller's environment and standard error; the
 * caller must wait for the returned pid.
 */
#include "QuietSpawn.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace quorin {

pid_t StartQuiet(char** Command) {
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t Pid = 0;
  const int Rc = posix_spawnp(&Pid, Command[0], &Actions, nullptr, Command, environ);
  posix_spawn_file_actions_destroy(&Actions);
  // posix_spawnp returns its error number, so errno is not consulted.
  if (Rc != 0) {
    std::fprintf(stderr, "cannot start %s\n", Command[0]);
    std::exit(2);
  }
  return Pid;
}

}  // namespace quorin
