#pragma once

// Running the orb binary from end-to-end tests: output captured through files, the exit status as
// a shell reports it (128 + signal for a killed run).

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orb::e2e {

struct RunOutput {
  int status = -1;
  std::string out;
  std::string err;
  bool timedOut = false;  // FinishOrbWithin had to kill it
};

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The execution engine the e2e runs ask for: ORB_E2E_ENGINE=native (or interpreter) puts
// "--engine VALUE" in front of every run's arguments; unset or empty, orb chooses as the game's
// configuration says.
inline std::vector<std::string> EngineArgs() {
  const char* engine = std::getenv("ORB_E2E_ENGINE");
  if (!engine || !*engine) return {};
  return {"--engine", engine};
}

// Starts orb with the arguments, standard output and error going to files named after tag in
// scratch; the process id, or -1.
inline pid_t SpawnOrb(const std::vector<std::string>& args, const std::filesystem::path& scratch,
                      const std::string& tag) {
  std::filesystem::path outPath = scratch / (tag + "-stdout.txt");
  std::filesystem::path errPath = scratch / (tag + "-stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all = {ORB_BINARY};
  std::vector<std::string> engine = EngineArgs();
  all.insert(all.end(), engine.begin(), engine.end());
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, ORB_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for a run started by SpawnOrb and collects what it printed.
inline RunOutput FinishOrb(pid_t pid, const std::filesystem::path& scratch, const std::string& tag) {
  RunOutput result;
  if (pid > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  result.out = ReadAll(scratch / (tag + "-stdout.txt"));
  result.err = ReadAll(scratch / (tag + "-stderr.txt"));
  return result;
}

// Waits until the run's standard output holds text; false when seconds pass first.
inline bool WaitForOutput(const std::filesystem::path& scratch, const std::string& tag,
                          const std::string& text, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (ReadAll(scratch / (tag + "-stdout.txt")).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// As FinishOrb, but a run still going after seconds is killed and marked timed out.
inline RunOutput FinishOrbWithin(pid_t pid, const std::filesystem::path& scratch,
                                 const std::string& tag, int seconds) {
  bool timedOut = false;
  if (pid > 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      // Looked at without reaping: FinishOrb collects the status.
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          info.si_pid != 0) {
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        timedOut = true;
        kill(pid, SIGKILL);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  RunOutput result = FinishOrb(pid, scratch, tag);
  result.timedOut = timedOut;
  return result;
}

inline RunOutput RunOrb(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
  return FinishOrb(SpawnOrb(args, scratch, "run"), scratch, "run");
}

// The "[message]" lines of a run's output: what the game's message boxes said. Start-up dialogs,
// printed as other lines, belong to the runtime, not to the game.
inline std::string MessageLines(const std::string& out) {
  std::string messages;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    end = end == std::string::npos ? out.size() : end + 1;
    if (out.compare(start, 10, "[message] ") == 0) messages += out.substr(start, end - start);
    start = end;
  }
  return messages;
}

#ifdef ORB_DEMO_GAME
// Copies the demo as the build made it into game, and its disc beside it as game + "-cd". A save
// or read log that someone's run left in the built folder would be read before a test's own, so
// they stay behind.
inline void CopyBuiltDemo(const std::filesystem::path& game) {
  namespace fs = std::filesystem;
  const fs::path built = ORB_DEMO_GAME;
  fs::create_directories(game);
  for (const auto& entry : fs::directory_iterator(built)) {
    const std::string name = entry.path().filename().string();
    if (name == "DEMO.SAV" || name == "DEMO.LOG") continue;
    fs::copy(entry.path(), game / name, fs::copy_options::recursive);
  }
  const fs::path disc = built.parent_path() / (built.filename().string() + "-cd");
  if (fs::is_directory(disc)) {
    fs::copy(disc, game.parent_path() / (game.filename().string() + "-cd"),
             fs::copy_options::recursive);
  }
}
#endif

}  // namespace orb::e2e
