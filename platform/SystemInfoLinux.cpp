#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/SystemInfo.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#define ORB_X86 1
#endif

namespace orb {
namespace {

// The measurement's least span: half a second, as the game waits.
constexpr auto kClockSpan = std::chrono::milliseconds(500);

std::string ReadWholeFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The mount point of the file system holding path: the last folder upwards on the same device.
std::string MountPoint(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string current = resolved;
  std::free(resolved);
  struct stat here {};
  if (::stat(current.c_str(), &here) != 0) return current;
  while (current != "/") {
    size_t slash = current.rfind('/');
    std::string parent = slash == 0 ? "/" : current.substr(0, slash);
    struct stat above {};
    if (::stat(parent.c_str(), &above) != 0 || above.st_dev != here.st_dev) break;
    current = parent;
  }
  return current;
}

class LinuxMachineQueries final : public MachineQueries {
 public:
  std::string OsReleaseText() override {
    std::string text = ReadWholeFile("/etc/os-release");
    if (text.empty()) text = ReadWholeFile("/usr/lib/os-release");
    return text;
  }

  void KernelNames(std::string& sysname, std::string& release) override {
    struct utsname names {};
    if (::uname(&names) != 0) return;
    sysname = names.sysname;
    release = names.release;
  }

  bool ReadMemory(MemoryStatus& out) override {
    return ParseMeminfo(ReadWholeFile("/proc/meminfo"), out);
  }

  bool ReadFreeDiskSpace(const std::string& folder, u64& bytes, std::string& mountPoint) override {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return false;
    // f_bavail: what an unprivileged writer may use, without the root reserve.
    bytes = static_cast<u64>(info.f_bavail) * static_cast<u64>(info.f_frsize);
    mountPoint = MountPoint(folder);
    return true;
  }

  CpuProbe ProbeProcessor() override {
    CpuProbe probe;
#ifdef ORB_X86
    // __get_cpuid_max tests the identification flag (bit 21) first where it can be missing.
    unsigned highest = __get_cpuid_max(0, nullptr);
    if (highest == 0) return probe;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    char vendor[13] = {};
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    probe.present = true;
    probe.vendor = vendor;
    probe.highestLeaf = a;
    if (a >= 1) {
      __cpuid(1, a, b, c, d);
      probe.signature = a;
      probe.features = d;
    }
#else
    // No identification instruction: the vendor /proc/cpuinfo names, if any, for the fallback.
    std::istringstream lines(ReadWholeFile("/proc/cpuinfo"));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("vendor_id", 0) != 0) continue;
      size_t colon = line.find(':');
      if (colon == std::string::npos) break;
      size_t start = line.find_first_not_of(" \t", colon + 1);
      if (start != std::string::npos) probe.vendor = line.substr(start);
      break;
    }
#endif
    return probe;
  }

  float MeasureClockMhz() override {
#ifdef ORB_X86
    // The counter counts real cycles, so it is timed on the real monotonic clock, never on the
    // run's process clock: a headless run's virtual clock does not move while this thread spins.
    using Steady = std::chrono::steady_clock;
    u64 before = __rdtsc();
    Steady::time_point start = Steady::now();
    Steady::time_point now = start;
    while (now - start < kClockSpan) now = Steady::now();
    u64 after = __rdtsc();
    // The whole 64-bit difference over the time that really passed: a wait that overran the half
    // second (the thread was preempted) or a counter past 8.6 GHz would read wrong otherwise.
    double micros = std::chrono::duration<double, std::micro>(now - start).count();
    if (micros <= 0.0 || after <= before) return 0.0f;
    return static_cast<float>(static_cast<double>(after - before) / micros);
#else
    return 0.0f;
#endif
  }
};

}  // namespace

std::unique_ptr<MachineQueries> CreateLinuxMachineQueries() {
  return std::make_unique<LinuxMachineQueries>();
}

}  // namespace orb
