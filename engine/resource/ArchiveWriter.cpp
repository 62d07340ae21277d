#include "resource/ArchiveWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "common/Encoding.h"
#include "resource/Lzss.h"

namespace orb {
namespace {

constexpr u8 kScrambledFlag = 0x10;  // one of the four scrambling bits is enough

// The mask works because the sector size is a power of two: 0 stays 0, 1 and 2048 give 2048, 2049
// gives 4096. It is widened to 64 bits before the inversion, otherwise it would clear the upper
// half of a large size.
u64 RoundUpToSector(u64 size) {
  return (size + kArchiveSectorSize - 1) & ~u64{kArchiveSectorSize - 1};
}

// LZSS that is all literals: a flag byte of eight 1 bits before every eight bytes. Any decoder
// reads it, and it gives a member its exact size when real compression does not pay.
std::vector<u8> LiteralLzss(std::span<const u8> in) {
  std::vector<u8> out;
  // One flag byte for each group of eight begun: 9 bytes of input take 9 + 2 = 11.
  out.reserve(in.size() + (in.size() + 7) / 8);
  for (size_t i = 0; i < in.size(); i += 8) {
    out.push_back(0xFF);
    // The last group may be short while its flag byte still announces eight literals, so the end
    // of the member has to come from its unpacked size.
    const size_t end = std::min(in.size(), i + 8);
    out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(i),
               in.begin() + static_cast<ptrdiff_t>(end));
  }
  return out;
}

std::string Shown(std::string_view sjis) {
  std::string shown(1, '"');
  shown += Cp932ToUtf8Lossy(sjis);
  shown += '"';
  return shown;
}

// Why a stored name cannot be used, or empty.
std::string NameProblem(std::string_view name) {
  if (name.empty()) return "a member has an empty name";
  if (name.size() > kMaxArchiveNameBytes) {
    return Shown(name) + " is longer than " + std::to_string(kMaxArchiveNameBytes) + " bytes";
  }
  for (size_t i = 0; i < name.size(); ++i) {
    const u8 c = static_cast<u8>(name[i]);
    // The second byte of a double-byte character can equal a backslash (0x95 0x5C), so the pair is
    // skipped as one and not taken for a separator.
    if (IsSjisLeadByte(c) && i + 1 < name.size()) {
      ++i;
    } else if (c == 0) {
      // NUL is the end mark in both layouts: the list stores one after the name, the tree uses it
      // for the branch that holds the entry number.
      return "a member name holds a NUL byte";
    } else if (c == '\\' || c == '/') {
      // A request's member name is what follows its last separator, so this one is unreachable.
      return Shown(name) + " holds a path separator";
    }
  }
  return {};
}

struct TreeNode {
  std::vector<std::pair<u8, u32>> branches;  // character, then the child node or (NUL) the entry
  // Offset from the root, set by the layout pass and worked out again for each value width.
  u64 position = 0;
};

struct TreeImage {
  std::vector<u8> bytes;  // the nodes, from the root
  u32 width = 2;
};

// Builds a character tree of the names, then lays it out with 2-byte values and, if one does not
// fit, again with 4-byte values. A name's place in names becomes its entry number, so the entry
// table must follow the same order. Names must differ, or a node would get two NUL branches. On
// false, error is set and image is untouched.
bool BuildTree(const std::vector<std::string>& names, TreeImage& image, std::string& error) {
  // The root exists even without names; an empty archive then has a tree of one byte, a branch
  // count of 0.
  std::vector<TreeNode> nodes(1);
  for (u32 e = 0; e < names.size(); ++e) {
    u32 current = 0;
    for (char ch : names[e]) {
      const u8 c = static_cast<u8>(ch);
      auto& branches = nodes[current].branches;
      auto it = std::find_if(branches.begin(), branches.end(),
                             [c](const auto& b) { return b.first == c; });
      if (it != branches.end()) {
        current = it->second;
        continue;
      }
      const u32 child = static_cast<u32>(nodes.size());
      nodes[current].branches.emplace_back(c, child);
      // This may move the nodes in memory, so branches and it must not be used after it; nodes are
      // reached by number instead.
      nodes.emplace_back();
      current = child;
    }
    // A name may end where a longer one goes on: with "a" and "ab", the node after 'a' holds both
    // a NUL branch and a 'b' branch.
    nodes[current].branches.emplace_back(0, e);
  }
  for (TreeNode& node : nodes) {
    if (node.branches.size() > 255) {
      error = "the names branch more than 255 ways at one point, more than a tree node holds";
      return false;
    }
    std::sort(node.branches.begin(), node.branches.end());
  }
  for (u32 width : {2u, 4u}) {
    // Depth first, so that every node lies after the branch that leads to it.
    u64 position = 0;
    std::vector<u32> stack{0};
    while (!stack.empty()) {
      TreeNode& node = nodes[stack.back()];
      stack.pop_back();
      node.position = position;
      position += 1 + node.branches.size() * (1 + width);
      // Pushed in reverse so that the lowest character is popped first and its subtree directly
      // follows this node.
      for (auto it = node.branches.rbegin(); it != node.branches.rend(); ++it) {
        if (it->first != 0) stack.push_back(it->second);
      }
    }
    const u64 limit = width == 2 ? 0xFFFF : 0xFFFFFFFF;
    // The tree's size is stored in 32 bits, and wider values would make it larger still, so there
    // is no point in trying the next width.
    if (position > 0xFFFFFFFF) break;
    std::vector<u8> bytes(static_cast<size_t>(position));
    bool fits = true;
    for (const TreeNode& node : nodes) {
      u64 at = node.position;
      bytes[at++] = static_cast<u8>(node.branches.size());
      for (const auto& [c, target] : node.branches) {
        const u64 end = at + 1 + width;
        // A distance counts from the end of its branch. For "a" and "b" at width 2 the root takes
        // 7 bytes and the children start at 7 and 11, so 'a' stores 7 - 4 = 3 and 'b' stores 11 -
        // 7 = 4. Distances are unsigned, which is why a child must lie after its branch. Entry
        // numbers share the limit: more than 65536 names need width 4.
        const u64 value = c == 0 ? target : nodes[target].position - end;
        if (value > limit) fits = false;
        bytes[at] = c;
        if (width == 2) {
          WriteLe16(&bytes[at + 1], static_cast<u16>(value));
        } else {
          WriteLe32(&bytes[at + 1], static_cast<u32>(value));
        }
        at = end;
      }
    }
    if (fits) {
      image.bytes = std::move(bytes);
      image.width = width;
      return true;
    }
  }
  error = "the name tree is too large for an index";
  return false;
}

}  // namespace

