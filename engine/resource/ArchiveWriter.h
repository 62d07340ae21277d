#pragma once

// Writing OPK archives: the inverse of what Archive.h reads, shared by orbtool pack, the tests,
// the benchmarks and the fuzz seeds so that there is one writer of the format.

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/Types.h"
#include "resource/Archive.h"

namespace orb {

enum class MemberCompression : u8 {
  Store,        // every member as it is
  WhenSmaller,  // LZSS when that saves more than 8 bytes, else as it is
  // LZSS whenever the member is not empty, as literal runs when it does not shrink. In sector units
  // this keeps every member's exact size, which stored members lose to the sector padding.
  Always,
};

struct ArchiveWriteOptions {
  ArchiveLayout layout = ArchiveLayout::List;  // the tree layout is always scrambled
  bool sectorUnits = false;
  bool nibble = false;
  bool headXor = false;
  MemberCompression compression = MemberCompression::WhenSmaller;
  // Tree layout: the bytes that every member begins with, written over each member when it is
  // loaded and kept out of the stored data (at most 255 bytes).
  std::vector<u8> prefix;
  // Tree layout: the name the keys are hashed from, in the letter case in which the game names
  // the folder (SCRIPT for SCRIPT\MAIN.SOB), Shift-JIS.
  std::string keyName;
};

struct ArchiveMemberInput {
  std::string name;  // Shift-JIS, any letter case; stored lower case
  u64 size = 0;      // for progress reports; need not be exact
  // Fills bytes with the member's content; false when it cannot be read.
  std::function<bool(std::vector<u8>& bytes)> read;
};

// Where the archive goes. Members are written in order as they are made, the header and the index
// last, so a large folder is never held in memory at once.
class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;
  [[nodiscard]] virtual bool WriteAt(u64 offset, std::span<const u8> bytes) = 0;
};

class MemoryArchiveSink final : public ArchiveSink {
 public:
  bool WriteAt(u64 offset, std::span<const u8> bytes) override;
  std::vector<u8>& Bytes() { return m_bytes; }

 private:
  std::vector<u8> m_bytes;
};

// Does not own the descriptor.
class FileArchiveSink final : public ArchiveSink {
 public:
  explicit FileArchiveSink(int fd) : m_fd(fd) {}
  bool WriteAt(u64 offset, std::span<const u8> bytes) override;

 private:
  int m_fd;
};

class ArchiveWriteProgress {
 public:
  virtual ~ArchiveWriteProgress() = default;
  // After each member: members and input bytes done so far, of the totals.
  virtual void MemberWritten(size_t membersDone, size_t membersTotal, u64 bytesDone,
                             u64 bytesTotal) = 0;
};

struct ArchiveWriteResult {
  bool ok = false;
  std::string error;  // what went wrong, for people (UTF-8)
  struct Member {
    std::string name;  // stored (lower-case) name
    ArchiveEntry entry;
    u64 size = 0;  // the member's own size
  };
  std::vector<Member> members;  // in stored order
  u64 archiveSize = 0;
};

// Checks the names (none empty, longer than 254 bytes, holding a NUL or a separator, or equal to
// another after lowering) and the options, then writes the archive. Members are stored in the
// byte order of their stored names.
[[nodiscard]] ArchiveWriteResult WriteArchive(const ArchiveWriteOptions& options,
                                              std::span<const ArchiveMemberInput> members,
                                              ArchiveSink& sink,
                                              ArchiveWriteProgress* progress = nullptr);

// The same for members in memory (name, bytes); an empty vector when writing fails.
struct ArchiveMemberBytes {
  std::string name;
  std::vector<u8> bytes;
};
[[nodiscard]] std::vector<u8> BuildArchive(const ArchiveWriteOptions& options,
                                           const std::vector<ArchiveMemberBytes>& members,
                                           std::string* error = nullptr);

// What a member reads back as: itself, except that in sector units a member stored as it is comes
// back padded with zeros to whole sectors, and the prefix covers the padding too when the member
// is shorter than the prefix.
std::vector<u8> ExpectedMemberBytes(const ArchiveWriteResult::Member& member,
                                    std::span<const u8> original,
                                    const ArchiveWriteOptions& options);

}  // namespace orb
