#include "resource/Lzss.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace orb {
namespace {

constexpr u32 kRingMask = LzssCodec::kRingSize - 1;
// A flag group: one flag byte and eight items of at most two bytes each.
constexpr size_t kGroupInput = 1 + 8 * 2;
// The most a group writes when every match is copied in whole 8-byte words: seven items of 18 bytes
// before the last one, which then stores 24 bytes.
constexpr size_t kGroupOutputRoom = 7 * LzssCodec::kMaxMatch + 24;

// Output position pos lies at ring position (kStartPosition + pos) mod 4096, so a reference to ring
// position p reads the byte written distance bytes back, 1 to 4096 (p equal to the write position
// names the byte about to be overwritten, the oldest in the ring).
inline size_t Distance(size_t pos, u32 ringPosition) {
  const u32 write = static_cast<u32>(LzssCodec::kStartPosition + pos) & kRingMask;
  return ((write - ringPosition - 1) & kRingMask) + 1;
}

// A copy that starts before the first output byte reads the ring's initial zeros there.
inline void CopyFromStart(u8* base, size_t pos, size_t distance, size_t length) {
  for (size_t k = 0; k < length; ++k) {
    const size_t from = pos + k;  // the source is from - distance, when that is not negative
    base[pos + k] = from >= distance ? base[from - distance] : 0;
  }
}

// A copy whose source and destination are both inside the output; byte by byte, since a short
// distance repeats what the copy itself writes.
inline void CopyBack(u8* out, size_t distance, size_t length) {
  const u8* from = out - distance;
  for (size_t k = 0; k < length; ++k) out[k] = from[k];
}

}  // namespace

// The classic binary-search-tree match finder: every ring position is a node keyed by the 18 bytes
// that start there; inserting the current position finds the longest match on the way down.
struct LzssCodec::Trees {
  static constexpr u32 kNil = kRingSize;  // no node

  // The ring, followed by a copy of its first 17 bytes so keys can be compared without wrapping.
  u8 text[kRingSize + kMaxMatch - 1];
  u16 left[kRingSize + 1];
  u16 right[kRingSize + 257];  // 256 roots, one per first byte, after the nodes
  u16 parent[kRingSize + 1];
  u32 matchPosition = 0;
  u32 matchLength = 0;

  void Init() {
    std::memset(text, 0, sizeof text);
    for (u32 i = kRingSize + 1; i <= kRingSize + 256; ++i) right[i] = kNil;
    for (u32 i = 0; i < kRingSize; ++i) parent[i] = kNil;
  }

  void Insert(u32 r) {
    const u8* key = &text[r];
    u32 p = kRingSize + 1 + key[0];
    int cmp = 1;
    right[r] = left[r] = kNil;
    // The best match so far stays in registers during the walk.
    u32 bestLength = 0;
    u32 bestPosition = matchPosition;
    for (;;) {
      u16* child = cmp >= 0 ? &right[p] : &left[p];
      if (*child == kNil) {
        *child = static_cast<u16>(r);
        parent[r] = static_cast<u16>(p);
        matchLength = bestLength;
        matchPosition = bestPosition;
        return;
      }
      p = *child;
      // The first differing byte of the keys, eight bytes at a time (the ring's mirrored tail keeps
      // every read inside text).
      u32 i = 1;
      while (i < kMaxMatch) {
        if (i + 8 <= kMaxMatch) {
          u64 a;
          u64 b;
          std::memcpy(&a, key + i, 8);
          std::memcpy(&b, &text[p + i], 8);
          if (const u64 diff = a ^ b) {
            i += static_cast<u32>(std::countr_zero(diff)) / 8;
            cmp = key[i] - text[p + i];
            break;
          }
          i += 8;
        } else {
          cmp = key[i] - text[p + i];
          if (cmp != 0) break;
          ++i;
        }
      }
      if (i > bestLength) {
        bestPosition = p;
        bestLength = i;
        if (i >= kMaxMatch) break;
      }
    }
    matchLength = bestLength;
    matchPosition = bestPosition;
    // A full-length match: the new node takes the old one's place, as the old one can never give a
    // longer match than the newer position.
    parent[r] = parent[p];
    left[r] = left[p];
    right[r] = right[p];
    parent[left[p]] = static_cast<u16>(r);
    parent[right[p]] = static_cast<u16>(r);
    if (right[parent[p]] == p) {
      right[parent[p]] = static_cast<u16>(r);
    } else {
      left[parent[p]] = static_cast<u16>(r);
    }
    parent[p] = kNil;
  }

