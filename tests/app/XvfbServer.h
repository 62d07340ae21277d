/*
 * Runs a private X server for a test, with helpers for building argument lists and waiting on
 * child processes. The path from FindXvfb goes to Start, which blocks until the server reports its
 * display number; Display then gives the value for the DISPLAY variable. The destructor stops the
 * server, so the object must outlive its clients.
 */
#pragma once

// An X server of a test's own, and the process helpers it needs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orb {

inline std::filesystem::path FindXvfb() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The bound includes the size so that an empty last entry is tried too: "/a:" gives "/a/Xvfb",
  // then plain "Xvfb" in the current directory.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate =
        std::filesystem::path(dirs.substr(start, end - start)) / "Xvfb";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// The pointers borrow from strings, which must stay alive and unchanged until the spawn; the
// closing null ends the list.
inline std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Waits for pid up to the limit, then kills it; the exit status, or 128 + signal.
inline int WaitWithLimit(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be ignored, so this wait ends and reaps the child. The -1 differs from
      // every exit status and from signal results such as 143 for SIGTERM (128 + 15).
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// An X server of its own on a display number it picks itself (-displayfd), so parallel runs do not
// collide.
class XvfbServer {
 public:
  bool Start(const std::filesystem::path& xvfb) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {xvfb.string(), "-displayfd", "3",         "-screen",
                                     "0",           "800x600x24", "-nolisten", "tcp"};
    std::vector<char*> argv = Pointers(args);
    bool started = posix_spawn(&m_pid, xvfb.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // Without this close, the read below would never see end of file if the server exits before
    // writing its number.
    close(fds[1]);
    std::string number;
    char c = 0;
    while (started && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!started || number.empty()) return false;
    // A reported "7" becomes ":7".
    m_display = ":" + number;
    return true;
  }
  ~XvfbServer() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      WaitWithLimit(m_pid, std::chrono::seconds(5));
    }
  }
  const std::string& Display() const { return m_display; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

}  // namespace orb
