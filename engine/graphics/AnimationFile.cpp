#include "graphics/AnimationFile.h"

#include <cstring>

#include "common/ByteVector.h"

namespace orb {
namespace {

// Reads little-endian fields from the front of a byte span; every read says whether the bytes
// were there.
class Reader {
 public:
  explicit Reader(std::span<const u8> bytes) : m_bytes(bytes) {}

  size_t Remaining() const { return m_bytes.size() - m_at; }
  bool U32(u32& value) {
    if (Remaining() < 4) return false;
    const u8* p = m_bytes.data() + m_at;
    value = u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
    m_at += 4;
    return true;
  }
  bool S32(s32& value) {
    u32 raw = 0;
    if (!U32(raw)) return false;
    value = static_cast<s32>(raw);
    return true;
  }
  bool S16(s16& value) {
    if (Remaining() < 2) return false;
    const u8* p = m_bytes.data() + m_at;
    value = static_cast<s16>(static_cast<u16>(p[0] | p[1] << 8));
    m_at += 2;
    return true;
  }
  bool U8(u8& value) {
    if (Remaining() < 1) return false;
    value = m_bytes[m_at++];
    return true;
  }
  // count records of recordSize bytes must still be there; guards every reservation.
  bool Holds(u32 count, size_t recordSize) const {
    return static_cast<u64>(count) * recordSize <= Remaining();
  }
  bool Bytes(size_t count, const u8*& out) {
    if (Remaining() < count) return false;
    out = m_bytes.data() + m_at;
    m_at += count;
    return true;
  }

 private:
  std::span<const u8> m_bytes;
  size_t m_at = 0;
};

AnimationParseResult ReadNames(Reader& in, std::vector<std::string>& names) {
  u32 count = 0;
  if (!in.U32(count)) return AnimationParseResult::Truncated;
  // Each name takes at least its length word and its NUL.
  if (!in.Holds(count, 5)) return AnimationParseResult::Truncated;
  names.reserve(count);
  for (u32 i = 0; i < count; ++i) {
    u32 length = 0;
    const u8* bytes = nullptr;
    if (!in.U32(length) || !in.Bytes(length, bytes)) return AnimationParseResult::Truncated;
    // The player hands names on as C strings: one without its NUL would be read past its end.
    if (length == 0 || bytes[length - 1] != 0) return AnimationParseResult::BadName;
    names.emplace_back(reinterpret_cast<const char*>(bytes), length - 1);
  }
  return AnimationParseResult::Ok;
}

AnimationParseResult ReadImageSet(Reader& in, u32 maxFiles, AnimationImageSet& set) {
  if (AnimationParseResult r = ReadNames(in, set.files); r != AnimationParseResult::Ok) return r;
  u32 n = static_cast<u32>(set.files.size());
  if (n > maxFiles) return AnimationParseResult::BadLimits;
  if (!in.Holds(n, 4)) return AnimationParseResult::Truncated;
  set.keyX.resize(n);
  set.keyY.resize(n);
  for (u32 i = 0; i < n; ++i) (void)in.S16(set.keyX[i]);
  for (u32 i = 0; i < n; ++i) (void)in.S16(set.keyY[i]);
  u32 m = 0;
  if (!in.U32(m) || !in.Holds(m, kTrackFrameSize)) return AnimationParseResult::Truncated;
  set.frames.resize(m);
  for (TrackFrame& frame : set.frames) {
    (void)in.U32(frame.surface);
    (void)in.U32(frame.duration);
    (void)in.S32(frame.x);
    (void)in.S32(frame.y);
    // The track draws trackSurfaces[surface]; there are maxFiles of them.
    if (frame.surface >= maxFiles) return AnimationParseResult::BadReference;
  }
  return AnimationParseResult::Ok;
}

AnimationParseResult ReadSequence(Reader& in, const AnimationData& data, AnimationSequence& seq) {
  if (AnimationParseResult r = ReadNames(in, seq.files); r != AnimationParseResult::Ok) return r;
  if (seq.files.size() > data.slotsPerHalf) return AnimationParseResult::BadLimits;
  u32 e = 0;
  if (!in.U32(e) || !in.Holds(e, kAnimationEntrySize)) return AnimationParseResult::Truncated;
  seq.entries.resize(e);
  for (AnimationEntry& entry : seq.entries) {
    (void)in.S32(entry.file);
    (void)in.U32(entry.value);
    (void)in.S32(entry.x);
    (void)in.S32(entry.y);
  }
  u32 c = 0;
  if (!in.U32(c) || !in.Holds(c, kAnimationCommandSize)) return AnimationParseResult::Truncated;
  seq.commands.resize(c);
  for (AnimationCommand& command : seq.commands) {
    (void)in.U8(command.code);
    (void)in.U8(command.unused);
    for (s16& p : command.p) (void)in.S16(p);
  }
  for (const AnimationEntry& entry : seq.entries) {
    if (entry.IsCommand() ? entry.value >= c : static_cast<u32>(entry.file) >= seq.files.size()) {
      return AnimationParseResult::BadReference;
    }
  }
  for (const AnimationCommand& command : seq.commands) {
    u32 code = command.code;
    size_t sets = code == 7 ? data.imageSets1.size() : code == 8 ? data.imageSets2.size() : 0;
    if ((code == 7 || code == 8) &&
        (command.P(1) < 0 || static_cast<size_t>(command.P(1)) >= sets)) {
      return AnimationParseResult::BadReference;
    }
  }
  return AnimationParseResult::Ok;
}

void PutU32(std::vector<u8>& out, u32 value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<u8>(value >> shift));
}
void PutS16(std::vector<u8>& out, s16 value) {
  u16 raw = static_cast<u16>(value);
  out.push_back(static_cast<u8>(raw));
  out.push_back(static_cast<u8>(raw >> 8));
}
void PutNames(std::vector<u8>& out, const std::vector<std::string>& names) {
  PutU32(out, static_cast<u32>(names.size()));
  for (const std::string& name : names) {
    PutU32(out, static_cast<u32>(name.size() + 1));
    AppendBytes(out, name.data(), name.size());
    out.push_back(0);
  }
}

}  // namespace

