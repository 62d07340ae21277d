#pragma once

// What the archive commands (pack, unpack, list, verify) share: opening an archive with the right
// key name, names between the host (UTF-8) and the archive (Shift-JIS), progress lines.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resource/Archive.h"

namespace orb::tool {

// An archive file opened for the tools, its index read and descrambled.
class ToolArchive {
 public:
  ToolArchive() = default;
  ~ToolArchive();
  ToolArchive(const ToolArchive&) = delete;
  ToolArchive& operator=(const ToolArchive&) = delete;

  // keyName (UTF-8) empty: the file's own name without extension, then the same in upper and in
  // lower case, the first under which the index reads whole (a scrambled archive is keyed by the
  // letter case the game uses, which the host file name need not keep). false with a message.
  [[nodiscard]] bool Open(const std::string& path, const std::string& keyName, std::string& error);

  ArchiveSource& Source() { return *m_source; }
  const ArchiveIndex& Index() const { return *m_index; }
  const ArchiveIndex::Contents& Contents() const { return m_contents; }
  const std::string& KeyName() const { return m_keyName; }  // Shift-JIS
  u64 FileSize() const { return m_size; }

 private:
  int m_fd = -1;
  u64 m_size = 0;
  std::unique_ptr<FileArchiveSource> m_source;
  std::shared_ptr<const ArchiveIndex> m_index;
  ArchiveIndex::Contents m_contents;
  std::string m_keyName;
};

// One line per 5 % on standard error ("orbtool pack: 35% (14 of 40 members)"), nothing when quiet
// or when the work is too small to need it (fewer than 50 members and 4 MiB).
class ProgressLine {
 public:
  ProgressLine(const char* command, bool quiet) : m_command(command), m_quiet(quiet) {}
  void Update(u64 done, u64 total, size_t members, size_t membersTotal);

 private:
  static constexpr size_t kMinMembers = 50;
  static constexpr u64 kMinBytes = 4 << 20;
  const char* m_command;
  bool m_quiet;
  int m_shown = 0;  // the last step printed, in 5 % steps
};

// Why the member's stored bytes do not lie inside the archive file, or "" when they do. In sector
// units a file may end inside the member's last sector, which then reads as zeros.
std::string OutsideTheFile(const ArchiveEntry& entry, u64 fileSize, bool sectorUnits);

// A stored member name in double quotes, as UTF-8 for messages.
std::string QuotedName(std::string_view sjis);

// "1.5 MiB", "812 bytes".
std::string SizeText(u64 bytes);

// Describes the header flags: "tree layout, sector units, nibble transform".
std::string FlagsText(u8 flags);

// A stored name as a host file name (UTF-8), or nullopt when it cannot be one safely: not
// Shift-JIS, empty, "." or "..", or holding a separator or a NUL.
std::optional<std::string> HostNameOf(const std::string& storedName);

}  // namespace orb::tool
