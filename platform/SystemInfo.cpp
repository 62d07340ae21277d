#include "platform/SystemInfo.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "common/Encoding.h"

namespace orb {
namespace {

// One row of a vendor's table: the key it matches and the name it gives; a whole name stands
// without the vendor's prefix.
struct NameRow {
  u32 key;
  const char* name;
  bool whole = false;
};

struct VendorNames {
  const char* vendor;
  const char* prefix;
  std::initializer_list<NameRow> models;    // matched against key AND 0xFFF0
  std::initializer_list<NameRow> families;  // then against key AND 0xFF00
};

const VendorNames kVendors[] = {
    {"GenuineIntel",
     "Intel ",
     {{0x510, "Pentium"},
      {0x520, "Pentium"},
      {0x540, "Pentium-MMX"},
      {0x570, "Mobile Pentium"},
      {0x580, "Mobile Pentium-MMX"},
      {0x610, "Pentium Pro"},
      {0x630, "PentiumⅡ"},
      {0x650, "Celeron / PentiumⅡ"},
      {0x660, "Celeron / PentiumⅡ"},
      {0x670, "PentiumⅢ"},
      {0x680, "PentiumⅢ"},
      {0x6A0, "PentiumⅢ"},
      {0x1510, "Pentium ODP"},
      {0x1520, "Pentium ODP"},
      {0x1530, "Pentium ODP(486)"},
      {0x1540, "Pentium-MMX ODP"},
      {0x1630, "PentiumⅡ ODP"}},
     {{0x400, "486xx/DX2/DX4"}, {0x500, "Pentium"}, {0xF00, "Pentium Ⅳ"}, {0x1400, "486DX4 ODP"}}},
    {"AuthenticAMD",
     "AMD ",
     {{0x500, "K5"},
      {0x510, "K5"},
      {0x520, "K5"},
      {0x530, "K5"},
      {0x560, "K6"},
      {0x570, "K6"},
      {0x580, "K6-Ⅱ"},
      {0x590, "K6-Ⅲ"},
      {0x5D0, "K6-Ⅱ+ / K6-Ⅲ+"},
      {0x600, "K7 ES"},
      {0x610, "Athlon"},
      {0x620, "Athlon"},
      {0x640, "Athlon"},
      {0x630, "Duron"}},
     {{0x400, "Am486 / Am5x86"}}},
    {"CentaurHauls",
     "IDT ",
     {{0x540, "WinChip C6"},
      {0x580, "WinChip 2"},
      {0x590, "WinChip 3"},
      {0x5A0, "WinChip 4"},
      {0x660, "VIA CyrixⅢ", true},
      {0x670, "VIA Samuel2", true}},
     {}},
    {"CyrixInstead",
     "Cyrix ",
     {{0x440, "MediaGX"},
      {0x520, "6x86 / 6x86L"},
      {0x540, "MediaGX-MMX"},
      {0x600, "6x86MX / M-11"},
      {0x650, "VIA CyrixⅢ", true}},
     {}},
    {"RiseRiseRise",
     "Rise ",
     {{0x500, "mP6"}, {0x520, "mP6"}, {0x580, "mP6-Ⅱ"}, {0x590, "mP6-Ⅱ"}},
     {}},
    {"GenuineTMx86", "Transmeta ", {}, {{0x500, "Crusoe"}}},
};

// printf into a string of whatever length the values need (a mount point can be long).
std::string Format(const char* format, auto... values) {
  int n = std::snprintf(nullptr, 0, format, values...);
  if (n <= 0) return {};
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, values...);
  text.pop_back();
  return text;
}

unsigned long long Megabytes(u64 bytes) {
  return static_cast<unsigned long long>(bytes >> 20);
}

const char* Enabled(bool on) {
  return on ? "Enable" : "Disable";
}

std::string TrimTrailingSpaces(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

}  // namespace

std::string CutUtf8(std::string_view text, size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  size_t end = bytes;
  // Back off over continuation bytes to the start of the character that would be split.
  while (end > 0 && (static_cast<u8>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::optional<std::string> OsReleaseValue(std::string_view text, std::string_view key) {
  size_t pos = 0;
  std::optional<std::string> found;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#') continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos || line.substr(0, equals) != key) continue;
    std::string_view raw = line.substr(equals + 1);
    std::string value;
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
      char quote = raw.front();
      for (size_t i = 1; i < raw.size() && raw[i] != quote; ++i) {
        // Inside double quotes a backslash takes the next character as it is.
        if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value += raw[i];
      }
    } else {
      value = std::string(raw);
    }
    found = std::move(value);  // a key given twice: the last one holds, as in a shell
  }
  return found;
}

bool ParseMeminfo(std::string_view text, MemoryStatus& out) {
  auto kilobytes = [text](std::string_view key) -> std::optional<u64> {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(pos, end - pos);
      pos = end + 1;
      if (line.size() <= key.size() || line.substr(0, key.size()) != key ||
          line[key.size()] != ':') {
        continue;
      }
      u64 value = 0;
      bool digits = false;
      for (char c : line.substr(key.size() + 1)) {
        if (c >= '0' && c <= '9') {
          if (value > (~u64{0} >> 10) / 10) return std::nullopt;  // no figure that large
          value = value * 10 + static_cast<u64>(c - '0');
          digits = true;
        } else if (digits) {
          break;
        }
      }
      if (!digits) return std::nullopt;
      return value << 10;
    }
    return std::nullopt;
  };
  std::optional<u64> total = kilobytes("MemTotal");
  if (!total) return false;
  MemoryStatus status;
  status.totalPhysical = *total;
  if (std::optional<u64> available = kilobytes("MemAvailable")) {
    status.availablePhysical = *available;
  } else {
    status.availablePhysical = kilobytes("MemFree").value_or(0) + kilobytes("Buffers").value_or(0) +
                               kilobytes("Cached").value_or(0);
  }
  status.totalPageFile = kilobytes("SwapTotal").value_or(0);
  status.availablePageFile = kilobytes("SwapFree").value_or(0);
  out = status;
  return true;
}

void GatherSystemInfo(SystemInfo& info, MachineQueries& machine) {
  std::string release = machine.OsReleaseText();
  std::string sysname, kernel;
  machine.KernelNames(sysname, kernel);
  std::string name = OsReleaseValue(release, "NAME").value_or(std::string());
  if (name.empty()) name = sysname.empty() ? "Linux" : sysname;
  info.osName = CutUtf8(name, kOsNameBytes);
  std::string version = OsReleaseValue(release, "VERSION_ID").value_or(std::string());
  if (version.empty()) version = OsReleaseValue(release, "BUILD_ID").value_or(std::string());
  std::string text = version.empty() ? kernel : kernel.empty() ? version : version + " " + kernel;
  info.versionText = CutUtf8(TrimTrailingSpaces(text), kVersionTextBytes);
  (void)machine.ReadMemory(info.memory);
  // Linux is the NT family's path: the keyboard grab, no anti-alias probe, the NT CD code.
  info.ntFamily = true;
  info.windows95Family = false;
}

bool RefreshSystemInfo(SystemInfo& info, MachineQueries& machine) {
  MemoryStatus memory;
  if (machine.ReadMemory(memory)) info.memory = memory;
  if (info.writeFolder.empty()) return false;
  u64 bytes = 0;
  std::string mountPoint;
  if (!machine.ReadFreeDiskSpace(info.writeFolder, bytes, mountPoint)) return false;
  info.freeDiskBytes = bytes;
  info.systemDrive = mountPoint;
  return true;
}

u32 ProcessorKey(u32 signature) {
  u32 stepping = signature & 0xF;
  u32 model = (signature >> 4) & 0xF;
  u32 family = (signature >> 8) & 0xF;
  u32 type = (signature >> 12) & 0x3;
  return type * 0x1000 + family * 0x100 + model * 0x10 + stepping;
}

std::string NameProcessor(std::string_view vendor, u32 key) {
  for (const VendorNames& names : kVendors) {
    if (vendor != names.vendor) continue;
    for (const NameRow& row : names.models) {
      if (row.key == (key & 0xFFF0))
        return row.whole ? row.name : names.prefix + std::string(row.name);
    }
    for (const NameRow& row : names.families) {
      if (row.key == (key & 0xFF00))
        return row.whole ? row.name : names.prefix + std::string(row.name);
    }
    break;
  }
  // The fallback must fit ProcessorName with its " 0x" and four digits.
  std::string id = CutUtf8(vendor, kProcessorNameBytes - 7);
  return Format("%s 0x%04x", id.c_str(), static_cast<unsigned>(key & 0xFFFF));
}

u32 IdentifyProcessor(ProcessorIdentity& identity, MachineQueries& machine, bool& hasCounter) {
  if (identity.identified) return 2;
  identity.identified = true;
  CpuProbe probe = machine.ProbeProcessor();
  u32 key = 0;
  if (probe.present && probe.highestLeaf >= 1) {
    key = ProcessorKey(probe.signature);
    hasCounter = (probe.features & 0x10) != 0;
  }
  // Without the instruction the vendor is empty on x86; elsewhere it is /proc/cpuinfo's.
  identity.name = NameProcessor(probe.vendor, key);
  return probe.present ? 1 : 0;
}

float MeasureProcessorClock(ProcessorIdentity& identity, MachineQueries& machine, bool hasCounter) {
  if (identity.measured) return identity.clockMhz;
  identity.measured = true;
  identity.clockMhz = hasCounter ? machine.MeasureClockMhz() : 0.0f;
  return identity.clockMhz;
}

std::string ClockLine(const std::string& processorName, float mhz) {
  // Truncated, not rounded; a figure that is no number or below 1 reads as unknown.
  u32 whole = std::isfinite(mhz) && mhz >= 1.0f && mhz < 4.0e9f ? static_cast<u32>(mhz) : 0;
  if (whole == 0) return processorName + " ？？MHz";
  if (whole < 1000) return Format("%s %uMHz", processorName.c_str(), whole);
  return Format("%s %u.%02uGHz", processorName.c_str(), whole / 1000, (whole % 1000) / 10);
}

std::string MemoryLine(const MemoryStatus& memory) {
  return Format("%lluMB (使用可能 %lluMB)", Megabytes(memory.totalPhysical),
                Megabytes(memory.availablePhysical));
}

std::string PageFileLine(const MemoryStatus& memory) {
  unsigned long long total = Megabytes(memory.totalPageFile);
  unsigned long long available = Megabytes(memory.availablePageFile);
  // A reading taken while swap changed can hold more free than total; nothing is in use then.
  unsigned long long used = total > available ? total - available : 0;
  return Format("%lluMB 使用中 %lluMB 使用可能", used, available);
}

std::string DiskLine(u64 freeBytes, const std::string& drive) {
  unsigned long long mb = Megabytes(freeBytes);
  unsigned long long t = mb / 1000000, g = (mb / 1000) % 1000, r = mb % 1000;
  if (t != 0) return Format("%llu,%03llu,%03lluMB (Drive %s)", t, g, r, drive.c_str());
  if (g != 0) return Format("%llu,%03lluMB (Drive %s)", g, r, drive.c_str());
  return Format("%lluMB (Drive %s)", r, drive.c_str());
}

std::string DisplayLine(u32 width, u32 height, u32 depth) {
  return Format("%ux%ux%u", width, height, depth);
}

DialogRequest SystemInfoRequest(const SystemInfo& info, const ProcessorIdentity& processor,
                                const PlatformServices& services, u32 desktopWidth,
                                u32 desktopHeight, u32 desktopDepth) {
  DialogRequest request;
  request.kind = DialogKind::SystemInfo;
  request.captionSjis = Utf8ToCp932(kSystemInfoCaption).value_or(std::string());
  std::array<std::string, kSystemInfoLines>& values = request.systemInfo.valuesUtf8;
  values[0] = info.osName + " (" + info.versionText + ")";
  values[1] = ClockLine(processor.name, processor.clockMhz);
  values[2] = MemoryLine(info.memory);
  values[3] = PageFileLine(info.memory);
  values[4] = DiskLine(info.freeDiskBytes, info.systemDrive);
  values[5] = DisplayLine(desktopWidth, desktopHeight, desktopDepth);
  values[6] = Enabled(services.modeSwitcher);
  values[7] = Enabled(services.soundOpen);
  values[8] = Enabled(services.inputDevices);
  values[9] = Enabled(services.cdOpen);
  values[10] = Enabled(false);  // no MIDI output
  values[11] = Enabled(services.mmx);
  return request;
}

}  // namespace orb
