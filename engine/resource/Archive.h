#pragma once

// OPK archives: a folder of the game packed into one file (SCRIPT\ becomes SCRIPT.OPK beside it).
// Everything here works on an ArchiveSource (a file descriptor or bytes in memory) and checks every
// read against what the source holds, so a damaged archive gives a result code, never a read
// outside the file or the index. docs/archives.md describes the format as built.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/Types.h"
#include "resource/FileAccess.h"

namespace orb {

constexpr size_t kArchiveHeaderSize = 8;
constexpr u32 kArchiveSectorSize = 2048;
constexpr u32 kArchiveSectorShift = 11;
// Offset, stored size and unpacked size of one member.
constexpr size_t kArchiveEntrySize = 12;
// The head XOR covers the first four 32-bit words of a member.
constexpr size_t kArchiveHeadXorBytes = 16;
// The list layout stores a name field of at most 255 bytes, its NUL included.
constexpr size_t kMaxArchiveNameBytes = 254;

// Bits of the header's flag byte.
enum ArchiveFlag : u8 {
  kArchiveSectorUnits = 0x01,  // sizes and offsets count 2048-byte units
  kArchiveValid = 0x02,        // must be set
  kArchiveNibble = 0x04,       // member bytes carry the nibble transform
  kArchiveHeadXor = 0x08,      // the first 16 bytes of each member carry the head XOR
  kArchiveScrambled = 0xF0,    // any of these: scrambled index with the tree layout
};

enum class ArchiveLayout : u8 { List, Tree };

struct ArchiveKeys {
  u32 index = 0;
  u32 data = 0;
};

// The keys of a scrambled archive, hashed from its key name (the archive's file name without
// folder and extension, in the letter case the game asked for it).
ArchiveKeys DeriveArchiveKeys(std::string_view keyName);
// The key name of an archive path: "Z:\game\SCRIPT.OPK" gives "SCRIPT". Shift-JIS aware.
std::string_view ArchiveKeyName(std::string_view archivePath);

// The member transforms. The index scrambling and the head XOR are their own inverses: each XORs
// a key stream that does not depend on the data. Whole 32-bit words only; bytes after the last
// whole word are left as they are.
void DescrambleIndex(std::span<u8> index, u32 indexKey);
void ApplyHeadXor(std::span<u8> member, u32 dataKey);
// Loading applies the nibble transform; packing undoes it.
void ApplyNibbleTransform(std::span<u8> member);
void UndoNibbleTransform(std::span<u8> member);

// Member names are stored lower case: ASCII letters are lowered, double-byte characters (whose
// second byte may look like a letter) stay as they are.
std::string LowerArchiveName(std::string_view name);

// What the header and the index say about the archive as a whole.
struct ArchiveInfo {
  u8 flags = 0;
  u32 dataKey = 0;     // 0 in an unscrambled archive, which makes the head XOR change nothing
  u32 entryCount = 0;  // the first word of the index
};

// One member's place, in bytes (sector units already multiplied out).
struct ArchiveEntry {
  u64 offset = 0;
  u64 storedSize = 0;
  u32 unpackedSize = 0;  // 0: stored as is
};

// The header, checked and with the index size worked out.
struct ArchiveHeader {
  u8 flags = 0;
  ArchiveKeys keys;   // zero unless scrambled
  u64 indexSize = 0;  // bytes of index after the header
};

// Result codes are LoadResult's: 1 not an archive (magic, flag bit 1), 3 damaged or cut short.
[[nodiscard]] LoadResult ParseArchiveHeader(std::span<const u8> bytes, std::string_view keyName,
                                            ArchiveHeader& header);

// A decoded (descrambled) index. Lookups read only inside it.
class ArchiveIndex {
 public:
  // Checks the fixed part of the layout: 3 when the index cannot hold it.
  [[nodiscard]] static LoadResult Create(std::unique_ptr<u8[]> bytes, u32 size,
                                         const ArchiveHeader& header,
                                         std::shared_ptr<const ArchiveIndex>& index);

  const ArchiveInfo& Info() const { return m_info; }
  ArchiveLayout Layout() const { return m_layout; }
  bool SectorUnits() const { return (m_info.flags & kArchiveSectorUnits) != 0; }
  // Written over the first bytes of every member (tree layout only; empty otherwise).
  std::span<const u8> Prefix() const { return {m_bytes.get() + m_prefixStart, m_prefixSize}; }
  std::span<const u8> Bytes() const { return {m_bytes.get(), m_size}; }
  // Tree layout: 2 or 4, the width of the tree's values.
  u32 TreeValueWidth() const { return m_valueWidth; }