bool MemoryArchiveSink::WriteAt(u64 offset, std::span<const u8> bytes) {
  // Members arrive before the index and header, so the first write can start beyond the end; the
  // gap is filled with zeros until those are written over it.
  if (offset + bytes.size() > m_bytes.size()) m_bytes.resize(offset + bytes.size());
  std::copy(bytes.begin(), bytes.end(), m_bytes.begin() + static_cast<ptrdiff_t>(offset));
  return true;
}

bool FileArchiveSink::WriteAt(u64 offset, std::span<const u8> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // pwrite may take fewer bytes than asked, so the loop goes on from what was written. An
    // interrupted call is repeated; a result of 0 counts as failure, which keeps the loop from
    // spinning.
    const ssize_t n =
        pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// ok stays false until the last write has succeeded. After a failure the sink may already hold
// some members. Members are read once each, in the order of their stored names and not the
// caller's, and result.members has that same order.
ArchiveWriteResult WriteArchive(const ArchiveWriteOptions& options,
                                std::span<const ArchiveMemberInput> members, ArchiveSink& sink,
                                ArchiveWriteProgress* progress) {
  ArchiveWriteResult result;
  const bool tree = options.layout == ArchiveLayout::Tree;
  if (!tree && !options.prefix.empty()) {
    result.error = "a prefix needs the tree layout";
    return result;
  }
  if (options.prefix.size() > 255) {
    result.error = "the prefix is longer than 255 bytes";
    return result;
  }
  if (tree && options.keyName.empty()) {
    result.error = "a scrambled archive needs the name its keys are made from";
    return result;
  }

  // Stored names, checked, in byte order.
  std::vector<std::string> names;
  names.reserve(members.size());
  for (const ArchiveMemberInput& m : members) {
    names.push_back(LowerArchiveName(m.name));
    if (std::string problem = NameProblem(names.back()); !problem.empty()) {
      result.error = problem;
      return result;
    }
  }
  std::vector<size_t> order(members.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Sorts positions instead of the members, so that order[i] still leads from sorted name i to the
  // caller's member.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
  std::vector<std::string> sorted;
  for (size_t i : order) sorted.push_back(names[i]);
  // Equal names are neighbours after the sort, so comparing each with the one before finds every
  // duplicate.
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i] == sorted[i - 1]) {
      result.error = "two members are both stored as " + Shown(sorted[i]) +
                     " (names differ only in letter case)";
      return result;
    }
  }
  if (sorted.size() > 0xFFFFFFFFu) {
    result.error = "too many members";
    return result;
  }

  // The index, with the entries still empty.
  std::vector<u8> index(4);
  WriteLe32(index.data(), static_cast<u32>(sorted.size()));
  // Where each member's entry lies in index. Offsets, not pointers, because index still grows
  // while they are collected.
  std::vector<size_t> entryAt;
  if (tree) {
    TreeImage image;
    if (!BuildTree(sorted, image, result.error)) return result;
    index.push_back(static_cast<u8>(options.prefix.size()));
    index.insert(index.end(), options.prefix.begin(), options.prefix.end());
    index.push_back(image.width == 2 ? 0 : 1);
    u8 base[4];
    // The tree's size is also the distance from its root to the entry table. With no prefix and
    // the 15-byte tree of "a" and "b", the root is at 4 + 1 + 1 + 4 = 10, the table at 25 and the
    // second entry at 37.
    WriteLe32(base, static_cast<u32>(image.bytes.size()));
    index.insert(index.end(), base, base + 4);
    index.insert(index.end(), image.bytes.begin(), image.bytes.end());
    for (size_t e = 0; e < sorted.size(); ++e)
      entryAt.push_back(index.size() + e * kArchiveEntrySize);
    index.resize(index.size() + sorted.size() * kArchiveEntrySize);
  } else {
    for (const std::string& name : sorted) {
      // The length counts the NUL, so "abc" is stored as 4, the three letters, 0, and then its
      // 12-byte entry.
      index.push_back(static_cast<u8>(name.size() + 1));
      index.insert(index.end(), name.begin(), name.end());
      index.push_back(0);
      entryAt.push_back(index.size());
      index.resize(index.size() + kArchiveEntrySize);
    }
  }
  // Header and index together fill whole sectors, so the first member starts on a sector boundary:
  // a 49-byte index grows to 2040.
  if (options.sectorUnits)
    index.resize(RoundUpToSector(kArchiveHeaderSize + index.size()) - kArchiveHeaderSize);

  const ArchiveKeys keys = tree ? DeriveArchiveKeys(options.keyName) : ArchiveKeys{};
  u8 flags = kArchiveValid;
  if (options.sectorUnits) flags |= kArchiveSectorUnits;
  if (options.nibble) flags |= kArchiveNibble;
  if (options.headXor) flags |= kArchiveHeadXor;
  if (tree) flags |= kScrambledFlag;
  // The size field has three meanings. For a 49-byte index it is 57 in a list archive (header
  // included), 49 in a tree archive (index alone), and with sector units, after padding to 2040,
  // it is 1, the sectors of header and index together.
  u64 field = options.sectorUnits ? (kArchiveHeaderSize + index.size()) >> kArchiveSectorShift
              : tree              ? index.size()
                                  : kArchiveHeaderSize + index.size();
  if (field > 0xFFFFFFFFu) {
    result.error = "the index is too large";
    return result;
  }
  field ^= tree ? keys.index : 0;

  u64 bytesTotal = 0;
  // Progress counts the declared sizes both here and after each member, so it ends exactly at the
  // total even if a read returns another number of bytes.
  for (const ArchiveMemberInput& m : members) bytesTotal += m.size;
  u64 bytesDone = 0;
  u64 position = kArchiveHeaderSize + index.size();
  LzssCodec codec;
  std::vector<u8> bytes;
  for (size_t i = 0; i < order.size(); ++i) {
    const ArchiveMemberInput& input = members[order[i]];
    bytes.clear();
    if (!input.read || !input.read(bytes)) {
      result.error = "cannot read " + Shown(input.name);
      return result;
    }
    if (bytes.size() > 0xFFFFFFFFu) {
      result.error = Shown(input.name) + " is larger than 4 GiB";
      return result;
    }
    // A member shorter than the prefix has to match just the part it covers; an empty one always
    // passes.
    const size_t covered = std::min(bytes.size(), options.prefix.size());
    if (!std::equal(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(covered),
                    options.prefix.begin())) {
      result.error = Shown(input.name) + " does not begin with the prefix";
      return result;
    }
    // The prefix comes from the index when the member is loaded, so its bytes need not be stored.
    std::fill_n(bytes.begin(), covered, u8{0});

    // The stored form: undo in reverse order what loading does (nibble transform, head XOR).
    auto encodeForStorage = [&](std::vector<u8>& data) {
      if (options.headXor) ApplyHeadXor(data, keys.data);
      if (options.nibble) UndoNibbleTransform(data);
    };
    std::vector<u8> stored;
    u32 unpacked = 0;
    // An empty member is never compressed, because an unpacked size of 0 marks a member as stored
    // as is.
    if (options.compression != MemberCompression::Store && !bytes.empty()) {
      // The transforms go on before compression, in a copy: if the codec returns nothing, the
      // untouched bytes are still needed for storing the member as is.
      std::vector<u8> plain = bytes;
      encodeForStorage(plain);
      std::optional<std::vector<u8>> packed = codec.Encode(plain);
      if (!packed && options.compression == MemberCompression::Always) packed = LiteralLzss(plain);
      if (packed) {
        stored = std::move(*packed);
        unpacked = static_cast<u32>(bytes.size());
      }
    }
    if (unpacked == 0) {
      stored = bytes;
      // The padding of the last sector is part of the member when it is loaded; stored so that it
      // decodes to zeros.
      if (options.sectorUnits) stored.resize(RoundUpToSector(stored.size()), 0);
      encodeForStorage(stored);
    } else if (options.sectorUnits) {
      // Compressed data are padded after encoding, since the unpacked size already tells where the
      // member ends. A 3000-byte member thus loads as 3000 bytes when compressed but as 4096 when
      // stored.
      stored.resize(RoundUpToSector(stored.size()), 0);
    }

    // The shifts lose nothing: position and the stored size are both multiples of 2048 here.
    // Counting sectors lets the 32-bit fields reach 8 TiB instead of 4 GiB.
    const u64 offsetField = options.sectorUnits ? position >> kArchiveSectorShift : position;
    const u64 storedField =
        options.sectorUnits ? stored.size() >> kArchiveSectorShift : stored.size();
    if (offsetField > 0xFFFFFFFFu || storedField > 0xFFFFFFFFu) {
      result.error = "the archive would be larger than its offsets can count";
      return result;
    }
    if (!sink.WriteAt(position, stored)) {
      result.error = std::string("cannot write the archive: ") + std::strerror(errno);
      return result;
    }
    u8* entry = &index[entryAt[i]];
    WriteLe32(entry, static_cast<u32>(offsetField));
    WriteLe32(entry + 4, static_cast<u32>(storedField));
    WriteLe32(entry + 8, unpacked);
    ArchiveWriteResult::Member written;
    written.name = sorted[i];
    written.entry = {position, stored.size(), unpacked};
    written.size = bytes.size();
    result.members.push_back(std::move(written));
    position += stored.size();
    bytesDone += input.size;
    if (progress != nullptr) progress->MemberWritten(i + 1, order.size(), bytesDone, bytesTotal);
  }

  // The scrambling is its own inverse, so the same call scrambles. It has to wait until the last
  // entry is filled in, and it covers the sector padding too.
  if (tree) DescrambleIndex(index, keys.index);
  u8 header[kArchiveHeaderSize] = {'O', 'P', 'K', flags, 0, 0, 0, 0};
  WriteLe32(header + 4, static_cast<u32>(field));
  // The header goes last, so a run that stops earlier has not yet marked its output as an archive.
  if (!sink.WriteAt(kArchiveHeaderSize, index) || !sink.WriteAt(0, header)) {
    result.error = std::string("cannot write the archive: ") + std::strerror(errno);
    return result;
  }
  result.archiveSize = position;
  result.ok = true;
  return result;
}

