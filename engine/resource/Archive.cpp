#include "resource/Archive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "common/Encoding.h"
#include "resource/ArchiveKeys.h"
#include "resource/HostPaths.h"
#include "resource/Lzss.h"

namespace orb {
namespace {

constexpr u8 kMagic[3] = {'O', 'P', 'K'};
// The longest name a tree walk can spell: a member of a game path, NUL included.
constexpr size_t kMaxTreeDepth = kMaxPathBytes + 1;
// A badly damaged tree can fail at every node; a few reports say enough.
constexpr size_t kMaxListedProblems = 16;

// Both directions of the nibble transform as byte-to-byte lookups, so converting a member costs
// one table access per byte.
struct NibbleTables {
  std::array<u8, 256> apply{};
  std::array<u8, 256> undo{};
};

// Applying swaps the two halves of a byte and XORs each with its own mask; leaving the masks
// aside, 0x12 becomes 0x21. Undoing has to take each mask off the half it ended up in before
// swapping back.
constexpr NibbleTables MakeNibbleTables() {
  NibbleTables t;
  for (u32 b = 0; b < 256; ++b) {
    const u32 up = ((b ^ NibbleMaskUp) & 0x0F) << 4;
    const u32 down = (b >> 4) ^ NibbleMaskDown;
    t.apply[b] = static_cast<u8>(up | down);
    // The stored byte's low half came from the high half (XOR NibbleMaskDown) and its high half
    // from the low half (XOR NibbleMaskUp).
    t.undo[b] = static_cast<u8>((((b & 0x0F) ^ NibbleMaskDown) << 4) | ((b >> 4) ^ NibbleMaskUp));
  }
  return t;
}
constexpr NibbleTables kNibble = MakeNibbleTables();
// Checks at compile time, on two sample bytes, that undo reverses apply.
static_assert(kNibble.undo[kNibble.apply[0x12]] == 0x12 &&
              kNibble.undo[kNibble.apply[0xFE]] == 0xFE);

// Gives null instead of throwing when memory runs out. The bytes are uninitialised and the caller
// owns the block.
u8* NewBlock(u64 size) {
  // A zero-byte member still gets a block, so a loaded buffer always has data.
  return new (std::nothrow) u8[size == 0 ? 1 : static_cast<size_t>(size)];
}

// Reads [offset, offset + out.size()) of the source. In sector units an archive may end inside the
// last sector of its index or of its last member (packers need not pad the file's end); the part
// past the end then reads as zeros. Anything else beyond the end is damage.
bool ReadPadded(ArchiveSource& source, u64 offset, std::span<u8> out, bool sectorUnits) {
  const u64 size = source.Size();
  const u64 end = offset + out.size();
  if (end <= size) return source.ReadAt(offset, out);
  // Testing offset against size here also keeps the subtraction for present from wrapping. With a
  // source of 1000 bytes, a read of 300 at offset 900 copies 100 and zeroes 200, provided those
  // 200 are less than a sector.
  if (!sectorUnits || offset > size || end - size >= kArchiveSectorSize) return false;
  const size_t present = static_cast<size_t>(size - offset);
  std::memset(out.data() + present, 0, out.size() - present);
  return source.ReadAt(offset, out.first(present));
}

// pread may deliver less than asked, so the loop continues from where it stopped and retries after
// a signal. Reaching the end of the file early counts as failure. The descriptor's own offset does
// not move.
bool ReadFully(int fd, u64 offset, std::span<u8> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// The index key takes in the name from front to back and turns left, the data key from back to
// front and turns right, so the same name gives two unrelated-looking keys. An empty name leaves
// both seeds as they are. The bytes are used as given, so a change of letter case changes the
// keys.
ArchiveKeys DeriveArchiveKeys(std::string_view keyName) {
  ArchiveKeys keys{IndexKeySeed, DataKeySeed};
  for (char c : keyName) {
    keys.index ^= static_cast<u8>(c);
    keys.index = std::rotl(keys.index, 8);
  }
  for (size_t i = keyName.size(); i-- > 0;) {
    keys.data ^= static_cast<u8>(keyName[i]);
    keys.data = std::rotr(keys.data, 8);
  }
  return keys;
}

// Drops the folders and the last extension: "a.b.OPK" gives "a.b", and a name without a dot is
// returned whole. The result is a view into archivePath and lives no longer than it.
std::string_view ArchiveKeyName(std::string_view archivePath) {
  const size_t separator = FindLastSeparator(archivePath);
  std::string_view name =
      separator == std::string_view::npos ? archivePath : archivePath.substr(separator + 1);
  size_t dot = std::string_view::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    // The second byte of a double-byte character is stepped over and not tested. A lead byte at
    // the very end has no partner and is treated as an ordinary character.
    if (IsSjisLeadByte(static_cast<u8>(name[i])) && i + 1 < name.size()) {
      ++i;
    } else if (name[i] == '.') {
      dot = i;
    }
  }
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// Works on whole little-endian words, so of 10 bytes the last two stay as they are. The key
// sequence depends on position and not on the data, which means the span must begin at the first
// index byte, and a second call with the same key restores the input.
void DescrambleIndex(std::span<u8> index, u32 indexKey) {
  u32 rotation = RotationSeed;
  u32 key = indexKey;
  for (size_t i = 0; i + 4 <= index.size(); i += 4) {
    rotation = std::rotl(rotation, 4);
    WriteLe32(&index[i], ReadLe32(&index[i]) ^ key);
    key = std::rotr(key, static_cast<int>(rotation & 31));
  }
}

// Same scheme as DescrambleIndex with both rotations reversed, and limited to the first
// kArchiveHeadXorBytes of the member. One to three bytes left over at the end are not changed.
void ApplyHeadXor(std::span<u8> member, u32 dataKey) {
  u32 rotation = RotationSeed;
  u32 key = dataKey;
  const size_t end = std::min(member.size(), kArchiveHeadXorBytes);
  for (size_t i = 0; i + 4 <= end; i += 4) {
    rotation = std::rotr(rotation, 4);
    WriteLe32(&member[i], ReadLe32(&member[i]) ^ key);
    key = std::rotl(key, static_cast<int>(rotation & 31));
  }
}

void ApplyNibbleTransform(std::span<u8> member) {
  for (u8& b : member) b = kNibble.apply[b];
}

void UndoNibbleTransform(std::span<u8> member) {
  for (u8& b : member) b = kNibble.undo[b];
}

// Lowers ASCII letters only. The second byte of a double-byte character can have the value of a
// capital letter, as in 0x83 0x41, and changing it would turn the character into another one.
std::string LowerArchiveName(std::string_view name) {
  std::string lower(name);
  for (size_t i = 0; i < lower.size(); ++i) {
    const u8 c = static_cast<u8>(lower[i]);
    if (IsSjisLeadByte(c) && i + 1 < lower.size()) {
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      lower[i] = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower;
}

LoadResult ParseArchiveHeader(std::span<const u8> bytes, std::string_view keyName,
                              ArchiveHeader& header) {
  if (bytes.size() < kArchiveHeaderSize) return LoadResult::ReadError;
  // NotFound means that this is no archive at all, while ReadError means a damaged one.
  // ReadArchiveMember and FindStreamableMember answer the two differently.
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return LoadResult::NotFound;
  header.flags = bytes[3];
  if ((header.flags & kArchiveValid) == 0) return LoadResult::NotFound;
  const bool scrambled = (header.flags & kArchiveScrambled) != 0;
  const bool sectors = (header.flags & kArchiveSectorUnits) != 0;
  u32 field = ReadLe32(&bytes[4]);
  header.keys = {};
  if (scrambled) {
    header.keys = DeriveArchiveKeys(keyName);
    field ^= header.keys.index;
  }
  // Widened before the shift, so a large sector count cannot lose its upper bits.
  u64 size = field;
  if (sectors) size <<= kArchiveSectorShift;
  // The field counts the header too, except in a scrambled archive without sector units.
  if (!scrambled || sectors) {
    // A total smaller than the header would wrap around in the subtraction below.
    if (size < kArchiveHeaderSize) return LoadResult::ReadError;
    size -= kArchiveHeaderSize;
  }
  header.indexSize = size;
  return LoadResult::Loaded;
}

// Takes ownership of the bytes, which must already be descrambled. The index argument is set only
// on success.
LoadResult ArchiveIndex::Create(std::unique_ptr<u8[]> bytes, u32 size, const ArchiveHeader& header,
                                std::shared_ptr<const ArchiveIndex>& index) {
  if (size < 4 || !bytes) return LoadResult::ReadError;
  std::shared_ptr<ArchiveIndex> made(new (std::nothrow) ArchiveIndex);
  if (!made) return LoadResult::OutOfMemory;
  made->m_bytes = std::move(bytes);
  made->m_size = size;
  const u8* b = made->m_bytes.get();
  made->m_info.flags = header.flags;
  made->m_info.dataKey = header.keys.data;
  made->m_info.entryCount = ReadLe32(b);
  if ((header.flags & kArchiveScrambled) != 0) {
    made->m_layout = ArchiveLayout::Tree;
    // Count, prefix length, prefix, value width and base come before the root node.
    if (size < 5) return LoadResult::ReadError;
    const size_t prefixSize = b[4];
    // With a prefix of 3 bytes the count is at 0, the length at 4, the prefix at 5, the width byte
    // at 8, the base at 9 and the root node at 13.
    const u64 root = 4 + 1 + prefixSize + 1 + 4;
    if (root > size) return LoadResult::ReadError;
    made->m_prefixStart = 5;
    made->m_prefixSize = prefixSize;
    // Zero selects two-byte branch values; any other width byte selects four.
    made->m_valueWidth = b[5 + prefixSize] == 0 ? 2 : 4;
    made->m_base = ReadLe32(b + 6 + prefixSize);
    made->m_root = root;
  }
  index = std::move(made);
  return LoadResult::Loaded;
}

bool ArchiveIndex::EntryAt(u64 position, ArchiveEntry& entry) const {
  // The position is compared first, so that the subtraction cannot wrap for one past the end.
  if (position > m_size || m_size - position < kArchiveEntrySize) return false;
  const u8* p = m_bytes.get() + position;
  entry.offset = ReadLe32(p);
  entry.storedSize = ReadLe32(p + 4);
  entry.unpackedSize = ReadLe32(p + 8);
  // Offset and stored size are counted in sectors here, but the unpacked size is in bytes in
  // either kind of archive.
  if (SectorUnits()) {
    entry.offset <<= kArchiveSectorShift;
    entry.storedSize <<= kArchiveSectorShift;
  }
  return true;
}

// Compares bytes exactly, so callers pass the name through LowerArchiveName first. A name that is
// absent and an index too damaged to follow give the same ReadError.
LoadResult ArchiveIndex::Find(std::string_view storedName, ArchiveEntry& entry) const {
  const u8* b = m_bytes.get();
  if (m_layout == ArchiveLayout::List) {
    std::optional<u64> at;
    // The first lookup scans the records; the counter then reads 1 or more, so the second one
    // builds the table. Threads that arrive during the build wait in call_once, and once
    // m_listReady is set the counter is no longer touched.
    if (m_listReady.load(std::memory_order_acquire) ||
        m_listLookups.fetch_add(1, std::memory_order_relaxed) >= 1) {
      std::call_once(m_listBuilt, [this] { BuildListTable(); });
      const auto it = m_listEntries.find(storedName);
      if (it != m_listEntries.end()) at = it->second;
    } else {
      at = ScanList(storedName);
    }
    if (!at) return LoadResult::ReadError;
    return EntryAt(*at, entry) ? LoadResult::Loaded : LoadResult::ReadError;
  }
  u64 node = m_root;
  // Runs one step past the name, because a zero branch marks where a name ends: "ab" follows the
  // branches a, b and 0. The name's length bounds the walk, however damaged the tree is.
  for (size_t i = 0; i <= storedName.size(); ++i) {
    const u8 c = i < storedName.size() ? static_cast<u8>(storedName[i]) : 0;
    if (i < storedName.size() && c == 0) return LoadResult::ReadError;  // a NUL ends every name
    if (node >= m_size) return LoadResult::ReadError;
    const u32 branches = b[node];
    u64 pos = node + 1;
    std::optional<u32> value;
    for (u32 j = 0; j < branches; ++j) {
      if (pos + 1 + m_valueWidth > m_size) return LoadResult::ReadError;
      const u8 branch = b[pos];
      // Step over the branch first: its value is then read backwards from pos, and the distance to
      // the next node counts from here as well.
      pos += 1 + m_valueWidth;
      if (branch == c) {
        value = m_valueWidth == 2 ? ReadLe16(b + pos - 2) : ReadLe32(b + pos - 4);
        break;
      }
    }
    if (!value) return LoadResult::ReadError;
    if (c == 0) {
      // In the zero branch the value is an entry number, and the entry table starts m_base bytes
      // after the root node.
      const u64 at = m_root + m_base + u64{kArchiveEntrySize} * *value;
      return EntryAt(at, entry) ? LoadResult::Loaded : LoadResult::ReadError;
    }
    // The next node lies the value's distance after the end of this branch.
    node = pos + *value;
  }
  return LoadResult::ReadError;
}

// Returns the position of the entry that follows the name, not of the record itself. If a name
// occurs twice, the first record wins.
std::optional<u64> ArchiveIndex::ScanList(std::string_view storedName) const {
  const u8* b = m_bytes.get();
  u64 pos = 4;
  for (u32 i = 0; i < m_info.entryCount; ++i) {
    // A record that does not fit ends the list: names after the damage are not found.
    if (pos >= m_size || pos + 1 + b[pos] + kArchiveEntrySize > m_size) return std::nullopt;
    // The length byte gives the size of the name field. The name inside it may be shorter and then
    // ends at the first NUL, hence strnlen below.
    const size_t fieldSize = b[pos];
    const char* field = reinterpret_cast<const char*>(b + pos + 1);
    pos += 1 + fieldSize;
    if (std::string_view(field, strnlen(field, fieldSize)) == storedName) return pos;
    pos += kArchiveEntrySize;
  }
  return std::nullopt;
}

// Runs once, from Find. The keys are views into m_bytes, so that buffer has to stay in place as
// long as the table does.
void ArchiveIndex::BuildListTable() const {
  const u8* b = m_bytes.get();
  // Limited by the size of the index, so a damaged count cannot reserve a huge table.
  m_listEntries.reserve(std::min<u32>(m_info.entryCount, m_size / 14));
  u64 pos = 4;
  for (u32 i = 0; i < m_info.entryCount; ++i) {
    if (pos >= m_size || pos + 1 + b[pos] + kArchiveEntrySize > m_size) break;
    const size_t fieldSize = b[pos];
    const char* field = reinterpret_cast<const char*>(b + pos + 1);
    pos += 1 + fieldSize;
    // emplace keeps the earlier of two equal names, which matches what ScanList would return.
    m_listEntries.emplace(std::string_view(field, strnlen(field, fieldSize)), pos);
    pos += kArchiveEntrySize;
  }
  // Stored last with release order, so a thread that sees true in Find also sees the finished
  // table.
  m_listReady.store(true, std::memory_order_release);
}

// Damage does not discard what was read before it: the members found so far are returned along
// with a description of the problem.
ArchiveIndex::Contents ArchiveIndex::List() const {
  Contents contents;
  if (m_layout == ArchiveLayout::Tree) {
    ListTree(contents);
    return contents;
  }
  const u8* b = m_bytes.get();
  u64 pos = 4;
  for (u32 i = 0; i < m_info.entryCount; ++i) {
    if (pos >= m_size || pos + 1 + b[pos] + kArchiveEntrySize > m_size) {
      contents.problems.push_back("the index counts " + std::to_string(m_info.entryCount) +
                                  " members but ends after " + std::to_string(i));
      break;
    }
    const size_t fieldSize = b[pos];
    const char* field = reinterpret_cast<const char*>(b + pos + 1);
    Member member;
    member.name.assign(field, strnlen(field, fieldSize));
    member.number = i;
    pos += 1 + fieldSize;
    (void)EntryAt(pos, member.entry);
    pos += kArchiveEntrySize;
    contents.members.push_back(std::move(member));
  }
  return contents;
}

// Walks the tree depth first and spells each name along the way. The explicit stack keeps a deep
// tree from using up the call stack.
void ArchiveIndex::ListTree(Contents& contents) const {
  const u8* b = m_bytes.get();
  // A node still to be visited, with the name bytes that lead to it.
  struct Pending {
    u64 node;
    std::string name;
  };
  std::vector<Pending> stack;
  stack.push_back({m_root, {}});
  // In a sound tree every node is reached by one branch, so a walk that visits more branches than
  // the index has bytes is going round shared nodes of a damaged one.
  u64 budget = m_size;
  while (!stack.empty()) {
    // Checked here and again for each branch, as a single node can add many problems. The closing
    // line comes on top of the limit, so at most 17 are returned.
    if (contents.problems.size() >= kMaxListedProblems) {
      contents.problems.push_back("more damage, not listed");
      return;
    }
    Pending pending = std::move(stack.back());
    stack.pop_back();
    if (pending.node >= m_size) {
      contents.problems.push_back("a branch after \"" + Cp932ToUtf8Lossy(pending.name) +
                                  "\" points outside the index");
      continue;
    }
    const u32 branches = b[pending.node];
    u64 pos = pending.node + 1;
    std::vector<Pending> children;
    for (u32 j = 0; j < branches; ++j) {
      if (contents.problems.size() >= kMaxListedProblems) {
        contents.problems.push_back("more damage, not listed");
        return;
      }
      if (budget == 0) {
        contents.problems.push_back("the name tree visits more branches than the index holds");
        return;
      }
      --budget;
      if (pos + 1 + m_valueWidth > m_size) {
        contents.problems.push_back("a node after \"" + Cp932ToUtf8Lossy(pending.name) +
                                    "\" runs past the end of the index");
        // Leaves this node only; the children collected from it so far are still visited.
        break;
      }
      const u8 c = b[pos];
      pos += 1 + m_valueWidth;
      const u32 value = m_valueWidth == 2 ? ReadLe16(b + pos - 2) : ReadLe32(b + pos - 4);
      if (c == 0) {
        Member member;
        member.name = pending.name;
        member.number = value;
        // The same address calculation as in Find, so a member listed here is read from the entry
        // that a lookup would use.
        if (!EntryAt(m_root + m_base + u64{kArchiveEntrySize} * value, member.entry)) {
          contents.problems.push_back("the entry of \"" + Cp932ToUtf8Lossy(member.name) +
                                      "\" lies outside the index");
          continue;
        }
        contents.members.push_back(std::move(member));
      } else if (pending.name.size() + 1 >= kMaxTreeDepth) {
        // The branch is not followed further, which also bounds the length of the names held on
        // the stack.
        contents.problems.push_back("a name in the tree is longer than any path");
      } else {
        children.push_back({pos + value, pending.name + static_cast<char>(c)});
      }
    }
    // Reversed, so that names come off the stack in branch order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
  // Reached only when the whole tree was walked. The early returns skip it, since an incomplete
  // walk would make the count differ anyway.
  if (contents.members.size() != m_info.entryCount) {
    contents.problems.push_back("the index counts " + std::to_string(m_info.entryCount) +
                                " members but its tree names " +
                                std::to_string(contents.members.size()));
  }
}

bool MemoryArchiveSource::ReadAt(u64 offset, std::span<u8> out) {
  if (offset > m_bytes.size() || m_bytes.size() - offset < out.size()) return false;
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!out.empty()) std::memcpy(out.data(), m_bytes.data() + offset, out.size());
  return true;
}

bool FileArchiveSource::ReadAt(u64 offset, std::span<u8> out) {
  // m_size is the size the source was made with. If the file has become shorter since, the read
  // itself fails in ReadFully.
  if (offset > m_size || m_size - offset < out.size()) return false;
  return ReadFully(m_fd, offset, out);
}

LoadResult ReadArchiveIndex(ArchiveSource& source, std::string_view keyName,
                            std::shared_ptr<const ArchiveIndex>& index) {
  u8 head[kArchiveHeaderSize];
  // A source shorter than a header gives ReadError, not NotFound.
  if (!source.ReadAt(0, head)) return LoadResult::ReadError;
  ArchiveHeader header;
  if (LoadResult r = ParseArchiveHeader(head, keyName, header); r != LoadResult::Loaded) return r;
  // The index must lie in the file: a lying size never gets a block larger than the file.
  if (header.indexSize < 4 || header.indexSize > 0xFFFFFFFFu ||
      header.indexSize > source.Size() + kArchiveSectorSize) {
    return LoadResult::ReadError;
  }
  std::unique_ptr<u8[]> bytes(NewBlock(header.indexSize));
  if (!bytes) return LoadResult::OutOfMemory;
  const std::span<u8> all(bytes.get(), static_cast<size_t>(header.indexSize));
  // In sector units the file may end inside the last index sector, which is why the size check
  // above allows some excess over the file.
  if (!ReadPadded(source, kArchiveHeaderSize, all, (header.flags & kArchiveSectorUnits) != 0)) {
    return LoadResult::ReadError;
  }
  // Must come before Create, which takes the count, the prefix and the tree base from plain bytes.
  if ((header.flags & kArchiveScrambled) != 0) DescrambleIndex(all, header.keys.index);
  return ArchiveIndex::Create(std::move(bytes), static_cast<u32>(header.indexSize), header, index);
}

// A negative capacity becomes 0, and with 0 Insert keeps nothing.
ArchiveIndexCache::ArchiveIndexCache(s32 capacity) : m_capacity(std::max(capacity, 0)) {}

void ArchiveIndexCache::SetCapacity(s32 capacity) {
  // Values below 1 are ignored, so a cache cannot be switched off once it is running.
  if (capacity < 1) return;
  std::lock_guard lock(m_mutex);
  m_capacity = capacity;
  // Shrinking drops entries from the back, where the less used ones gather.
  if (m_entries.size() > static_cast<size_t>(capacity)) m_entries.resize(capacity);
}

s32 ArchiveIndexCache::Capacity() const {
  std::lock_guard lock(m_mutex);
  return m_capacity;
}

s32 ArchiveIndexCache::Used() const {
  std::lock_guard lock(m_mutex);
  return static_cast<s32>(m_entries.size());
}

// Each hit moves an entry forward by at most one place. With use counts 2 and 1, a hit on the
// second makes it 2 as well, and the tie is enough for it to move ahead. Paths are compared byte
// for byte, so another spelling of the same path misses.
std::shared_ptr<const ArchiveIndex> ArchiveIndexCache::Lookup(std::string_view archivePath) {
  std::lock_guard lock(m_mutex);
  for (size_t i = 0; i < m_entries.size(); ++i) {
    if (m_entries[i].path != archivePath) continue;
    const u32 uses = ++m_entries[i].useCount;
    // Copied before the swap, after which position i holds the other entry.
    std::shared_ptr<const ArchiveIndex> index = m_entries[i].index;
    if (i > 0 && m_entries[i - 1].useCount <= uses) std::swap(m_entries[i - 1], m_entries[i]);
    return index;
  }
  return nullptr;
}

std::shared_ptr<const ArchiveIndex> ArchiveIndexCache::Insert(
    std::string_view archivePath, std::shared_ptr<const ArchiveIndex> index) {
  if (archivePath.empty() || !index) return nullptr;
  std::lock_guard lock(m_mutex);
  if (m_capacity == 0) return nullptr;
  for (const Entry& entry : m_entries) {
    // The index that is already cached wins, so threads that loaded the same archive at once end
    // up sharing one.
    if (entry.path == archivePath) return entry.index;
  }
  Entry entry{std::string(archivePath), std::move(index), 0};
  // Copied before the entry is moved into the list, since the move empties entry.index.
  std::shared_ptr<const ArchiveIndex> kept = entry.index;
  if (m_entries.size() >= static_cast<size_t>(m_capacity)) {
    // A full cache gives up its last entry, and the newcomer starts there with a use count of 0.
    // Readers that still hold the replaced index keep it alive.
    m_entries.back() = std::move(entry);
  } else {
    m_entries.push_back(std::move(entry));
  }
  return kept;
}

void ArchiveIndexCache::Clear() {
  std::lock_guard lock(m_mutex);
  m_entries.clear();
}

std::vector<ArchiveIndexCache::EntryState> ArchiveIndexCache::Entries() const {
  std::lock_guard lock(m_mutex);
  std::vector<EntryState> states;
  for (const Entry& entry : m_entries) states.push_back({entry.path, entry.useCount});
  return states;
}

ArchiveMemberData ReadArchiveEntry(ArchiveSource& source, const ArchiveIndex& index,
                                   const ArchiveEntry& entry) {
  ArchiveMemberData data;
  // Set in advance so that each early return below blames the member; cleared at the end on
  // success.
  data.memberFailed = true;
  const bool sectors = index.SectorUnits();
  // Checked before anything is allocated, so a lying size never asks for more than the file.
  if (entry.offset > source.Size() ||
      entry.storedSize > source.Size() - entry.offset + (sectors ? kArchiveSectorSize - 1 : 0)) {
    data.result = LoadResult::ReadError;
    data.failure = "lies outside the file";
    return data;
  }
  // Sizes are handed on as 32-bit values, so a larger member is refused even if the source really
  // holds it.
  if (entry.storedSize > 0xFFFFFFFFu) {
    data.result = LoadResult::OutOfMemory;
    data.failure = "is larger than 4 GiB";
    return data;
  }
  // An unpacked size of 0 marks a member stored without compression. For the others, the most that
  // the stored bytes could expand to limits the allocation.
  if (entry.unpackedSize != 0 &&
      entry.unpackedSize > LzssCodec::MaxUnpackedSize(entry.storedSize)) {
    data.result = LoadResult::DecodeFailed;
    data.failure = "claims an unpacked size its compressed data cannot give";
    return data;
  }
  std::unique_ptr<u8[]> stored(NewBlock(entry.storedSize));
  if (!stored) {
    data.result = LoadResult::OutOfMemory;
    data.failure = "does not fit in memory";
    return data;
  }
  const std::span<u8> storedBytes(stored.get(), static_cast<size_t>(entry.storedSize));
  if (!ReadPadded(source, entry.offset, storedBytes, sectors)) {
    data.result = LoadResult::ReadError;
    data.failure = "cannot be read";
    return data;
  }
  // Without compression this stays the result's size. In sector units it is a whole number of
  // sectors, so the padding counts as part of the member.
  u32 size = static_cast<u32>(entry.storedSize);
  if (entry.unpackedSize != 0) {
    std::unique_ptr<u8[]> unpacked(NewBlock(entry.unpackedSize));
    if (!unpacked) {
      data.result = LoadResult::OutOfMemory;
      data.failure = "does not fit in memory unpacked";
      return data;
    }
    if (!LzssCodec::DecodeInto(storedBytes, std::span<u8>(unpacked.get(), entry.unpackedSize))) {
      data.result = LoadResult::DecodeFailed;
      data.failure = "has damaged compressed data";
      return data;
    }
    // Releases the compressed buffer; the steps below work on the unpacked bytes.
    stored = std::move(unpacked);
    size = entry.unpackedSize;
  }
  const std::span<u8> member(stored.get(), size);
  const u8 flags = index.Info().flags;
  // The order matters: the nibble transform runs on every byte first and the XOR on its result,
  // and swapping the two would give different bytes.
  if ((flags & kArchiveNibble) != 0) ApplyNibbleTransform(member);
  if ((flags & kArchiveHeadXor) != 0) ApplyHeadXor(member, index.Info().dataKey);
  // A member shorter than the prefix takes as much of it as fits.
  const std::span<const u8> prefix = index.Prefix();
  std::memcpy(member.data(), prefix.data(), std::min<size_t>(prefix.size(), member.size()));
  data.result = LoadResult::Loaded;
  data.memberFailed = false;
  data.allocation = std::move(stored);
  data.size = size;
  return data;
}

ArchiveMemberData ReadArchiveMember(ArchiveSource& source, std::string_view archivePath,
                                    std::string_view memberName, ArchiveIndexCache* cache) {
  std::shared_ptr<const ArchiveIndex> index;
  if (cache != nullptr) index = cache->Lookup(archivePath);
  if (!index) {
    ArchiveMemberData failed;
    failed.result = ReadArchiveIndex(source, ArchiveKeyName(archivePath), index);
    switch (failed.result) {
      case LoadResult::Loaded: break;
      case LoadResult::NotFound: failed.failure = "is not an archive"; return failed;
      case LoadResult::OutOfMemory: failed.failure = "has an index too large for memory"; return failed;
      default: failed.failure = "is damaged: its index ends early or points outside itself"; return failed;
    }
    if (cache != nullptr) {
      // Another thread may have cached the same archive meanwhile; both indexes are the same.
      if (std::shared_ptr<const ArchiveIndex> kept = cache->Insert(archivePath, index)) {
        index = std::move(kept);
      }
    }
  }
  ArchiveEntry entry;
  if (index->Find(LowerArchiveName(memberName), entry) != LoadResult::Loaded) {
    ArchiveMemberData missing;
    missing.result = LoadResult::ReadError;
    missing.failure = "is not in the archive";
    missing.memberFailed = true;
    missing.memberMissing = true;
    return missing;
  }
  return ReadArchiveEntry(source, *index, entry);
}

// NotStreamable means that the archive or member needs another way of loading, or that this is no
// archive; Failed means damage or a missing name. The entry is meaningful only with Opened.
StreamResult FindStreamableMember(ArchiveSource& source, std::string_view keyName,
                                  std::string_view memberName, ArchiveEntry& entry) {
  u8 head[kArchiveHeaderSize];
  if (!source.ReadAt(0, head)) return StreamResult::Failed;
  ArchiveHeader header;
  const LoadResult parsed = ParseArchiveHeader(head, keyName, header);
  if (parsed == LoadResult::NotFound) return StreamResult::NotStreamable;
  if (parsed != LoadResult::Loaded) return StreamResult::Failed;
  // A stream hands out the stored bytes as they are, so nothing may need decoding.
  if ((header.flags & (kArchiveNibble | kArchiveHeadXor)) != 0) return StreamResult::NotStreamable;
  std::shared_ptr<const ArchiveIndex> index;
  if (ReadArchiveIndex(source, keyName, index) != LoadResult::Loaded) return StreamResult::Failed;
  // A prefix replaces the first bytes of each member, so the stored bytes would not be the final
  // ones.
  if (!index->Prefix().empty()) return StreamResult::NotStreamable;
  if (index->Find(LowerArchiveName(memberName), entry) != LoadResult::Loaded) {
    return StreamResult::Failed;
  }
  if (entry.unpackedSize != 0) return StreamResult::NotStreamable;
  if (entry.offset > source.Size()) return StreamResult::Failed;
  // The padding of a last sector that the file does not hold is left out of the stream.
  const u64 available = source.Size() - entry.offset;
  if (entry.storedSize > available) {
    if (!index->SectorUnits() || entry.storedSize - available >= kArchiveSectorSize) {
      return StreamResult::Failed;
    }
    // If 4096 bytes are recorded but only 4000 remain in the file, the stream is 4000 bytes long,
    // given that the missing 96 are less than a sector.
    entry.storedSize = available;
  }
  return StreamResult::Opened;
}

ArchiveStream::ArchiveStream(ArchiveStream&& other) noexcept {
  *this = std::move(other);
}

// Closes the descriptor held so far, then takes over the other stream's and leaves that one
// closed, so a descriptor has one owner.
ArchiveStream& ArchiveStream::operator=(ArchiveStream&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = std::exchange(other.m_fd, -1);
    m_offset = std::exchange(other.m_offset, 0);
    m_size = std::exchange(other.m_size, 0);
    m_position = std::exchange(other.m_position, 0);
    m_path = std::move(other.m_path);
    other.m_path.clear();
  }
  return *this;
}

// Returns 0 at the end of the member and nullopt for a closed stream or a failed read. With 10
// bytes left, a 20-byte buffer gets 10. The position advances only after a successful read.
std::optional<size_t> ArchiveStream::Read(std::span<u8> out) {
  if (m_fd < 0) return std::nullopt;
  const u64 left = m_size - m_position;
  const size_t count = static_cast<size_t>(std::min<u64>(left, out.size()));
  if (!ReadFully(m_fd, m_offset + m_position, out.first(count))) return std::nullopt;
  m_position += count;
  return count;
}

// Seeking to exactly the end is allowed, and the next Read then returns 0. This moves m_position,
// not the descriptor's own offset.
bool ArchiveStream::Seek(u64 position) {
  if (m_fd < 0 || position > m_size) return false;
  m_position = position;
  return true;
}

// Can be called repeatedly, as the descriptor is set to -1 after the first time.
void ArchiveStream::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  m_offset = m_size = m_position = 0;
  m_path.clear();
}

namespace {

// Opens a regular file for a stream, with the lock that stands in for the share mode; -1 when it
// does not open.
int OpenForStream(const std::string& hostPath, StreamShare share, u64& size) {
  // O_NONBLOCK keeps the open from hanging on a pipe, which the regular-file test below then
  // rejects.
  const int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  // LOCK_NB makes a conflicting lock fail at once, so a file that is locked elsewhere is treated
  // like one that cannot be opened.
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      flock(fd, (share == StreamShare::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  size = static_cast<u64>(info.st_size);
  return fd;
}

}  // namespace

// Tries the base folder and then the alternative one. In each, a loose file comes before the
// archive named after its folder: for a.ogg in the folder voice, that is voice.OPK beside the
// folder, with a.ogg as the member.
StreamResult OpenArchiveStream(const FileAccess& files, const char* name, ArchiveStream& stream,
                               StreamShare share) {
  // Done first, so a failed call also leaves the stream closed.
  stream.Close();
  if (name == nullptr) return StreamResult::NotFound;
  FolderChoice folder = FolderChoice::Base;
  while (true) {
    std::string full;
    if (files.MakeFullPath(full, name, folder) == FullPathResult::Refused) {
      return StreamResult::NotFound;
    }
    u64 size = 0;
    // A loose file that exists but does not open is no final answer; the search goes on to the
    // archive.
    if (std::optional<std::string> host = files.FindHostPath(full)) {
      const int fd = OpenForStream(*host, share, size);
      if (fd >= 0) {
        stream.m_fd = fd;
        stream.m_size = size;
        stream.m_path = std::move(full);
        // Callers that read the descriptor themselves find it at the member's first byte.
        (void)lseek(fd, 0, SEEK_SET);
        return StreamResult::Opened;
      }
    }
    const size_t separator = FindLastSeparator(full);
    // The path needs a non-empty part before the separator, as the archive takes its name from it.
    if (separator != std::string::npos && separator > 0) {
      const std::string archive = full.substr(0, separator) + ".OPK";
      const std::string_view member = std::string_view(full).substr(separator + 1);
      if (std::optional<std::string> host = files.FindHostPath(archive)) {
        const int fd = OpenForStream(*host, share, size);
        if (fd >= 0) {
          FileArchiveSource source(fd, size);
          ArchiveEntry entry;
          // Once an archive opens, its answer is final: if the member is missing there, the
          // alternative folder is not tried.
          const StreamResult result =
              FindStreamableMember(source, ArchiveKeyName(archive), member, entry);
          if (result != StreamResult::Opened ||
              lseek(fd, static_cast<off_t>(entry.offset), SEEK_SET) < 0) {
            // The descriptor passes to the stream only on success, so it has to be closed here.
            close(fd);
            return result == StreamResult::Opened ? StreamResult::Failed : result;
          }
          stream.m_fd = fd;
          stream.m_offset = entry.offset;
          stream.m_size = entry.storedSize;
          // For a member the stream's path is that of the archive, not the path that was asked
          // for.
          stream.m_path = archive;
          return StreamResult::Opened;
        }
      }
    }
    // Ends the loop after the second round at the latest.
    if (folder == FolderChoice::Alt || files.AltFolder().empty()) return StreamResult::NotFound;
    folder = FolderChoice::Alt;
  }
}

}  // namespace orb