  // Finds a member by its stored (lower-case) name. 3 when there is none, also when the walk or
  // the record would leave the index.
  [[nodiscard]] LoadResult Find(std::string_view storedName, ArchiveEntry& entry) const;

  // Every member, for the tools. problems lists what is damaged; the members found before or
  // beside the damage are still listed.
  struct Member {
    std::string name;  // as stored, Shift-JIS
    u32 number = 0;    // position in the list, or entry number in the tree's table
    ArchiveEntry entry;
  };
  struct Contents {
    std::vector<Member> members;
    std::vector<std::string> problems;
  };
  Contents List() const;

 private:
  ArchiveIndex() = default;
  bool EntryAt(u64 position, ArchiveEntry& entry) const;
  // List layout: the entry position of the first record of that name, by a scan in order.
  std::optional<u64> ScanList(std::string_view storedName) const;
  void BuildListTable() const;
  void ListTree(Contents& contents) const;

  std::unique_ptr<u8[]> m_bytes;
  u32 m_size = 0;
  ArchiveInfo m_info;
  ArchiveLayout m_layout = ArchiveLayout::List;
  size_t m_prefixStart = 0;
  size_t m_prefixSize = 0;
  u32 m_valueWidth = 2;
  u64 m_root = 0;
  u64 m_base = 0;
  // List layout: each name's entry position, the first record of a name winning as in the scan.
  // Built on an index's second lookup, so that a cached index does not compare every name before
  // the one asked for, while an index read for one load only costs no more than the scan. The
  // names point into m_bytes.
  mutable std::unordered_map<std::string_view, u64> m_listEntries;
  mutable std::atomic<u32> m_listLookups{0};
  mutable std::atomic<bool> m_listReady{false};
  mutable std::once_flag m_listBuilt;
};

// Where an archive's bytes come from.
class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  virtual u64 Size() const = 0;
  // Fills out from offset; false when the bytes are not all there or the read fails.
  [[nodiscard]] virtual bool ReadAt(u64 offset, std::span<u8> out) = 0;
};

class MemoryArchiveSource final : public ArchiveSource {
 public:
  explicit MemoryArchiveSource(std::span<const u8> bytes) : m_bytes(bytes) {}
  u64 Size() const override { return m_bytes.size(); }
  bool ReadAt(u64 offset, std::span<u8> out) override;

 private:
  std::span<const u8> m_bytes;
};

// Reads with pread, so several readers may share one descriptor. Does not own it.
class FileArchiveSource final : public ArchiveSource {
 public:
  FileArchiveSource(int fd, u64 size) : m_fd(fd), m_size(size) {}
  u64 Size() const override { return m_size; }
  bool ReadAt(u64 offset, std::span<u8> out) override;

 private:
  int m_fd;
  u64 m_size;
};

// Reads and descrambles the index. 1 not an archive, 2 out of memory, 3 damaged or cut short.
[[nodiscard]] LoadResult ReadArchiveIndex(ArchiveSource& source, std::string_view keyName,
                                          std::shared_ptr<const ArchiveIndex>& index);

// The decoded indexes of the most used archives, keyed by the archive's game path exactly as it
// was formed (its letter case keys scrambled archives, so two spellings are two archives). Safe to
// use from every loading thread: the lock covers only lookups and insertions, and the indexes are
// shared, so an index evicted while another thread reads a member with it stays alive until then.
class ArchiveIndexCache {
 public:
  static constexpr s32 kDefaultCapacity = 8;

  explicit ArchiveIndexCache(s32 capacity = kDefaultCapacity);

  // From ArchiveCacheSize at start-up. A capacity below 1 leaves the cache as it is; a smaller one
  // than before drops the entries at the end.
  void SetCapacity(s32 capacity);
  s32 Capacity() const;
  s32 Used() const;

  // A hit counts one use and moves the entry one place up when the entry before it has not been
  // used more often.
  std::shared_ptr<const ArchiveIndex> Lookup(std::string_view archivePath);
  // Refused (nullptr) when the capacity is 0, the path empty or the index null. A full cache drops
  // its last entry for the new one. When another thread inserted the same path first, its index is
  // kept and returned, so every thread ends up with the one cached index.
  std::shared_ptr<const ArchiveIndex> Insert(std::string_view archivePath,
                                             std::shared_ptr<const ArchiveIndex> index);
  void Clear();