std::vector<u8> BuildArchive(const ArchiveWriteOptions& options,
                             const std::vector<ArchiveMemberBytes>& members, std::string* error) {
  std::vector<ArchiveMemberInput> inputs;
  for (const ArchiveMemberBytes& m : members) {
    // The reader holds a reference to m, which stays valid because members outlives the
    // WriteArchive call below.
    inputs.push_back({m.name, m.bytes.size(), [&m](std::vector<u8>& out) {
                        out = m.bytes;
                        return true;
                      }});
  }
  MemoryArchiveSink sink;
  ArchiveWriteResult result = WriteArchive(options, inputs, sink);
  if (!result.ok) {
    if (error != nullptr) *error = result.error;
    return {};
  }
  return std::move(sink.Bytes());
}

std::vector<u8> ExpectedMemberBytes(const ArchiveWriteResult::Member& member,
                                    std::span<const u8> original,
                                    const ArchiveWriteOptions& options) {
  std::vector<u8> expected(original.begin(), original.end());
  // storedSize is in bytes and includes the sector padding, which a member stored as is keeps when
  // loaded.
  if (options.sectorUnits && member.entry.unpackedSize == 0) {
    expected.resize(member.entry.storedSize, 0);
  }
  // Measured after the padding, because the prefix is laid over that as well: a 2-byte member
  // under a 4-byte prefix, stored in a sector archive, loads as 2048 bytes beginning with all four
  // prefix bytes.
  const size_t covered = std::min(expected.size(), options.prefix.size());
  std::copy_n(options.prefix.begin(), covered, expected.begin());
  return expected;
}

}  // namespace orb
