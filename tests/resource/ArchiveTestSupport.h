#pragma once

// Builders for the archive tests: members with awkward sizes and names, and hand-made list
// archives whose fields can be set to anything, including lies.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/ByteVector.h"
#include "common/Encoding.h"
#include "resource/Archive.h"
#include "resource/ArchiveWriter.h"

namespace orb::testing {

inline std::vector<u8> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

inline std::string Sjis(std::string_view utf8) {
  std::optional<std::string> converted = Utf8ToCp932(utf8);
  EXPECT_TRUE(converted.has_value()) << utf8;
  return converted.value_or(std::string());
}

inline std::vector<u8> Noise(size_t size, u32 seed) {
  std::mt19937 random(seed);
  std::vector<u8> bytes(size);
  for (u8& b : bytes) b = static_cast<u8>(random());
  return bytes;
}

// Members of every size class the transforms treat differently (empty, shorter than a word, around
// the 16 bytes of the head XOR, compressible, incompressible, longer than a sector), every one
// beginning with prefix. Names mix letter cases and hold double-byte characters whose second byte
// is a backslash (ソ) or an upper-case letter (ア).
inline std::vector<ArchiveMemberBytes> SampleMembers(const std::vector<u8>& prefix = {}) {
  auto with = [&](std::vector<u8> body) {
    std::vector<u8> bytes = prefix;
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
  };
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i % 17) + " of the story\n";
  std::vector<ArchiveMemberBytes> members = {
      {"MAIN.SOB", with(Bytes("main module bytes"))},
      {"empty.dat", {}},
      {"b", with(Bytes("xyz"))},
      {"fifteen.bin", with(Bytes("0123456789abcde"))},
      {"sixteen.bin", with(Bytes("0123456789abcdef"))},
      {"seventeen.bin", with(Bytes("0123456789abcdefg"))},
      {"Story.TXT", with(Bytes(text))},
      {"noise.bin", with(Noise(5000, 7))},
      {Sjis("ソフト.dat"), with(Bytes("so-fu-to"))},
      {Sjis("アイ.TXT"), with(Bytes("a-i"))},
  };
  // A member as short as the prefix or shorter takes the prefix's first bytes.
  if (!prefix.empty()) members[1].bytes.assign(prefix.begin(), prefix.begin() + 2);
  return members;
}

// The key name that ReadArchiveMember takes from this archive path.
inline std::string ArchivePath(std::string_view keyName) {
  return "Z:\\game\\" + std::string(keyName) + ".OPK";
}

inline ArchiveMemberData ReadFromBytes(std::span<const u8> archive, std::string_view keyName,
                                       std::string_view member,
                                       ArchiveIndexCache* cache = nullptr) {
  MemoryArchiveSource source(archive);
  return ReadArchiveMember(source, ArchivePath(keyName), member, cache);
}

inline std::vector<u8> DataOf(const ArchiveMemberData& data) {
  return {data.allocation.get(), data.allocation.get() + data.size};
}

// A list-layout archive written field by field. Records' offsets and sizes are stored as given
// (in sector units when the flag says so); data are placed at byte offsets afterwards.
struct RawRecord {
  std::string name;
  u32 offset = 0;
  u32 stored = 0;
  u32 unpacked = 0;
};

class RawListArchive {
 public:
  RawListArchive(u8 flags, std::vector<RawRecord> records, s64 countOverride = -1) {
    m_bytes = {'O', 'P', 'K', flags, 0, 0, 0, 0};
    const u32 count =
        countOverride >= 0 ? static_cast<u32>(countOverride) : static_cast<u32>(records.size());
    Append32(count);
    for (const RawRecord& r : records) {
      m_bytes.push_back(static_cast<u8>(r.name.size() + 1));
      m_bytes.insert(m_bytes.end(), r.name.begin(), r.name.end());
      m_bytes.push_back(0);
      m_offsetFields.push_back(m_bytes.size());
      Append32(r.offset);
      Append32(r.stored);
      Append32(r.unpacked);
    }
    m_sectorUnits = (flags & kArchiveSectorUnits) != 0;
    if (m_sectorUnits) {
      m_bytes.resize((m_bytes.size() + 2047) / 2048 * 2048);
      WriteLe32(&m_bytes[4], static_cast<u32>(m_bytes.size() / 2048));
    } else {
      WriteLe32(&m_bytes[4], static_cast<u32>(m_bytes.size()));
    }
  }

  // Data at a byte offset; the archive grows to hold them.
  RawListArchive& Place(size_t offset, const std::vector<u8>& data) {
    if (m_bytes.size() < offset + data.size()) m_bytes.resize(offset + data.size());
    std::copy(data.begin(), data.end(), m_bytes.begin() + static_cast<ptrdiff_t>(offset));
    return *this;
  }
  // Data at the end of the archive (at a sector boundary in sector units), with the record's
  // offset pointed at them.
  RawListArchive& PlaceForRecord(size_t record, const std::vector<u8>& data) {
    if (m_sectorUnits) m_bytes.resize((m_bytes.size() + 2047) / 2048 * 2048);
    const size_t at = m_bytes.size();
    WriteLe32(&m_bytes[m_offsetFields.at(record)],
              static_cast<u32>(m_sectorUnits ? at / 2048 : at));
    return Place(at, data);
  }
  std::vector<u8>& Bytes() { return m_bytes; }

 private:
  void Append32(u32 v) { AppendLe32(m_bytes, v); }
  std::vector<u8> m_bytes;
  std::vector<size_t> m_offsetFields;
  bool m_sectorUnits = false;
};

// Upper-cases ASCII letters outside double-byte characters, as a game's request may spell a name.
inline std::string UpperArchiveName(std::string_view name) {
  std::string upper(name);
  for (size_t i = 0; i < upper.size(); ++i) {
    const u8 c = static_cast<u8>(upper[i]);
    if (IsSjisLeadByte(c) && i + 1 < upper.size()) {
      ++i;
    } else if (c >= 'a' && c <= 'z') {
      upper[i] = static_cast<char>(c - 'a' + 'A');
    }
  }
  return upper;
}

}  // namespace orb::testing