  // The entries in order, for tests and tools.
  struct EntryState {
    std::string path;
    u32 useCount = 0;
  };
  std::vector<EntryState> Entries() const;

 private:
  struct Entry {
    std::string path;
    std::shared_ptr<const ArchiveIndex> index;
    u32 useCount = 0;
  };
  mutable std::mutex m_mutex;
  s32 m_capacity;
  std::vector<Entry> m_entries;  // most used first
};

// A member read into one owned block, decoded.
struct ArchiveMemberData {
  LoadResult result = LoadResult::NotFound;
  std::unique_ptr<u8[]> allocation;
  u32 size = 0;
  // Why a read failed, in English, for reports: what the member does ("lies outside the file")
  // when memberFailed, else what the archive does ("is not an archive").
  const char* failure = nullptr;
  bool memberFailed = false;
  bool memberMissing = false;  // the archive holds no member of that name
};

// Reads, decompresses and decodes the member at entry. 2 out of memory, 3 outside the source or a
// failed read, 4 compressed data that end too early or cannot give the unpacked size.
[[nodiscard]] ArchiveMemberData ReadArchiveEntry(ArchiveSource& source, const ArchiveIndex& index,
                                                 const ArchiveEntry& entry);

// The archive step of ResourceBuffer::Load: the index from the cache (or read and inserted), then
// the member named memberName (any letter case). archivePath is the archive's game path; its file
// name keys a scrambled archive and its full text keys the cache. cache may be null.
[[nodiscard]] ArchiveMemberData ReadArchiveMember(ArchiveSource& source,
                                                  std::string_view archivePath,
                                                  std::string_view memberName,
                                                  ArchiveIndexCache* cache);

// Result of OpenArchiveStream.
enum class StreamResult : u32 {
  Opened = 0,
  NotFound = 1,
  NotStreamable = 2,  // bad magic, flag bit 1 clear, nibble or head XOR, compressed, or a prefix
  Failed = 3,         // read, seek or memory failure, damage, or no such member
};

enum class StreamShare : u8 { Shared, Exclusive };

// A file or archive member opened for reading a piece at a time (streamed sounds). Reads stay
// inside the member. Owns its descriptor.
class ArchiveStream {
 public:
  ArchiveStream() = default;
  ~ArchiveStream() { Close(); }
  ArchiveStream(ArchiveStream&& other) noexcept;
  ArchiveStream& operator=(ArchiveStream&& other) noexcept;
  ArchiveStream(const ArchiveStream&) = delete;
  ArchiveStream& operator=(const ArchiveStream&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  // The member's bytes: Size() of them, starting at Offset() in the file (0 for a loose file).
  u64 Size() const { return m_size; }
  u64 Offset() const { return m_offset; }
  u64 Position() const { return m_position; }
  // The game path of the loose file or archive that was opened.
  const std::string& Path() const { return m_path; }

  // Reads up to out.size() bytes at the position and moves it on: the count read, 0 at the end,
  // nullopt on a read error.
  [[nodiscard]] std::optional<size_t> Read(std::span<u8> out);
  // Moves to position (0..Size()); false, position unchanged, beyond the end.
  [[nodiscard]] bool Seek(u64 position);
  void Close();

 private:
  friend StreamResult OpenArchiveStream(const FileAccess&, const char*, ArchiveStream&,
                                        StreamShare);
  int m_fd = -1;
  u64 m_offset = 0;
  u64 m_size = 0;
  u64 m_position = 0;
  std::string m_path;
};

// The member of an archive that a stream would cover: 2 or 3 as for OpenArchiveStream. The index
// is read afresh, never from the cache.
[[nodiscard]] StreamResult FindStreamableMember(ArchiveSource& source, std::string_view keyName,
                                                std::string_view memberName, ArchiveEntry& entry);

// Opens name for streaming, searching as ResourceBuffer::Load does. Linux has no share modes: a
// Shared open takes an advisory shared lock and an Exclusive one an exclusive lock, and a file
// whose lock is held the other way counts as one that does not open.
[[nodiscard]] StreamResult OpenArchiveStream(const FileAccess& files, const char* name,
                                             ArchiveStream& stream,
                                             StreamShare share = StreamShare::Shared);

}  // namespace orb