AnimationParseResult ParseAnimation(std::span<const u8> file, AnimationData& out) {
  if (file.size() < 4 || std::memcmp(file.data(), "OANM", 4) != 0) {
    return AnimationParseResult::BadMagic;
  }
  Reader in(file.subspan(4));
  AnimationData data;
  u32 s = 0, n1 = 0, n2 = 0;
  if (!in.U32(s) || !in.U32(n1) || !in.U32(n2) || !in.U32(data.slotsPerHalf) ||
      !in.U32(data.trackSurfaces1) || !in.U32(data.trackSurfaces2)) {
    return AnimationParseResult::Truncated;
  }
  if (data.slotsPerHalf > kMaxSlotsPerHalf || data.trackSurfaces1 > kMaxTrackSurfaces ||
      data.trackSurfaces2 > kMaxTrackSurfaces) {
    return AnimationParseResult::BadLimits;
  }
  // Every image set record takes at least 8 bytes, a sequence 12: counts beyond what the file can
  // hold are lies, refused before anything is reserved.
  if (static_cast<u64>(n1) * 8 + static_cast<u64>(n2) * 8 + static_cast<u64>(s) * 12 >
      in.Remaining()) {
    return AnimationParseResult::Truncated;
  }
  data.imageSets1.resize(n1);
  for (AnimationImageSet& set : data.imageSets1) {
    if (auto r = ReadImageSet(in, data.trackSurfaces1, set); r != AnimationParseResult::Ok)
      return r;
  }
  data.imageSets2.resize(n2);
  for (AnimationImageSet& set : data.imageSets2) {
    if (auto r = ReadImageSet(in, data.trackSurfaces2, set); r != AnimationParseResult::Ok)
      return r;
  }
  if (!in.Holds(s, 12)) return AnimationParseResult::Truncated;
  data.sequences.resize(s);
  for (AnimationSequence& sequence : data.sequences) {
    if (auto r = ReadSequence(in, data, sequence); r != AnimationParseResult::Ok) return r;
  }
  out = std::move(data);
  return AnimationParseResult::Ok;
}

std::vector<u8> WriteAnimation(const AnimationData& data) {
  std::vector<u8> out = {'O', 'A', 'N', 'M'};
  PutU32(out, static_cast<u32>(data.sequences.size()));
  PutU32(out, static_cast<u32>(data.imageSets1.size()));
  PutU32(out, static_cast<u32>(data.imageSets2.size()));
  PutU32(out, data.slotsPerHalf);
  PutU32(out, data.trackSurfaces1);
  PutU32(out, data.trackSurfaces2);
  for (const auto* sets : {&data.imageSets1, &data.imageSets2}) {
    for (const AnimationImageSet& set : *sets) {
      PutNames(out, set.files);
      for (size_t i = 0; i < set.files.size(); ++i)
        PutS16(out, i < set.keyX.size() ? set.keyX[i] : 0);
      for (size_t i = 0; i < set.files.size(); ++i)
        PutS16(out, i < set.keyY.size() ? set.keyY[i] : 0);
      PutU32(out, static_cast<u32>(set.frames.size()));
      for (const TrackFrame& frame : set.frames) {
        PutU32(out, frame.surface);
        PutU32(out, frame.duration);
        PutU32(out, static_cast<u32>(frame.x));
        PutU32(out, static_cast<u32>(frame.y));
      }
    }
  }
  for (const AnimationSequence& sequence : data.sequences) {
    PutNames(out, sequence.files);
    PutU32(out, static_cast<u32>(sequence.entries.size()));
    for (const AnimationEntry& entry : sequence.entries) {
      PutU32(out, static_cast<u32>(entry.file));
      PutU32(out, entry.value);
      PutU32(out, static_cast<u32>(entry.x));
      PutU32(out, static_cast<u32>(entry.y));
    }
    PutU32(out, static_cast<u32>(sequence.commands.size()));
    for (const AnimationCommand& command : sequence.commands) {
      out.push_back(command.code);
      out.push_back(command.unused);
      for (s16 p : command.p) PutS16(out, p);
    }
  }
  return out;
}

const char* AnimationParseResultText(AnimationParseResult result) {
  switch (result) {
    case AnimationParseResult::Ok:
      return "ok";
    case AnimationParseResult::BadMagic:
      return "not an OANM file";
    case AnimationParseResult::Truncated:
      return "a count or name runs past the end of the file";
    case AnimationParseResult::BadName:
      return "a name without its terminating NUL";
    case AnimationParseResult::BadLimits:
      return "a table names more files than the header allows";
    case AnimationParseResult::BadReference:
      return "an entry, track frame or command selects something that does not exist";
  }
  return "unknown";
}

}  // namespace orb
