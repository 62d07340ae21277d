#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/Types.h"
#include "platform/Dialogs.h"

namespace orb {

// Memory figures in bytes. The game's record holds 32-bit fields, which a machine with more than
// 4 GiB overflows; these are 64-bit and shown in the same formats.
struct MemoryStatus {
  u64 totalPhysical = 0;
  u64 availablePhysical = 0;
  u64 totalPageFile = 0;  // swap stands in for the page file
  u64 availablePageFile = 0;
};

// The record of the machine, gathered once with the application. On Linux the family flags are
// those of the NT family (scripts read them through GetSystemOption items 14 and 15).
struct SystemInfo {
  std::string osName;       // UTF-8, at most kOsNameBytes: os-release's NAME, else uname's sysname
  std::string versionText;  // UTF-8, at most kVersionTextBytes: VERSION_ID and the kernel release
  MemoryStatus memory;
  bool ntFamily = true;
  bool windows95Family = false;
  // The file system the free space is measured on: the write folder's mount point (the game's
  // drive letter has no meaning here).
  std::string systemDrive;
  std::string writeFolder;  // where the free space is measured (host path)
  u64 freeDiskBytes = 0;    // available to the program; 0 until measured
  u16 desktopWidth = 0;
  u16 desktopHeight = 0;
  u8 desktopDepth = 0;
};

// The text fields' sizes without their terminating NUL.
inline constexpr size_t kOsNameBytes = 16;
inline constexpr size_t kVersionTextBytes = 34;
inline constexpr size_t kProcessorNameBytes = 31;

// What the processor identification instruction said; present false when there is none.
struct CpuProbe {
  bool present = false;
  std::string vendor;  // the 12-character vendor id (or /proc/cpuinfo's vendor off x86)
  u32 highestLeaf = 0;
  u32 signature = 0;  // leaf 1 EAX
  u32 features = 0;   // leaf 1 EDX
};

// The machine queries behind SystemInfo, so that tests give their own figures.
class MachineQueries {
 public:
  virtual ~MachineQueries() = default;
  // The contents of /etc/os-release (else /usr/lib/os-release); empty when neither can be read.
  virtual std::string OsReleaseText() = 0;
  // uname's sysname and release.
  virtual void KernelNames(std::string& sysname, std::string& release) = 0;
  virtual bool ReadMemory(MemoryStatus& out) = 0;
  // Bytes available to the program on the file system holding folder; the mount point.
  virtual bool ReadFreeDiskSpace(const std::string& folder, u64& bytes,
                                 std::string& mountPoint) = 0;
  virtual CpuProbe ProbeProcessor() = 0;
  // The time-stamp counter's rate in MHz over at least 500 ms of the real clock; 0 without one.
  virtual float MeasureClockMhz() = 0;
};

// The machine this runs on: os-release, uname, /proc/meminfo, statvfs, CPUID and the counter.
std::unique_ptr<MachineQueries> CreateLinuxMachineQueries();

// os-release's KEY=value lines (values unquoted, escapes resolved); nullopt for an absent key.
std::optional<std::string> OsReleaseValue(std::string_view text, std::string_view key);

// /proc/meminfo's MemTotal, MemAvailable (older kernels: MemFree + Buffers + Cached), SwapTotal
// and SwapFree; false when MemTotal is missing.
bool ParseMeminfo(std::string_view text, MemoryStatus& out);

// Cuts a UTF-8 text to at most bytes, never inside a character.
std::string CutUtf8(std::string_view text, size_t bytes);

// Fills the OS name and version, the memory figures and the flags (the desktop and the disk come
// later, from the display and the write folder).
void GatherSystemInfo(SystemInfo& info, MachineQueries& machine);
// Reads the memory again and the free disk space of the write folder; true when the disk space
// could be read (otherwise the previous figure stays).
bool RefreshSystemInfo(SystemInfo& info, MachineQueries& machine);

// The processor's name and clock, found once per run and kept.
struct ProcessorIdentity {
  bool identified = false;  // IdentifyProcessor ran
  bool measured = false;    // MeasureProcessorClock ran
  std::string name;         // ProcessorName, UTF-8
  float clockMhz = 0.0f;    // ProcessorClockMhz
};

// 0 the processor cannot be identified, 1 identified, 2 identified before (hasCounter untouched).
u32 IdentifyProcessor(ProcessorIdentity& identity, MachineQueries& machine, bool& hasCounter);
// The first call measures (0 without a counter); later calls give that figure again.
float MeasureProcessorClock(ProcessorIdentity& identity, MachineQueries& machine, bool hasCounter);

// type x 0x1000 + family x 0x100 + model x 0x10 + stepping, from leaf 1's EAX.
u32 ProcessorKey(u32 signature);
// The name of vendor's processor with this key: the vendor's prefix and the table's name, or
// "VENDOR 0xKEY" when nothing matches.
std::string NameProcessor(std::string_view vendor, u32 key);

// The value lines of dialog 112 (UTF-8).
std::string ClockLine(const std::string& processorName, float mhz);
std::string MemoryLine(const MemoryStatus& memory);
std::string PageFileLine(const MemoryStatus& memory);
std::string DiskLine(u64 freeBytes, const std::string& drive);
std::string DisplayLine(u32 width, u32 height, u32 depth);

// The record and the processor as found so far, with the queries that refresh them: one per
// application, so the processor is measured once per run.
struct SystemInfoState {
  SystemInfo info;
  ProcessorIdentity processor;
  std::unique_ptr<MachineQueries> machine;
};

// What the run really has open, for the platform services lines of dialog 112.
struct PlatformServices {
  bool modeSwitcher = false;  // the display can switch modes for full screen
  bool soundOpen = false;     // RuntimeFlags bit 5
  bool inputDevices = false;  // SetupFlags bit 2
  bool cdOpen = false;        // RuntimeFlags bit 6
  bool mmx = false;           // UseMmx
};

// Dialog 112 as it opens: every value text from the record, the processor and the services, the
// display line from the desktop as it is now.
DialogRequest SystemInfoRequest(const SystemInfo& info, const ProcessorIdentity& processor,
                                const PlatformServices& services, u32 desktopWidth,
                                u32 desktopHeight, u32 desktopDepth);

}  // namespace orb