  void Remove(u32 p) {
    if (parent[p] == kNil) return;
    u32 q;
    if (right[p] == kNil) {
      q = left[p];
    } else if (left[p] == kNil) {
      q = right[p];
    } else {
      q = left[p];
      if (right[q] != kNil) {
        do {
          q = right[q];
        } while (right[q] != kNil);
        right[parent[q]] = left[q];
        parent[left[q]] = parent[q];
        left[q] = left[p];
        parent[left[p]] = static_cast<u16>(q);
      }
      right[q] = right[p];
      parent[right[p]] = static_cast<u16>(q);
    }
    parent[q] = parent[p];
    if (right[parent[p]] == p) {
      right[parent[p]] = static_cast<u16>(q);
    } else {
      left[parent[p]] = static_cast<u16>(q);
    }
    parent[p] = kNil;
  }
};

LzssCodec::LzssCodec() = default;
LzssCodec::~LzssCodec() = default;

u64 LzssCodec::MaxUnpackedSize(u64 size) {
  // Every group of up to 17 input bytes gives at most eight full-length matches.
  return (size + kGroupInput - 1) / kGroupInput * (8 * kMaxMatch);
}

bool LzssCodec::DecodeInto(std::span<const u8> in, std::span<u8> out) {
  const u8* ip = in.data();
  const u8* const inEnd = ip + in.size();
  u8* const base = out.data();
  u8* op = base;
  u8* const outEnd = base + out.size();

  u32 flags = 1;  // the flag bits still to use, above a marker bit; 1 means none are left
  while (op != outEnd) {
    if (flags == 1) {
      // Whole groups far from both ends need no bounds checks.
      while (static_cast<size_t>(inEnd - ip) >= kGroupInput &&
             static_cast<size_t>(outEnd - op) >= kGroupOutputRoom) {
        u32 f = *ip++;
        if (f == 0xFF) {
          std::memcpy(op, ip, 8);
          op += 8;
          ip += 8;
          continue;
        }
        for (int item = 0; item < 8; ++item, f >>= 1) {
          if (f & 1) {
            *op++ = *ip++;
            continue;
          }
          const u32 b0 = ip[0];
          const u32 b1 = ip[1];
          ip += 2;
          const size_t length = (b1 & 0x0F) + kMinMatch;
          const size_t pos = static_cast<size_t>(op - base);
          const size_t distance = Distance(pos, b0 | ((b1 & 0xF0) << 4));
          if (distance > pos) {
            CopyFromStart(base, pos, distance, length);
          } else if (distance >= 8) {
            // Word copies in order are exact for distances of 8 or more: each word is read after
            // the words before it were written. The tail past length is rewritten later.
            const u8* from = op - distance;
            std::memcpy(op, from, 8);
            std::memcpy(op + 8, from + 8, 8);
            if (length > 16) std::memcpy(op + 16, from + 16, 8);
          } else if (distance == 1) {
            std::memset(op, op[-1], length);
          } else {
            CopyBack(op, distance, length);
          }
          op += length;
        }
      }
      if (op == outEnd) return true;
      if (ip == inEnd) return false;
      flags = *ip++ | 0x100u;
    }

    if (flags & 1) {
      if (ip == inEnd) return false;
      *op++ = *ip++;
    } else {
      if (inEnd - ip < 2) return false;
      const u32 b0 = ip[0];
      const u32 b1 = ip[1];
      ip += 2;
      // The output may fill inside the copy; decoding stops exactly there.
      const size_t length =
          std::min<size_t>((b1 & 0x0F) + kMinMatch, static_cast<size_t>(outEnd - op));
      const size_t pos = static_cast<size_t>(op - base);
      const size_t distance = Distance(pos, b0 | ((b1 & 0xF0) << 4));
      if (distance > pos) {
        CopyFromStart(base, pos, distance, length);
      } else {
        CopyBack(op, distance, length);
      }
      op += length;
    }
    flags >>= 1;
  }
  return true;
}

