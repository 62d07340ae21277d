/*
 * Packs pictures into compressed command streams by a greedy search. EncodeOlg checks the picture,
 * writes the header and then appends streams: palette and indices for 8 bits, colours for 24,
 * colours followed by alpha for 32. The stream encoders walk their input once, price a run and
 * several back-references by the bytes saved against literals, and emit the best. Items that no
 * command improves wait as literals and are flushed before the next command, so the output stays
 * in input order. The cost functions and the emit functions share their ranges: a pair that was
 * not accepted and trimmed by the cost function must not be emitted.
 */
#include "graphics/OlgEncoder.h"

#include <algorithm>

namespace orb {

namespace {

// The long literal form keeps run - 33 in 13 bits. 8224 - 33 is 8191, which gives the command byte
// 0x3F; one more would spill into 0x40, where the run commands start.
constexpr size_t kMaxLiteralRun = 31 * 256 + 255 + 33;  // both stream kinds
constexpr u32 kHashBits = 16;
constexpr u32 kNoPosition = 0xFFFFFFFF;
// Longer chains find slightly better matches at a cost in speed that pictures do not repay.
constexpr int kChainSteps = 48;

// Hash chains over the positions seen so far: head per hash, previous position per position.
class MatchFinder {
 public:
  // The entries of m_prev start as zero and mean something only for positions already inserted; a
  // chain ends at kNoPosition, which comes from m_head.
  explicit MatchFinder(size_t count) : m_head(size_t{1} << kHashBits, kNoPosition), m_prev(count) {}
  u32 Head(u32 hash) const { return m_head[hash]; }
  u32 Prev(size_t position) const { return m_prev[position]; }
  // Positions must be inserted in ascending order. The newest then heads its chain, so walking the
  // chain meets ever larger distances and the searches may stop at the first one out of reach.
  void Insert(u32 hash, size_t position) {
    m_prev[position] = m_head[hash];
    m_head[hash] = static_cast<u32>(position);
  }

