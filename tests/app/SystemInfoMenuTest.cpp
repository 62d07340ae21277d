#include <gtest/gtest.h>

#include "app/CommandChannel.h"
#include "app/MainWindow.h"
#include "graphics/BlitTables.h"
#include "platform/SystemInfo.h"

namespace orb {
namespace {

constexpr u64 kMiB = u64{1} << 20;

class FixedMachine final : public MachineQueries {
 public:
  std::string OsReleaseText() override { return "NAME=\"Test OS\"\nVERSION_ID=\"7\"\n"; }
  void KernelNames(std::string& sysname, std::string& release) override {
    sysname = "Linux";
    release = "6.1";
  }
  bool ReadMemory(MemoryStatus& out) override {
    out = memory;
    return true;
  }
  bool ReadFreeDiskSpace(const std::string&, u64& bytes, std::string& mount) override {
    bytes = 5003 * kMiB;
    mount = "/srv";
    return true;
  }
  CpuProbe ProbeProcessor() override {
    CpuProbe probe;
    probe.present = true;
    probe.vendor = "CentaurHauls";
    probe.highestLeaf = 1;
    probe.signature = 0x0666;
    probe.features = 0x10;
    return probe;
  }
  float MeasureClockMhz() override {
    ++measurements;
    return 2399.9f;
  }

  MemoryStatus memory{6 * 1024 * kMiB, 3 * 1024 * kMiB, 0, 0};
  int measurements = 0;
};

class IdleThread final : public WorkerThread {
 protected:
  void Run() override {}
};

// Menu command 40014 on a headless display: dialog 112 printed with the run's figures.
class SystemInfoMenuTest : public ::testing::Test {
 protected:
  SystemInfoMenuTest()
      : m_display(CreateHeadlessDisplay(HeadlessAnswers{})), m_channel(ChannelMode::Direct) {
    m_shell.config.Title = "Game";
    m_shell.settings.SetScreenMode(2);
    auto machine = std::make_unique<FixedMachine>();
    m_machine = machine.get();
    m_state.machine = std::move(machine);
    GatherSystemInfo(m_state.info, *m_state.machine);
    m_state.info.writeFolder = "/srv/saves";
    m_window.emplace(*m_display, m_shell, m_channel, m_thread, DefaultMenuConditions(),
                     ScreenFacts{});
    m_window->SetSystemInfo(&m_state);
  }
  ~SystemInfoMenuTest() override { SetUseMmx(true); }

  std::string Open() {
    testing::internal::CaptureStdout();
    m_window->MenuCommand(kCommandSystemInfo);
    return testing::internal::GetCapturedStdout();
  }

  std::unique_ptr<Display> m_display;
  ShellSettings m_shell;
  CommandChannel m_channel;
  IdleThread m_thread;
  SystemInfoState m_state;
  FixedMachine* m_machine = nullptr;
  std::optional<WindowShell> m_window;
};

TEST_F(SystemInfoMenuTest, MenuOpensTheDialogWithTheRunsFigures) {
  m_shell.RuntimeFlags |= kRuntimeSoundUsable;
  m_shell.settings.SetupFlags = 0x04;
  m_shell.modeSwitcherExists = true;
  SetUseMmx(false);
  EXPECT_EQ(Open(),
            "[dialog] システム情報: ＯＳ ：Test OS (7 6.1)\\nＣＰＵ ：VIA CyrixⅢ 2.39GHz\\n"
            "メモリ ：6144MB (使用可能 3072MB)\\nページファイル ：0MB 使用中 0MB 使用可能\\n"
            "空きＨＤＤ容量 ：5,003MB (Drive /srv)\\nディスプレイ ：1920x1080x32\\n"
            "DirectDraw：Enable\\nDirectSound：Enable\\nDirectInput：Enable\\nCD：Disable\\n"
            "MIDI：Disable\\nMMX命令：Disable -> OK\n");

  // A second opening measures nothing again but reads the memory and the services anew.
  m_machine->memory.availablePhysical = 1024 * kMiB;
  m_shell.RuntimeFlags = static_cast<u8>(m_shell.RuntimeFlags | kRuntimeCdUsable);
  std::string again = Open();
  EXPECT_EQ(m_machine->measurements, 1);
  EXPECT_NE(again.find("ＣＰＵ ：VIA CyrixⅢ 2.39GHz"), std::string::npos) << again;
  EXPECT_NE(again.find("(使用可能 1024MB)"), std::string::npos) << again;
  EXPECT_NE(again.find("CD：Enable"), std::string::npos) << again;
}

TEST_F(SystemInfoMenuTest, TakesNoRecordedAnswerAndRecordsNone) {
  // The menu command is not part of a recording, so a replay never opens 112: an answer written
  // for it, or taken by it, would go to the wrong dialog.
  int recorded = 0;
  m_window->SetAnswerRecorder([&recorded](const DialogAnswer&) { ++recorded; });
  DialogAnswer no;
  m_window->SetRecordedAnswers({no});
  (void)Open();
  EXPECT_EQ(recorded, 0);
  testing::internal::CaptureStdout();
  m_window->CloseRequested();
  std::string question = testing::internal::GetCapturedStdout();
  EXPECT_NE(question.find("-> no"), std::string::npos) << question;
}

}  // namespace
}  // namespace orb
