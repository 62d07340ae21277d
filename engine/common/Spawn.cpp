#include "common/Spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

extern char** environ;

namespace orb {
namespace {

// The child's wait status, or -1 when it cannot be had.
int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

void* ReapChild(void* argument) {
  WaitFor(static_cast<pid_t>(reinterpret_cast<intptr_t>(argument)));
  return nullptr;
}

// Children whose reaper thread could not be started; collected without waiting at the next spawn.
std::mutex g_unreapedLock;
std::vector<pid_t> g_unreaped;

void ReapLeftovers() {
  std::lock_guard lock(g_unreapedLock);
  std::erase_if(g_unreaped, [](pid_t pid) {
    int status = 0;
    const pid_t result = waitpid(pid, &status, WNOHANG);
    // A result of 0 means the child still runs, so its pid stays listed; ECHILD means there is
    // nothing left to collect.
    return result == pid || (result < 0 && errno == ECHILD);
  });
}

void ReapInBackground(pid_t pid) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  pthread_t reaper;
  const bool started = pthread_create(&reaper, &attributes, ReapChild,
                                      reinterpret_cast<void*>(static_cast<intptr_t>(pid))) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) {
    std::lock_guard lock(g_unreapedLock);
    g_unreaped.push_back(pid);
  }
}

// Starts the child; its process id, or -1 when it could not be started.
pid_t Start(const std::vector<std::string>& arguments, ProgramLookup lookup, ChildStreams streams) {
  if (arguments.empty() || arguments[0].empty()) return -1;
  ReapLeftovers();
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (streams == ChildStreams::Discarded) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Our descriptors are opened O_CLOEXEC; closing everything above 2 also covers libraries and
  // other code that open theirs without it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned =
      lookup == ProgramLookup::SearchPath
          ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ)
          : posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

}  // namespace

bool SpawnProgram(const std::vector<std::string>& arguments, ProgramLookup lookup,
                  ChildStreams streams, ChildWait wait) {
  const pid_t pid = Start(arguments, lookup, streams);
  if (pid < 0) return false;
  if (wait == ChildWait::UntilEnd) {
    (void)WaitFor(pid);
  } else {
    ReapInBackground(pid);
  }
  return true;
}

int RunProgramToEnd(const std::vector<std::string>& arguments, ProgramLookup lookup,
                    ChildStreams streams) {
  const pid_t pid = Start(arguments, lookup, streams);
  if (pid < 0) return -1;
  const int status = WaitFor(pid);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orb
