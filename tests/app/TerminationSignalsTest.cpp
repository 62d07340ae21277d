#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/TerminationSignals.h"

namespace orb {
namespace {

enum class Stage { StartUp, Run, Closing };

// Runs the watcher in a child process (the signals are blocked process-wide, which a test runner
// must not have done to it), sends the child the signal at the given stage and returns how the
// child ended: its exit status, or 128 + the signal that killed it. In the run a forwarded signal
// exits 0; a child that is still there after the signal exits 3.
int ChildStatus(Stage stage, int signal) {
  pid_t pid = fork();
  if (pid == 0) {
    TerminationSignals signals;
    if (!signals.Start()) _exit(10);
    std::atomic<int> quits{0};
    if (stage == Stage::Run) signals.ForwardTo([&quits] { ++quits; });
    if (stage == Stage::Closing) signals.Ignore();
    // Twice: a second signal during the run is not forwarded again.
    kill(getpid(), signal);
    kill(getpid(), signal);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (stage == Stage::Run && quits.load() > 0) break;
      if (stage == Stage::Closing && signals.Received() == signal) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Whatever else is pending has been read by now or is ignored.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (stage == Stage::Run) _exit(quits.load() == 1 ? 0 : 20 + quits.load());
    _exit(signals.Received() == signal ? 3 : 4);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(TerminationSignalsTest, WhatASignalDoesFollowsTheStage) {
  struct Case {
    Stage stage;
    int signal;
    int status;
  };
  const Case cases[] = {
      // Start-up ends at once, as the signal's default action would.
      {Stage::StartUp, SIGTERM, 128 + SIGTERM},
      {Stage::StartUp, SIGINT, 128 + SIGINT},
      {Stage::StartUp, SIGHUP, 128 + SIGHUP},
      // The run gets one quit request.
      {Stage::Run, SIGTERM, 0},
      {Stage::Run, SIGINT, 0},
      {Stage::Run, SIGHUP, 0},
      // The orderly close is left to finish.
      {Stage::Closing, SIGTERM, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "stage " << static_cast<int>(c.stage) << ", signal "
                                      << c.signal);
    EXPECT_EQ(ChildStatus(c.stage, c.signal), c.status);
  }
}

}  // namespace
}  // namespace orb
