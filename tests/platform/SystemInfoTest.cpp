#include <gtest/gtest.h>

#include "platform/Dialogs.h"
#include "platform/SystemInfo.h"

namespace orb {
namespace {

constexpr u64 kMiB = u64{1} << 20;

// Leaf 1's EAX for a family, model and stepping (type 0).
constexpr u32 Signature(u32 family, u32 model, u32 stepping) {
  return (family << 8) | (model << 4) | stepping;
}

// A machine with the figures a test gives it; counts the clock measurements.
class FakeMachine final : public MachineQueries {
 public:
  std::string OsReleaseText() override { return osRelease; }
  void KernelNames(std::string& sysname, std::string& release) override {
    sysname = "Linux";
    release = kernel;
  }
  bool ReadMemory(MemoryStatus& out) override {
    if (!memoryReadable) return false;
    out = memory;
    return true;
  }
  bool ReadFreeDiskSpace(const std::string& folder, u64& bytes, std::string& mount) override {
    if (!diskReadable) return false;
    askedFolder = folder;
    bytes = freeBytes;
    mount = "/home";
    return true;
  }
  CpuProbe ProbeProcessor() override { return probe; }
  float MeasureClockMhz() override {
    ++measurements;
    return clock;
  }

  std::string osRelease;
  std::string kernel = "6.1.0-18-amd64";
  MemoryStatus memory;
  bool memoryReadable = true;
  bool diskReadable = true;
  u64 freeBytes = 0;
  std::string askedFolder;
  CpuProbe probe;
  float clock = 0.0f;
  int measurements = 0;
};

TEST(ProcessorNameTest, VendorTablesAndFallback) {
  struct Case {
    const char* vendor;
    u32 signature;
    const char* name;
  };
  const Case cases[] = {
      {"GenuineIntel", Signature(6, 8, 3), "Intel PentiumⅢ"},
      // Every family 15 model is a Pentium 4 by the family row.
      {"GenuineIntel", Signature(15, 0, 7), "Intel Pentium Ⅳ"},
      {"GenuineIntel", Signature(15, 2, 9), "Intel Pentium Ⅳ"},
      // Family 6 model 11 is in neither list: the vendor id and the key with its stepping.
      {"GenuineIntel", Signature(6, 11, 1), "GenuineIntel 0x06b1"},
      // The type bits count in the key (an OverDrive processor).
      {"GenuineIntel", 0x1000 | Signature(6, 3, 2), "Intel PentiumⅡ ODP"},
      // AMD 6/6 matches no model row, and its family key is not 0x400.
      {"AuthenticAMD", Signature(6, 6, 2), "AuthenticAMD 0x0662"},
      {"AuthenticAMD", Signature(4, 9, 0), "AMD Am486 / Am5x86"},
      // A whole name stands without the vendor's prefix.
      {"CentaurHauls", Signature(6, 6, 5), "VIA CyrixⅢ"},
      {"CentaurHauls", Signature(5, 8, 0), "IDT WinChip 2"},
      {"GenuineTMx86", Signature(5, 4, 3), "Transmeta Crusoe"},
      {"SomeoneElse!", Signature(6, 1, 0), "SomeoneElse! 0x0610"},
      // No identification instruction: an empty vendor id and a zero key.
      {"", 0, " 0x0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vendor) + " " + std::to_string(c.signature));
    EXPECT_EQ(NameProcessor(c.vendor, ProcessorKey(c.signature)), c.name);
  }
  // Extended family and model bits are not part of the key.
  EXPECT_EQ(ProcessorKey(0x000906EA), 0x06EAu);
}

TEST(ProcessorNameTest, IdentifiedAndMeasuredOncePerRun) {
  FakeMachine machine;
  machine.probe.present = true;
  machine.probe.vendor = "GenuineIntel";
  machine.probe.highestLeaf = 1;
  machine.probe.signature = Signature(6, 8, 3);
  machine.probe.features = 0x10;  // time-stamp counter
  machine.clock = 2399.9f;
  ProcessorIdentity identity;
  bool counter = false;
  EXPECT_EQ(IdentifyProcessor(identity, machine, counter), 1u);
  EXPECT_TRUE(counter);
  EXPECT_FLOAT_EQ(MeasureProcessorClock(identity, machine, counter), 2399.9f);
  // A second opening changes nothing and leaves the caller's flag alone.
  machine.probe.vendor = "AuthenticAMD";
  machine.clock = 5.0f;
  bool again = false;
  EXPECT_EQ(IdentifyProcessor(identity, machine, again), 2u);
  EXPECT_FALSE(again);
  EXPECT_FLOAT_EQ(MeasureProcessorClock(identity, machine, again), 2399.9f);
  EXPECT_EQ(machine.measurements, 1);
  EXPECT_EQ(identity.name, "Intel PentiumⅢ");

  // Without the instruction there is no counter: nothing is measured and the clock is unknown.
  FakeMachine bare;
  ProcessorIdentity none;
  bool noCounter = false;
  EXPECT_EQ(IdentifyProcessor(none, bare, noCounter), 0u);
  EXPECT_FLOAT_EQ(MeasureProcessorClock(none, bare, noCounter), 0.0f);
  EXPECT_EQ(bare.measurements, 0);
  EXPECT_EQ(ClockLine(none.name, none.clockMhz), " 0x0000 ？？MHz");
}

TEST(SystemInfoLinesTest, NumberFormats) {
  struct ClockCase {
    float mhz;
    const char* line;
  };
  for (const ClockCase& c : {ClockCase{2399.9f, "CPU 2.39GHz"}, ClockCase{999.9f, "CPU 999MHz"},
                             ClockCase{0.0f, "CPU ？？MHz"}, ClockCase{1000.0f, "CPU 1.00GHz"},
                             ClockCase{3005.0f, "CPU 3.00GHz"}, ClockCase{-1.0f, "CPU ？？MHz"}}) {
    EXPECT_EQ(ClockLine("CPU", c.mhz), c.line) << c.mhz;
  }
  struct DiskCase {
    u64 mb;
    const char* line;
  };
  for (const DiskCase& c :
       {DiskCase{1234567, "1,234,567MB (Drive /)"}, DiskCase{5003, "5,003MB (Drive /)"},
        DiskCase{999, "999MB (Drive /)"}, DiskCase{0, "0MB (Drive /)"},
        DiskCase{1000000, "1,000,000MB (Drive /)"}}) {
    // A part of a megabyte is cut off.
    EXPECT_EQ(DiskLine(c.mb * kMiB + kMiB - 1, "/"), c.line) << c.mb;
  }
  // Figures past 4 GiB, which the 32-bit record could not hold.
  MemoryStatus memory{64 * 1024 * kMiB, 40000 * kMiB + 5, 8 * 1024 * kMiB, 6000 * kMiB};
  EXPECT_EQ(MemoryLine(memory), "65536MB (使用可能 40000MB)");
  EXPECT_EQ(PageFileLine(memory), "2192MB 使用中 6000MB 使用可能");
  // No swap at all, and a reading with more free than total, show nothing in use.
  EXPECT_EQ(PageFileLine(MemoryStatus{}), "0MB 使用中 0MB 使用可能");
  EXPECT_EQ(PageFileLine(MemoryStatus{0, 0, 10 * kMiB, 12 * kMiB}), "0MB 使用中 12MB 使用可能");
  EXPECT_EQ(DisplayLine(1920, 1080, 32), "1920x1080x32");
  // A long mount point is shown whole.
  std::string deep = "/media/" + std::string(300, 'd');
  EXPECT_EQ(DiskLine(5 * kMiB, deep), "5MB (Drive " + deep + ")");
}

TEST(SystemInfoLinesTest, MeminfoParsing) {
  MemoryStatus status;
  EXPECT_TRUE(
      ParseMeminfo("MemTotal:       65536000 kB\nMemFree:  1 kB\nMemAvailable:   "
                   "32768000 kB\nSwapTotal:  2048 kB\nSwapFree: 1024 kB\n",
                   status));
  EXPECT_EQ(status.totalPhysical, u64{65536000} * 1024);
  EXPECT_EQ(status.availablePhysical, u64{32768000} * 1024);
  EXPECT_EQ(status.totalPageFile, u64{2048} * 1024);
  EXPECT_EQ(status.availablePageFile, u64{1024} * 1024);
  // Kernels before MemAvailable: free, buffers and cache together.
  EXPECT_TRUE(
      ParseMeminfo("MemTotal: 100 kB\nMemFree: 10 kB\nBuffers: 5 kB\nCached: 20 kB\n", status));
  EXPECT_EQ(status.availablePhysical, u64{35} * 1024);
  EXPECT_EQ(status.totalPageFile, 0u);
  MemoryStatus untouched{1, 2, 3, 4};
  for (const char* bad : {"", "MemFree: 10 kB\n", "MemTotal: kB\n", "MemTotalX: 5 kB\n",
                          "MemTotal: 99999999999999999999 kB\n"}) {
    EXPECT_FALSE(ParseMeminfo(bad, untouched)) << bad;
  }
  EXPECT_EQ(untouched.totalPhysical, 1u);
}

TEST(SystemInfoGatherTest, OsReleaseAndKernel) {
  const char* release =
      "# comment\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID='12'\nID=debian\nHOME_URL=\"https://x/\\\"q\\\"\"\n";
  EXPECT_EQ(OsReleaseValue(release, "NAME"), "Debian GNU/Linux");
  EXPECT_EQ(OsReleaseValue(release, "VERSION_ID"), "12");
  EXPECT_EQ(OsReleaseValue(release, "ID"), "debian");
  EXPECT_EQ(OsReleaseValue(release, "HOME_URL"), "https://x/\"q\"");
  EXPECT_EQ(OsReleaseValue(release, "VERSION"), std::nullopt);

  FakeMachine machine;
  machine.osRelease = release;
  machine.memory.totalPhysical = 8 * 1024 * kMiB;
  SystemInfo info;
  info.ntFamily = false;
  info.windows95Family = true;
  GatherSystemInfo(info, machine);
  EXPECT_EQ(info.osName, "Debian GNU/Linux");
  EXPECT_EQ(info.versionText, "12 6.1.0-18-amd64");
  EXPECT_EQ(info.memory.totalPhysical, 8 * 1024 * kMiB);
  EXPECT_TRUE(info.ntFamily);
  EXPECT_FALSE(info.windows95Family);

  // No os-release file: the kernel names alone. Long texts are cut to their fields, never inside
  // a character.
  machine.osRelease = "";
  machine.kernel = "6.1.0-18-amd64-with-a-very-long-local-version-suffix";
  GatherSystemInfo(info, machine);
  EXPECT_EQ(info.osName, "Linux");
  EXPECT_EQ(info.versionText, machine.kernel.substr(0, kVersionTextBytes));
  machine.osRelease = "NAME=\"ディストリビューション\"\nBUILD_ID=rolling\n";
  machine.kernel = "6.6";
  GatherSystemInfo(info, machine);
  EXPECT_EQ(info.osName, "ディストリ");  // 15 of the 16 bytes: a sixth character would not fit
  EXPECT_EQ(info.versionText, "rolling 6.6");
}

TEST(SystemInfoGatherTest, RefreshKeepsTheLastDiskFigureWhenUnreadable) {
  FakeMachine machine;
  SystemInfo info;
  EXPECT_FALSE(RefreshSystemInfo(info, machine));  // no write folder yet
  info.writeFolder = "/home/me/saves";
  machine.freeBytes = 5003 * kMiB;
  EXPECT_TRUE(RefreshSystemInfo(info, machine));
  EXPECT_EQ(machine.askedFolder, "/home/me/saves");
  EXPECT_EQ(info.systemDrive, "/home");
  machine.diskReadable = false;
  machine.memoryReadable = false;
  info.memory.totalPhysical = 77;
  EXPECT_FALSE(RefreshSystemInfo(info, machine));
  EXPECT_EQ(info.freeDiskBytes, 5003 * kMiB);
  EXPECT_EQ(info.memory.totalPhysical, 77u);
}

TEST(SystemInfoDialogTest, RequestAndHeadlessLine) {
  SystemInfo info;
  info.osName = "Debian GNU/Linux";
  info.versionText = "12 6.1.0";
  info.memory = MemoryStatus{2048 * kMiB, 1024 * kMiB, 512 * kMiB, 256 * kMiB};
  info.freeDiskBytes = 1234567 * kMiB;
  info.systemDrive = "/";
  ProcessorIdentity processor;
  processor.name = "Intel PentiumⅢ";
  processor.clockMhz = 999.9f;
  PlatformServices services;
  services.soundOpen = true;
  services.mmx = true;
  DialogRequest request = SystemInfoRequest(info, processor, services, 1280, 1024, 24);
  EXPECT_EQ(request.kind, DialogKind::SystemInfo);
  EXPECT_EQ(HeadlessDialogLine(request, HeadlessAnswer(request, HeadlessAnswers{})),
            "[dialog] システム情報: ＯＳ ：Debian GNU/Linux (12 6.1.0)\\n"
            "ＣＰＵ ：Intel PentiumⅢ 999MHz\\n"
            "メモリ ：2048MB (使用可能 1024MB)\\n"
            "ページファイル ：256MB 使用中 256MB 使用可能\\n"
            "空きＨＤＤ容量 ：1,234,567MB (Drive /)\\n"
            "ディスプレイ ：1280x1024x24\\n"
            "DirectDraw：Disable\\nDirectSound：Enable\\nDirectInput：Disable\\nCD：Disable\\n"
            "MIDI：Disable\\nMMX命令：Enable -> OK");
}

// The queries of the machine the tests run on (all but the half-second clock measurement).
TEST(LinuxMachineQueriesTest, ThisMachineAnswers) {
  std::unique_ptr<MachineQueries> machine = CreateLinuxMachineQueries();
  MemoryStatus memory;
  ASSERT_TRUE(machine->ReadMemory(memory));
  EXPECT_GT(memory.totalPhysical, 0u);
  EXPECT_LE(memory.availablePhysical, memory.totalPhysical);
  u64 bytes = 0;
  std::string mount;
  ASSERT_TRUE(machine->ReadFreeDiskSpace(::testing::TempDir(), bytes, mount));
  ASSERT_FALSE(mount.empty());
  EXPECT_EQ(mount.front(), '/');
  EXPECT_FALSE(machine->ReadFreeDiskSpace("/no/such/folder/here", bytes, mount));
  SystemInfo info;
  GatherSystemInfo(info, *machine);
  EXPECT_FALSE(info.osName.empty());
  EXPECT_LE(info.osName.size(), kOsNameBytes);
  EXPECT_LE(info.versionText.size(), kVersionTextBytes);
#if defined(__i386__) || defined(__x86_64__)
  CpuProbe probe = machine->ProbeProcessor();
  EXPECT_TRUE(probe.present);
  EXPECT_EQ(probe.vendor.size(), 12u);
  EXPECT_GE(probe.highestLeaf, 1u);
#endif
}

}  // namespace
}  // namespace orb