 private:
  std::vector<u32> m_head;
  std::vector<u32> m_prev;
};

// The source may run on into the items being encoded, so a match can be longer than its distance:
// ABABAB matches at distance 2 from its third item. Such a copy has to be replayed front to back,
// item by item. The caller's limit keeps at + length inside the array.
template <typename T>
size_t MatchLength(const T* items, size_t at, size_t from, size_t limit) {
  size_t length = 0;
  while (length < limit && items[from + length] == items[at + length]) ++length;
  return length;
}

// Splits the literals into runs that a command can hold; count 0 writes nothing. The counts are in
// items, while the data advances by itemBytes per item: 1 in byte streams, 3 in colour streams.
void FlushLiterals(std::vector<u8>& out, const u8* bytes, size_t count, size_t itemBytes) {
  while (count > 0) {
    const size_t run = std::min(count, kMaxLiteralRun);
    if (run <= 32) {
      out.push_back(static_cast<u8>(run - 1));
    } else {
      // A run of 300 stores 267, or 0x10B, as the bytes 0x21 0x0B; the second cast keeps the low
      // eight bits.
      out.push_back(static_cast<u8>(0x20 | ((run - 33) >> 8)));
      out.push_back(static_cast<u8>(run - 33));
    }
    out.insert(out.end(), bytes, bytes + run * itemBytes);
    bytes += run * itemBytes;
    count -= run;
  }
}

// ---- byte streams ----

// Bytes a byte-stream copy of length from distance takes, after trimming length to what one
// command can say; 0 when no command says it.
size_t ByteCopyCost(size_t& length, size_t distance) {
  if (length == 1) return distance <= 32 ? 1 : 0;
  if (length == 2) {
    if (distance >= 2 && distance <= 32) return 1;
    return distance >= 2 && distance <= 257 ? 2 : 0;
  }
  // Distance 1 is left to the run command from length 3 on. 4098 is the largest distance whose
  // value less 3 fits in 12 bits.
  if (distance < 2 || distance > 4098) return 0;
  // The longer forms store distance - 3 and cannot express 2, so such a copy is cut to the 17
  // bytes of the two-byte form.
  if (distance == 2) {
    length = std::min<size_t>(length, 17);
    return 2;
  }
  if (length <= 4) return 2;
  if (length <= 17 && distance <= 257) return 2;
  // The length byte holds length - 4, so 255 + 4 is the limit. The caller sees the trimmed length
  // and computes its gain from that.
  length = std::min<size_t>(length, 259);
  return 3;
}

// Expects a length and distance that ByteCopyCost has accepted and trimmed; nothing is checked
// here. The branches are ordered so that the form written has the size that was priced.
void EmitByteCopy(std::vector<u8>& out, size_t length, size_t distance) {
  if (length == 1) {
    out.push_back(static_cast<u8>(0xC0 | (distance - 1)));
  } else if (length == 2 && distance <= 32) {
    // Distance 32 gives 0xFE, which keeps 0xFF free for the end byte.
    out.push_back(static_cast<u8>(0xE0 | (distance - 2)));
  } else if (length <= 17 && distance <= 257) {
    out.push_back(static_cast<u8>(0x80 | (length - 2)));
    out.push_back(static_cast<u8>(distance - 2));
  } else if (length <= 4) {
    const size_t d = distance - 3;
    out.push_back(static_cast<u8>((length == 3 ? 0xA0 : 0xB0) | (d >> 8)));
    out.push_back(static_cast<u8>(d));
  } else {
    // Length 100 at distance 1000 stores d = 997, or 0x3E5, and is written as 0x93 0xE5 0x60.
    const size_t d = distance - 3;
    out.push_back(static_cast<u8>(0x90 | (d >> 8)));
    out.push_back(static_cast<u8>(d));
    out.push_back(static_cast<u8>(length - 4));
  }
}

// Reads three bytes, so the caller must have that many left. The product wraps at 32 bits and its
// top kHashBits index the head table.
u32 ByteHash(const u8* p) {
  return ((p[0] << 16 | p[1] << 8 | p[2]) * 2654435761u) >> (32 - kHashBits);
}

// ---- colour streams ----

size_t ColourCopyCost(size_t& length, size_t distance, size_t width) {
  // The upper limit is the 20-bit distance of the four-byte form plus its offset of 4098. Width
  // must not be zero, since it divides the distance of lone pixels below.
  if (distance < 2 || distance > 15 * 65536 + 65535 + 4098) return 0;
  if (length == 1) {
    if (distance <= 9) return 1;
    const size_t k = distance / width;
    const size_t rest = distance % width;
    // A remainder of 0 is the pixel straight above, k rows up, and 1 is its left neighbour. With
    // width 100, distance 200 is two rows up and 201 is one further left.
    if (k >= 1 && k <= 16 && (rest == 0 || rest == 1)) return 1;
    // The right neighbour of a pixel above: distance 199 at width 100 is two rows up, one to the
    // right. It stops at 15 rows because 16 would produce 0xFF, the end byte.
    if ((distance + 1) % width == 0 && (distance + 1) / width <= 15) return 1;
    if (distance <= 3081) return 2;
    if (k >= 16 && k <= 1039 && (rest == 0 || rest == 1)) return 2;
    if ((distance + 1) % width == 0 && (distance + 1) / width >= 16 &&
        (distance + 1) / width <= 1039)
      return 2;
  }
  if (length <= 16 && distance <= 257) return 2;
  length = std::min<size_t>(length, 256);
  return distance <= 4097 ? 3 : 4;
}

// Takes a pair accepted by ColourCopyCost and tests the forms from short to long, so the bytes
// written match the price. Changing a range in one function requires the same change in the other.
void EmitColourCopy(std::vector<u8>& out, size_t length, size_t distance, size_t width) {
  if (length == 1) {
    if (distance <= 9) {
      out.push_back(static_cast<u8>(0xB0 | (distance - 2)));
      return;
    }
    const size_t k = distance / width;
    const size_t rest = distance % width;
    const size_t up = (distance + 1) / width;
    const bool right = (distance + 1) % width == 0;
    if (k >= 1 && k <= 16 && rest == 0) return out.push_back(static_cast<u8>(0xD0 | (k - 1)));
    if (k >= 1 && k <= 16 && rest == 1) return out.push_back(static_cast<u8>(0xE0 | (k - 1)));
    if (right && up >= 1 && up <= 15) return out.push_back(static_cast<u8>(0xF0 | (up - 1)));
    if (distance <= 2057) {
      const size_t d = distance - 10;
      out.push_back(static_cast<u8>(0xB8 | (d >> 8)));
      out.push_back(static_cast<u8>(d));
      return;
    }
    if (distance <= 3081) {
      const size_t d = distance - 2058;
      out.push_back(static_cast<u8>(0xCC | (d >> 8)));
      out.push_back(static_cast<u8>(d));
      return;
    }
    if (k >= 16 && k <= 1039 && (rest == 0 || rest == 1)) {
      // At width 640, distance 64000 is 100 rows straight up; 84 is stored, as 0xC0 0x54.
      out.push_back(static_cast<u8>((rest == 0 ? 0xC0 : 0xC4) | ((k - 16) >> 8)));
      out.push_back(static_cast<u8>(k - 16));
      return;
    }
    if (right && up >= 16 && up <= 1039) {
      out.push_back(static_cast<u8>(0xC8 | ((up - 16) >> 8)));
      out.push_back(static_cast<u8>(up - 16));
      return;
    }
  }
  if (length <= 16 && distance <= 257) {
    out.push_back(static_cast<u8>(0x80 | (length - 1)));
    out.push_back(static_cast<u8>(distance - 2));
  } else if (distance <= 4097) {
    const size_t d = distance - 2;
    out.push_back(static_cast<u8>(0x90 | (d >> 8)));
    out.push_back(static_cast<u8>(d));
    out.push_back(static_cast<u8>(length - 1));
  } else {
    // Distance 70000 leaves 65902, or 0x1016E, written as 0xA1 0x01 0x6E before the length byte.
    const size_t d = distance - 4098;
    out.push_back(static_cast<u8>(0xA0 | (d >> 16)));
    out.push_back(static_cast<u8>(d >> 8));
    out.push_back(static_cast<u8>(d));
    out.push_back(static_cast<u8>(length - 1));
  }
}

// Reads two pixels. With their top bytes cleared they do not overlap in the key, so different
// pairs have different keys before the hash shortens them.
u32 PixelHash(const u32* p) {
  u64 key = (static_cast<u64>(p[0]) << 24) ^ p[1];
  return static_cast<u32>((key * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
}

}  // namespace

void EncodeOlgByteStream(std::span<const u8> values, std::vector<u8>& out) {
  const u8* v = values.data();
  const size_t count = values.size();
  MatchFinder finder(count);
  size_t literalStart = 0;
  size_t i = 0;
  size_t inserted = 0;
  // Catches up on the positions before end, including those inside commands already emitted. It
  // runs before the lookup at i, so a candidate lies before i and its distance is at least 1. The
  // last two positions lack the three bytes a hash needs.
  auto insert = [&](size_t end) {
    for (; inserted < end && inserted + 3 <= count; ++inserted)
      finder.Insert(ByteHash(v + inserted), inserted);
    inserted = std::max(inserted, end);
  };
  while (i < count) {
    const size_t remaining = count - i;
    // Candidate commands, judged by the bytes they save against literals.
    long bestGain = 0;
    size_t bestLength = 0, bestDistance = 0;
    bool bestIsRun = false;

    size_t run = 1;
    while (run < remaining && run < 31 * 256 + 255 + 35 && v[i + run] == v[i]) ++run;
    if (run >= 3) {
      // A run costs a command byte or two plus the value. Five bytes of 7 gain 3 and are written
      // as 0x42 0x07.
      long gain = static_cast<long>(run) - (run <= 34 ? 2 : 3);
      if (gain > bestGain) bestGain = gain, bestLength = run, bestIsRun = true;
    }
    auto consider = [&](size_t distance) {
      size_t length = MatchLength(v, i, i - distance, std::min<size_t>(remaining, 259));
      if (length == 0) return;
      size_t cost = ByteCopyCost(length, distance);
      if (cost == 0) return;
      long gain = static_cast<long>(length) - static_cast<long>(cost);
      // Ties keep the earlier candidate, so a run wins over an equally good copy and a near copy
      // over a far one.
      if (gain > bestGain) {
        bestGain = gain, bestLength = length, bestDistance = distance, bestIsRun = false;
      }
    };
    // Near distances are tried one by one because the hash finds nothing shorter than three bytes,
    // while a two-byte match here still saves one.
    for (size_t d = 1; d <= 32 && d <= i; ++d) consider(d);
    if (remaining >= 3) {
      insert(i);
      u32 candidate = finder.Head(ByteHash(v + i));
      for (int step = 0; step < kChainSteps && candidate != kNoPosition; ++step) {
        const size_t distance = i - candidate;
        if (distance > 4098) break;
        if (distance > 32) consider(distance);
        candidate = finder.Prev(candidate);
      }
    }
    // Nothing saves a byte, so this one joins the pending literals simply by leaving literalStart
    // where it is.
    if (bestGain <= 0) {
      ++i;
      continue;
    }
    FlushLiterals(out, v + literalStart, i - literalStart, 1);
    if (bestIsRun) {
      if (bestLength <= 34) {
        out.push_back(static_cast<u8>(0x40 | (bestLength - 3)));
      } else {
        out.push_back(static_cast<u8>(0x60 | ((bestLength - 35) >> 8)));
        out.push_back(static_cast<u8>(bestLength - 35));
      }
      out.push_back(v[i]);
    } else {
      EmitByteCopy(out, bestLength, bestDistance);
    }
    i += bestLength;
    literalStart = i;
  }
  FlushLiterals(out, v + literalStart, count - literalStart, 1);
  // Empty input yields just this end byte.
  out.push_back(0xFF);
}

void EncodeOlgColourStream(std::span<const u32> pixels, u32 width, std::vector<u8>& out) {
  const size_t count = pixels.size();
  std::vector<u32> colours(count);
  // The top byte is cleared so that differing alpha cannot break up matches; EncodeOlg codes alpha
  // separately.
  for (size_t k = 0; k < count; ++k) colours[k] = pixels[k] & 0x00FFFFFF;
  const u32* p = colours.data();
  const size_t w = width;
  MatchFinder finder(count);
  size_t inserted = 0;
  auto insert = [&](size_t end) {
    for (; inserted < end && inserted + 2 <= count; ++inserted)
      finder.Insert(PixelHash(p + inserted), inserted);
    inserted = std::max(inserted, end);
  };
  std::vector<u8> literal;
  size_t literalCount = 0;
  auto flush = [&]() {
    FlushLiterals(out, literal.data(), literalCount, 3);
    literal.clear();
    literalCount = 0;
  };
  size_t i = 0;
  while (i < count) {
    const size_t remaining = count - i;
    long bestGain = 0;
    size_t bestLength = 0, bestDistance = 0;
    bool bestIsRun = false;

    size_t run = 1;
    while (run < remaining && run < 31 * 256 + 255 + 34 && p[i + run] == p[i]) ++run;
    if (run >= 2) {
      // A pixel costs three bytes as a literal, a run one or two command bytes plus one pixel. Two
      // equal pixels therefore already save 2.
      long gain = 3 * static_cast<long>(run) - (run <= 33 ? 4 : 5);
      if (gain > bestGain) bestGain = gain, bestLength = run, bestIsRun = true;
    }
    auto consider = [&](size_t distance) {
      // Also rejects the row candidates that reach before the first pixel, and distance 1, which
      // the run covers.
      if (distance < 2 || distance > i) return;
      size_t length = MatchLength(p, i, i - distance, std::min<size_t>(remaining, 256));
      if (length == 0) return;
      size_t cost = ColourCopyCost(length, distance, w);
      if (cost == 0) return;
      long gain = 3 * static_cast<long>(length) - static_cast<long>(cost);
      if (gain > bestGain) {
        bestGain = gain, bestLength = length, bestDistance = distance, bestIsRun = false;
      }
    };
    // The pixels just above and beside them have the one-byte forms; near pixels too.
    for (size_t k = 1; k <= 2; ++k) {
      consider(k * w);
      consider(k * w - 1);
      consider(k * w + 1);
    }
    for (size_t d = 2; d <= 9; ++d) consider(d);
    if (remaining >= 2) {
      insert(i);
      u32 candidate = finder.Head(PixelHash(p + i));
      for (int step = 0; step < kChainSteps && candidate != kNoPosition; ++step) {
        const size_t distance = i - candidate;
        if (distance > 15 * 65536 + 65535 + 4098) break;
        consider(distance);
        candidate = finder.Prev(candidate);
      }
    }
    // Pending pixels are stored low byte first: blue, green, red for 0xAARRGGBB.
    if (bestGain <= 0) {
      const u32 c = p[i];
      literal.push_back(static_cast<u8>(c));
      literal.push_back(static_cast<u8>(c >> 8));
      literal.push_back(static_cast<u8>(c >> 16));
      ++literalCount;
      ++i;
      continue;
    }
    flush();
    if (bestIsRun) {
      if (bestLength <= 33) {
        out.push_back(static_cast<u8>(0x40 | (bestLength - 2)));
      } else {
        out.push_back(static_cast<u8>(0x60 | ((bestLength - 34) >> 8)));
        out.push_back(static_cast<u8>(bestLength - 34));
      }
      out.push_back(static_cast<u8>(p[i]));
      out.push_back(static_cast<u8>(p[i] >> 8));
      out.push_back(static_cast<u8>(p[i] >> 16));
    } else {
      EmitColourCopy(out, bestLength, bestDistance, w);
    }
    i += bestLength;
  }
  flush();
  out.push_back(0xFF);
}

std::optional<std::vector<u8>> EncodeOlg(const Picture& picture, u32 bitsPerPixel) {
  if (picture.width < 1 || picture.width > 65535 || picture.height < 1 || picture.height > 65535)
    return std::nullopt;
  if (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) return std::nullopt;
  if (bitsPerPixel == 8 && !picture.indexed) return std::nullopt;
  const size_t count = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  // The loops below index by count, so the array in use must hold exactly one item per pixel.
  if ((picture.indexed ? picture.indices.size() : picture.pixels.size()) != count)
    return std::nullopt;
  std::vector<u8> out(kOlgHeaderSize);
  out[0] = 'O';
  out[1] = 'L';
  out[2] = 'G';
  out[3] = static_cast<u8>(bitsPerPixel);
  WriteLe16(out.data() + 4, static_cast<u16>(picture.width));
  WriteLe16(out.data() + 6, static_cast<u16>(picture.height));
  if (bitsPerPixel == 8) {
    u8 table[1024];
    // All 256 entries are written, whatever paletteCount says, with the fourth byte zero.
    for (u32 k = 0; k < 256; ++k) WriteLe32(table + 4 * k, picture.palette[k] & 0x00FFFFFF);
    EncodeOlgByteStream(table, out);
    EncodeOlgByteStream(picture.indices, out);
    return out;
  }
  // Declared outside the branch because the span pixels may refer to it until the end of the
  // function.
  std::vector<u32> expanded;
  std::span<const u32> pixels = picture.pixels;
  if (picture.indexed) {
    expanded.resize(count);
    for (size_t k = 0; k < count; ++k) expanded[k] = picture.palette[picture.indices[k]];
    pixels = expanded;
  }
  EncodeOlgColourStream(pixels, static_cast<u32>(picture.width), out);
  // The alpha stream must follow the colour stream: it begins right behind that stream's end byte,
  // and no offset is stored.
  if (bitsPerPixel == 32) {
    std::vector<u8> alpha(count);
    for (size_t k = 0; k < count; ++k) alpha[k] = static_cast<u8>(pixels[k] >> 24);
    EncodeOlgByteStream(alpha, out);
  }
  return out;
}

}  // namespace orb