std::optional<std::vector<u8>> LzssCodec::Decode(std::span<const u8> in, u32 unpackedSize) {
  if (unpackedSize > MaxUnpackedSize(in.size())) return std::nullopt;
  std::vector<u8> out(unpackedSize);
  if (!DecodeInto(in, out)) return std::nullopt;
  return out;
}

std::optional<std::vector<u8>> LzssCodec::Encode(std::span<const u8> in, LzssProgress* progress) {
  if (in.size() <= kMinInput) return std::nullopt;
  std::vector<u8> out(in.size() - kMinInput - 1);
  std::optional<size_t> size = EncodeInto(in, out, progress);
  if (!size) return std::nullopt;
  out.resize(*size);
  return out;
}

std::optional<size_t> LzssCodec::EncodeInto(std::span<const u8> in, std::span<u8> out,
                                            LzssProgress* progress) {
  const size_t size = in.size();
  if (size <= kMinInput) return std::nullopt;
  // A result that does not save at least kMinInput + 1 bytes is not worth its decoding.
  const size_t limit = std::min(out.size(), size - kMinInput - 1);

  if (!m_trees) {
    m_trees.reset(new (std::nothrow) Trees);
    if (!m_trees) return std::nullopt;
  }
  Trees& t = *m_trees;
  t.Init();

  // The bar counts input bytes scaled down until its range fits 16 bits, in twentieths.
  u32 progressShift = 0;
  while ((size >> progressShift) > 0xFFFF) ++progressShift;
  const size_t progressStep = std::max<size_t>(size / 20, 1);
  size_t progressNext = progressStep;
  if (progress) {
    progress->SetPosition(0);
    progress->SetRange(static_cast<u32>(size >> progressShift));
  }
  auto finish = [&](std::optional<size_t> result) {
    if (progress) {
      progress->SetRange(1);
      progress->SetPosition(1);
    }
    return result;
  };

  size_t inPos = 0;
  u32 s = 0;
  u32 r = kStartPosition;
  u32 len = 0;
  for (; len < kMaxMatch && inPos < size; ++len) t.text[r + len] = in[inPos++];
  for (u32 i = 1; i <= kMaxMatch; ++i) t.Insert(r - i);
  t.Insert(r);

  u8 code[kGroupInput];
  u32 codeSize = 1;
  u32 mask = 1;
  code[0] = 0;
  size_t written = 0;
  auto flush = [&]() {
    if (written + codeSize > limit) return false;
    std::memcpy(out.data() + written, code, codeSize);
    written += codeSize;
    return true;
  };

  do {
    if (t.matchLength > len) t.matchLength = len;
    if (t.matchLength < kMinMatch) {
      t.matchLength = 1;
      code[0] |= static_cast<u8>(mask);
      code[codeSize++] = t.text[r];
    } else {
      code[codeSize++] = static_cast<u8>(t.matchPosition);
      code[codeSize++] =
          static_cast<u8>(((t.matchPosition >> 4) & 0xF0) | (t.matchLength - kMinMatch));
    }
    mask = (mask << 1) & 0xFF;
    if (mask == 0) {
      if (!flush()) return finish(std::nullopt);
      code[0] = 0;
      codeSize = 1;
      mask = 1;
    }
    const u32 lastMatch = t.matchLength;
    u32 i = 0;
    for (; i < lastMatch && inPos < size; ++i) {
      const u8 c = in[inPos++];
      t.Remove(s);
      t.text[s] = c;
      if (s < kMaxMatch - 1) t.text[s + kRingSize] = c;
      s = (s + 1) & kRingMask;
      r = (r + 1) & kRingMask;
      t.Insert(r);
    }
    // At the end of the input the look-ahead drains without new bytes.
    for (; i < lastMatch; ++i) {
      t.Remove(s);
      s = (s + 1) & kRingMask;
      r = (r + 1) & kRingMask;
      if (--len) t.Insert(r);
    }
    if (progress && inPos >= progressNext) {
      progress->SetPosition(static_cast<u32>(inPos >> progressShift));
      progressNext = inPos + progressStep;
    }
  } while (len > 0);
  if (codeSize > 1 && !flush()) return finish(std::nullopt);
  return finish(written);
}

}  // namespace orb
