#include <gtest/gtest.h>

#include <algorithm>
#include <array>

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
  std::vector<std::string> errors;
  bool ended = false;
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

}  // namespace
}  // namespace orb
