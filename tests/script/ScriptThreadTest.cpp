#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "bindings/RunContext.h"
#include "bindings/SystemFunctions.h"
#include "common/Clock.h"
#include "common/Encoding.h"
#include "resource/FileAccess.h"
#include "script/ScriptThread.h"
#include "TestModules.h"

namespace orb {
namespace {

using test::CodeBuilder;
using enum Opcode;

constexpr u32 kSlowFunction = IndexOf(SystemFunctionId::GetLastDrawnRect);  // replaced for the test

// The standard table with kSlowFunction replaced: its first call stalls the frame for 250 ms of
// (virtual) time.
std::array<SystemFunction, kSystemFunctionCount> TableWithSlowFunction() {
  std::array<SystemFunction, kSystemFunctionCount> table;
  std::copy_n(SystemFunctionTable(), kSystemFunctionCount, table.begin());
  table[kSlowFunction] = [](RunContext&, ScriptEngine&, u32) -> u32 {
    static bool stalled = false;
    if (!stalled) Sleep(250);
    stalled = true;
    return 0;
  };
  return table;
}

class RecordingHost final : public ScriptHost {
 public:
  void ShowScriptError(const std::string& textSjis) override { errors.push_back(Cp932ToUtf8Lossy(textSjis)); }
  void ScriptEnded() override { ended = true; }
  void FrameDone(u64) override {}
  void ScriptFinished() override { finished = true; }
  std::vector<std::string> errors;
  bool ended = false;
  bool finished = false;
};

class ScriptThreadTest : public ::testing::Test {
 protected:
  ScriptThreadTest()
      : clockOwner(CreateVirtualClock()), clock(*clockOwner), files(game.Root()),
        thread(memory, files, run, functions.data(), host, frameTimer, fpsMeter) {}

  test::TempGame game;
  std::unique_ptr<ProcessClock> clockOwner;
  ScopedProcessClock clock;
  ScriptMemory memory;
  FileAccess files;
  RunContext run;
  std::array<SystemFunction, kSystemFunctionCount> functions = TableWithSlowFunction();
  RecordingHost host;
  FrameTimer frameTimer;
  FpsMeter fpsMeter;
  ScriptThread thread;
};

TEST_F(ScriptThreadTest, LateFramesAreDroppedWhole) {
  // loop: slow function; counter++; yield; jump loop
  CodeBuilder code;
  code.Op(OpCallSystem).Sys(kSlowFunction).Word(0).Var(1);
  code.Op(OpIncVar).Var(0).Op(OpYield).Op(OpJump).Self(0);
  MainModuleFile file = test::MainWith(code);
  file.data.resize(8);
  file.variables = {{0, 0, 0, 4}, {0, 0, 4, 4}};
  game.WriteScript("MAIN", SerializeMainModule(file));

  ASSERT_TRUE(thread.StartScript());
  u32 start = TickCount();
  ASSERT_TRUE(thread.RunFrame());  // the slow frame
  EXPECT_EQ(thread.FramesRun(), 1u);
  EXPECT_GE(TickCount() - start, 250u);
  // The debt of ~250 ms drops frames until it is 100 ms or less; none of them runs the script.
  int dropped = 0;
  while (thread.FramesRun() == 1 && dropped < 100) {
    ASSERT_TRUE(thread.RunFrame());
    if (thread.FramesRun() == 1) ++dropped;
  }
  EXPECT_GT(dropped, 0);
  EXPECT_LT(dropped, 20);
  EXPECT_EQ(*memory.Read32(thread.Engine()->VariableAddress(0)), 2u);
  // Later frames come at the frame interval again.
  u32 before = TickCount();
  ASSERT_TRUE(thread.RunFrame());
  EXPECT_EQ(thread.FramesRun(), 3u);
  EXPECT_LE(TickCount() - before, frameTimer.Interval());
  thread.FinishScript();
  EXPECT_EQ(thread.Engine(), nullptr);
}

TEST_F(ScriptThreadTest, StartFailuresShowTheRunnersMessages) {
  EXPECT_FALSE(thread.StartScript());
  EXPECT_EQ(thread.Outcome(), ScriptOutcome::StartFailed);
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(host.errors[0], "メインスクリプトを開けません");
  EXPECT_EQ(thread.Engine(), nullptr);
}

TEST_F(ScriptThreadTest, TheThreadRunsToTheScriptsEnd) {
  CodeBuilder code;
  code.Op(OpYield).Op(OpYield).Op(OpReturn);
  game.WriteScript("MAIN", SerializeMainModule(test::MainWith(code)));
  ASSERT_EQ(thread.Start(0, nullptr), StartResult::Started);
  while (thread.IsRunning()) Sleep(10);
  thread.Join();
  EXPECT_EQ(thread.Outcome(), ScriptOutcome::Ended);
  EXPECT_TRUE(host.ended);
  EXPECT_EQ(thread.FramesRun(), 2u);
  EXPECT_TRUE(host.errors.empty());
}

// Set by the function below once the script has reached its endless loop.
std::atomic<bool> g_looping{false};

TEST_F(ScriptThreadTest, AStopRequestEndsAFrameThatNeverYields) {
  functions[kSlowFunction] = [](RunContext&, ScriptEngine&, u32) -> u32 {
    g_looping.store(true);
    return 0;
  };
  constexpr u32 kGetMilliseconds = IndexOf(SystemFunctionId::GetMilliseconds);
  struct Case {
    const char* what;
    void (*loop)(CodeBuilder& code, u32 start);
  };
  const Case cases[] = {
      {"jump to itself", [](CodeBuilder& code, u32 start) { code.Op(OpJump).Self(start); }},
      {"clock reading loop",
       [](CodeBuilder& code, u32 start) {
         code.Op(OpCallSystem).Sys(kGetMilliseconds).Word(0).Var(0).Op(OpJump).Self(start);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One frame, then the loop, which must not run out of frames through the yield.
    CodeBuilder code;
    code.Op(OpYield).Op(OpCallSystem).Sys(kSlowFunction).Word(0).Var(0);
    c.loop(code, code.Here());
    MainModuleFile file = test::MainWith(code);
    file.data.resize(4);
    file.variables = {{0, 0, 0, 4}};
    game.WriteScript("MAIN", SerializeMainModule(file));
    g_looping.store(false);
    host.finished = false;

    // The test polls in real time, outside the clock, so it must not hold virtual time back
    // while the script thread waits for its first frames.
    CurrentClock().LeaveMember();
    u64 framesBefore = thread.FramesRun();
    ASSERT_EQ(thread.Start(0, nullptr), StartResult::Started);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!g_looping.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread.RequestStop();
    EXPECT_EQ(thread.Join(), JoinResult::Ended);
    CurrentClock().EnterMember();
    ASSERT_TRUE(g_looping.load());
    EXPECT_EQ(thread.Outcome(), ScriptOutcome::Stopped);
    EXPECT_EQ(thread.FramesRun(), framesBefore + 1);
    // Stopped as any stop is: the engine destroyed, which writes the system data.
    EXPECT_TRUE(host.finished);
    EXPECT_EQ(thread.Engine(), nullptr);
    EXPECT_TRUE(host.errors.empty());
  }
}

}  // namespace
}  // namespace orb
