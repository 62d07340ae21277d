// The in-place operations of the blitter family: colour changes of one surface over a rectangle.
#include <algorithm>
#include <memory>
#include <new>

#include "graphics/Blit.h"
#include "graphics/BlitRows.h"
#include "graphics/BlitTables.h"

namespace orb {
namespace {

// The rectangle (default: the clip) clipped to the surface; false, with LastDrawnRect.left = -1,
// when nothing is left.
bool ClipArea(const Surface& surface, std::optional<Rect> rect, Rect& area) {
  // An explicit rect replaces the surface's clip instead of being intersected with it, so a caller
  // may reach pixels outside the clip but not outside the surface.
  area = rect ? *rect : surface.clip;
  if (!surface.ClipToSurface(area)) {
    // Callers report this case as success: a rectangle that is clipped away is nothing to do, not
    // an error.
    LastDrawnRect.left = -1;
    return false;
  }
  return true;
}

u32* Row32(Surface& s, s32 y) {
  return reinterpret_cast<u32*>(s.Row(y));
}

// f(pixel) for every 32-bit pixel of the area.
template <class F>
void ForEach32(Surface& s, const Rect& area, F f) {
  // Right and bottom are exclusive, and nothing is checked per pixel, so the area must already be
  // clipped to the surface.
  for (s32 y = area.top; y < area.bottom; ++y) {
    u32* row = Row32(s, y);
    for (s32 x = area.left; x < area.right; ++x) row[x] = f(row[x]);
  }
}
template <class F>
void ForEach8(Surface& s, const Rect& area, F f) {
  for (s32 y = area.top; y < area.bottom; ++y) {
    u8* row = s.Row(y);
    for (s32 x = area.left; x < area.right; ++x) row[x] = static_cast<u8>(f(row[x]));
  }
}
// Applies f(value, index) to the three low bytes and keeps the top byte. Index 0 is bits 0-7, 1 is
// bits 8-15 and 2 is bits 16-23, which is why callers lay out their arrays as blue, green, red.
// The results are not masked: f must return 0..255, or the excess spills into the next channel.
template <class F>
u32 PerColour(u32 p, F f) {
  return f(p & 0xFF, 0) | (f((p >> 8) & 0xFF, 1) << 8) | (f((p >> 16) & 0xFF, 2) << 16) |
         (p & 0xFF000000);
}
// The palette after a change of its colours: later brightness changes start from it.
void PaletteChanged(Surface& s) {
  // Without the reset, the next Brightness call would rebuild the palette from the old copy and
  // undo this change.
  s.basePalette.reset();
  s.ApplyPalette();
}

u32 LevelOf(u32 level, u32 value) {
  // Levels above 255 brighten: M(255 - e, v) + e.
  if (level <= 255) return M(level, value);
  // The weight falls as the offset rises. Level 355 gives e = 100, so the value is weighted by 155
  // and raised by 100; at 510 the weight is 0 and the offset 255.
  u32 e = level - 255;
  return M(255 - e, value) + e;
}

}  // namespace

// For 8-bit surfaces the palette is recomputed and the pixels stay as they are; for 32-bit
// surfaces a row routine chosen for the CPU tier rewrites the pixels of the rectangle.
bool Brightness(Surface& surface, u32 level, std::optional<Rect> rect) {
  if (surface.IsEmpty() || level > 510) return false;
  if (surface.bitsPerPixel == 8) {
    // A palette entry serves every pixel that uses it, so the change cannot be limited to a
    // rectangle.
    if (!surface.palette || rect) return false;
    // The copy is taken only at the first change. Later calls start from it again, so levels do
    // not accumulate: 100 followed by 200 gives the same palette as 200 alone.
    if (!surface.basePalette) surface.basePalette = std::make_unique<Palette>(*surface.palette);
    for (int i = 0; i < 256; ++i)
      (*surface.palette)[i] =
          PerColour((*surface.basePalette)[i], [&](u32 c, int) { return LevelOf(level, c); });
    surface.ApplyPalette();
    surface.MarkChanged(surface.clip);
    return true;
  }
  Rect area;
  if (!ClipArea(surface, rect, area)) return true;
  if (level == 255) return true;
  RowParams p;
  p.level = level;
  RowFn fn = RowsFor(ActiveCpuTier()).fn[static_cast<int>(RowOp::Brightness)][0];
  for (s32 y = area.top; y < area.bottom; ++y) {
    u32* row = Row32(surface, y) + area.left;
    // The row is passed twice because the change is made in place. It already starts at area.left,
    // so the count is the width of the area.
    fn(p, row, row, nullptr, nullptr, area.Width());
  }
  surface.MarkChanged(area);
  return true;
}

namespace {

// Shared frame of the three colour operations: checks the surface, clips, then runs f on each
// pixel that is not the colour key. nothingToDo lets a caller skip the pixel loop when its
// parameters would change nothing.
template <class F>
ColourOpResult ColourOp(Surface& surface, std::optional<Rect> rect, bool nothingToDo, F f) {
  if (surface.IsEmpty() || surface.bitsPerPixel != 32) return ColourOpResult::Unsuitable;
  Rect area;
  if (!ClipArea(surface, rect, area)) return ColourOpResult::Ok;
  if (nothingToDo) {
    // Nothing is written, so this ends like a rectangle that was clipped away, without
    // MarkChanged.
    LastDrawnRect.left = -1;
    return ColourOpResult::Ok;
  }
  u32 key = surface.colourKey;
  // The whole 32-bit value is compared, top byte included. Key pixels stay untouched so that they
  // still match the key, which this operation leaves set.
  ForEach32(surface, area, [&](u32 p) { return p == key ? p : f(p); });
  surface.MarkChanged(area);
  return ColourOpResult::Ok;
}

}  // namespace

ColourOpResult BlendToColour(Surface& surface, u32 red, u32 green, u32 blue, u32 amount,
                             std::optional<Rect> rect) {
  // Only the low byte counts, so 256 acts like 0 and leaves the surface unchanged.
  amount &= 0xFF;
  u32 colour[3] = {blue & 0xFF, green & 0xFF, red & 0xFF};
  return ColourOp(surface, rect, amount == 0, [&](u32 p) {
    // The two weights add up to 255: amount 55 weighs the old value by 200 and the colour by 55.
    return PerColour(p, [&](u32 c, int i) { return M(255 - amount, c) + M(colour[i], amount); });
  });
}

ColourOpResult AddColour(Surface& surface, u32 red, u32 green, u32 blue, std::optional<Rect> rect) {
  u32 colour[3] = {blue & 0xFF, green & 0xFF, red & 0xFF};
  bool none = (colour[0] | colour[1] | colour[2]) == 0;
  return ColourOp(surface, rect, none, [&](u32 p) {
    // Saturates, since a sum above 255 would carry into the next channel: 200 + 100 gives 255.
    return PerColour(p, [&](u32 c, int i) { return std::min<u32>(255, c + colour[i]); });
  });
}

ColourOpResult SubtractColour(Surface& surface, u32 red, u32 green, u32 blue,
                              std::optional<Rect> rect) {
  u32 colour[3] = {blue & 0xFF, green & 0xFF, red & 0xFF};
  bool none = (colour[0] | colour[1] | colour[2]) == 0;
  return ColourOp(surface, rect, none, [&](u32 p) {
    // The comparison comes first because the values are unsigned: 50 - 80 would wrap round to a
    // huge number instead of stopping at 0.
    return PerColour(p, [&](u32 c, int i) { return c > colour[i] ? c - colour[i] : 0u; });
  });
}

namespace {
// The weights for blue, green and red add up to 256, so the shift by 8 keeps the result within a
// byte: white stays 255 and pure red becomes 77 * 255 >> 8 = 76.
u32 GreyOf(u32 p) {
  return (29 * (p & 0xFF) + 150 * ((p >> 8) & 0xFF) + 77 * ((p >> 16) & 0xFF)) >> 8;
}
}  // namespace

// On 8-bit surfaces each index is replaced by the grey value of its palette colour, and the
// palette by a grey one. On 32-bit surfaces the grey goes into all three colour bytes and the
// alpha stays.
GreyscaleResult Greyscale(Surface& surface, std::optional<Rect> rect) {
  if (surface.IsEmpty()) return GreyscaleResult::Unsuitable;
  if (surface.bitsPerPixel == 8) {
    if (!surface.palette) return GreyscaleResult::Unsuitable;
    if (rect) return GreyscaleResult::RectOn8Bit;
    u8 map[256];
    // The map has to be complete before the palette is overwritten below, since it is computed
    // from the old colours.
    for (int i = 0; i < 256; ++i) map[i] = static_cast<u8>(GreyOf((*surface.palette)[i]));
    ForEach8(surface, surface.Whole(), [&](u8 v) { return map[v]; });
    *surface.palette = GreyPalette();
    PaletteChanged(surface);
    // The pixel values have been renumbered, so a key chosen among the old ones no longer picks
    // out the same pixels.
    surface.ClearColourKey();
    surface.MarkChanged(surface.Whole());
    return GreyscaleResult::Ok;
  }
  Rect area;
  if (!ClipArea(surface, rect, area)) return GreyscaleResult::Ok;
  ForEach32(surface, area, [](u32 p) {
    u32 g = GreyOf(p);
    return (p & 0xFF000000) | g << 16 | g << 8 | g;
  });
  surface.ClearColourKey();
  surface.MarkChanged(area);
  return GreyscaleResult::Ok;
}

ColourBalanceResult ColourBalance(Surface& surface, s32 mulRed, s32 mulGreen, s32 mulBlue,
                                  s32 addRed, s32 addGreen, s32 addBlue, std::optional<Rect> rect) {
  if (surface.IsEmpty() || (surface.bitsPerPixel == 8 && !surface.palette))
    return ColourBalanceResult::Unsuitable;
  // Ordered blue, green, red to match the channel index that PerColour passes.
  s32 mul[3] = {mulBlue, mulGreen, mulRed}, add[3] = {addBlue, addGreen, addRed};
  // All parameters are checked before anything is written, so a rejected call leaves the surface
  // as it was.
  for (int i = 0; i < 3; ++i)
    if (mul[i] < 0 || mul[i] > 256 || add[i] < -255 || add[i] > 255)
      return ColourBalanceResult::BadParameter;
  auto f = [&](u32 p) {
    // Works in signed numbers because the offset may push the value below 0. With multiplier 192
    // and offset -20, a value of 200 becomes 200 * 192 / 128 - 20 = 280, which is out of range
    // until Clamp.
    return PerColour(
        p, [&](u32 c, int i) { return Clamp(static_cast<s32>(c) * mul[i] / 128 + add[i]); });
  };
  if (surface.bitsPerPixel == 8) {
    if (rect) return ColourBalanceResult::RectOn8Bit;
    // Only the palette changes: the indices, and so an index key, stay valid.
    for (u32& entry : *surface.palette) entry = f(entry);
    PaletteChanged(surface);
    surface.MarkChanged(surface.Whole());
    return ColourBalanceResult::Ok;
  }
  Rect area;
  if (!ClipArea(surface, rect, area)) return ColourBalanceResult::Ok;
  ForEach32(surface, area, f);
  surface.ClearColourKey();
  surface.MarkChanged(area);
  return ColourBalanceResult::Ok;
}

// Mode 0 inverts the colours, which on 8-bit surfaces means the palette. Other modes on 8-bit
// surfaces invert the pixel values themselves and therefore accept a rectangle.
NegativeResult Negative(Surface& surface, u32 mode, std::optional<Rect> rect) {
  if (surface.IsEmpty() || (surface.bitsPerPixel == 8 && !surface.palette))
    return NegativeResult::Unsuitable;
  if (surface.bitsPerPixel == 8 && mode == 0) {
    if (rect) return NegativeResult::RectOn8Bit;
    for (u32& entry : *surface.palette) entry ^= 0x00FFFFFF;
    PaletteChanged(surface);
    surface.MarkChanged(surface.Whole());
    return NegativeResult::Ok;
  }
  Rect area;
  if (!ClipArea(surface, rect, area)) return NegativeResult::Ok;
  if (surface.bitsPerPixel == 8) {
    ForEach8(surface, area, [](u8 v) { return 255 - v; });
  } else {
    // Flipping all bits of a byte equals 255 minus its value. Mode 1 inverts colours and alpha,
    // every other nonzero mode the alpha alone.
    u32 mask = mode == 0 ? 0x00FFFFFF : mode == 1 ? 0xFFFFFFFF : 0xFF000000;
    ForEach32(surface, area, [&](u32 p) { return p ^ mask; });
  }
  surface.ClearColourKey();
  surface.MarkChanged(area);
  return NegativeResult::Ok;
}

namespace {

// One smoothing pass over the area for pixels of type T, channel by channel. prev holds the row
// above as it was before filtering, cur the current row before filtering.
template <class T, class Combine>
void SmoothArea(Surface& s, const Rect& area, T* prev, T* cur, Combine combine) {
  const s32 w = area.Width();
  for (s32 y = area.top; y < area.bottom; ++y) {
    T* row = reinterpret_cast<T*>(s.Row(y)) + area.left;
    // The row is saved first because its pixels are overwritten from left to right while their
    // neighbours still need the old values. The row below can be read directly, as it has not been
    // filtered yet.
    std::copy(row, row + w, cur);
    const T* below =
        y + 1 < area.bottom ? reinterpret_cast<const T*>(s.Row(y + 1)) + area.left : nullptr;
    bool top = y == area.top, bottom = below == nullptr;
    for (s32 x = 0; x < w; ++x) {
      bool left = x == 0, right = x == w - 1;
      T c = cur[x];
      // Inner pixels weigh left, centre and right twice and the rows above and below once, 8 parts
      // in all.
      if (!top && !bottom && !left && !right) {
        row[x] =
            combine({prev[x], below[x], cur[x - 1], cur[x - 1], c, c, cur[x + 1], cur[x + 1]}, 8);
      } else if ((top || bottom) && (left || right)) {
        // A corner counts itself twice and its two neighbours inside the area once each. In the
        // top row prev holds nothing yet, so only the row below may be read there.
        T vertical = top ? below[x] : prev[x];
        T horizontal = left ? cur[x + 1] : cur[x - 1];
        row[x] = combine({c, c, vertical, horizontal}, 4);
      } else if (top || bottom) {
        row[x] = combine({cur[x - 1], cur[x + 1], c, top ? below[x] : prev[x]}, 4);
      } else {
        // On the left and right edges the neighbour outside the area is left out, which leaves
        // four samples of equal weight.
        row[x] = combine({prev[x], below[x], c, left ? cur[x + 1] : cur[x - 1]}, 4);
      }
    }
    // The unfiltered copy of this row becomes the row above for the next one, and the older buffer
    // is reused.
    std::swap(prev, cur);
  }
}

}  // namespace

SmoothResult Smooth(Surface& surface, u32 strength, std::optional<Rect> rect) {
  if (surface.IsEmpty()) return SmoothResult::Empty;
  Rect area = rect ? *rect : surface.clip;
  // At least 4 by 4 pixels means that no pixel lies on two opposite edges, which SmoothArea relies
  // on when it picks a neighbour.
  if (!surface.ClipToSurface(area) || area.Width() < 4 || area.Height() < 4)
    return SmoothResult::TooSmall;
  size_t w = static_cast<size_t>(area.Width());
  if (surface.bitsPerPixel == 8) {
    // One allocation holds both row copies, prev in the first half and cur in the second. It is
    // made before any pixel changes, so running out of memory leaves the surface intact.
    std::unique_ptr<u8[]> buffer(new (std::nothrow) u8[2 * w]);
    if (!buffer) return SmoothResult::OutOfMemory;
    SmoothArea<u8>(surface, area, buffer.get(), buffer.get() + w,
                   [](std::initializer_list<u8> v, u32 n) {
                     u32 sum = 0;
                     // The 8-bit values are averaged as plain numbers; the palette is not
                     // consulted.
                     for (u8 x : v) sum += x;
                     return static_cast<u8>(sum / n);
                   });
  } else {
    std::unique_ptr<u32[]> buffer(new (std::nothrow) u32[2 * w]);
    if (!buffer) return SmoothResult::OutOfMemory;
    // Strengths 0 and 1 keep the top five bits of each colour byte, as the packed sums do.
    u32 mask = strength >= 2 ? 0xFF : 0xF8;
    // Strength 1 adds back 7 for the three bits masked off. The largest average is then 248 + 7 =
    // 255, so the sum stays within its byte.
    u32 bias = strength == 1 ? 7 : 0;
    SmoothArea<u32>(surface, area, buffer.get(), buffer.get() + w,
                    [&](std::initializer_list<u32> v, u32 n) {
                      u32 out = 0;
                      // Only the three colour bytes are averaged; the alpha of a filtered pixel
                      // becomes 0.
                      for (int c = 0; c < 24; c += 8) {
                        u32 sum = 0;
                        for (u32 x : v) sum += (x >> c) & mask;
                        out |= (sum / n + bias) << c;
                      }
                      return out;
                    });
  }
  surface.ClearColourKey();
  surface.MarkChanged(area);
  return SmoothResult::Ok;
}

// Fills each block with the colour of its top-left pixel. The alignment only sets the size of the
// first column and row of blocks; the following ones are blockSize wide and high until the area
// ends.
MosaicResult Mosaic(Surface& surface, u32 blockSize, u32 alignment, std::optional<Rect> rect) {
  if (surface.IsEmpty()) return MosaicResult::Empty;
  Rect area;
  if (!ClipArea(surface, rect, area)) return MosaicResult::Ok;
  s32 rw = area.Width(), rh = area.Height();
  if (blockSize < 2 || rw < 3 || rh < 3) {
    LastDrawnRect.left = -1;
    return MosaicResult::Ok;
  }
  // Limited so that the conversion to a signed size cannot turn negative.
  s32 n = static_cast<s32>(std::min<u32>(blockSize, 0x7FFFFFFF));
  // Size of the first block when the grid is centred: 10 pixels in blocks of 4 give 3, so the
  // blocks are 3, 4 and 3. A remainder of 0 becomes a full block, because a first block of 0 would
  // never advance the loop below.
  auto centred = [&](s32 size) {
    if (size <= n) return n;
    s32 first = ((size - n) / 2) % n;
    return first == 0 ? n : first;
  };
  // Puts the short block first so that the last one ends flush with the far edge: 10 pixels in
  // blocks of 4 give 2, 4 and 4.
  auto modulus = [&](s32 size) { return size % n == 0 ? n : size % n; };
  s32 firstW, firstH;
  switch (alignment) {
    case 1:
      firstW = n, firstH = n;
      break;
    case 2:
      firstW = modulus(rw), firstH = n;
      break;
    case 3:
      firstW = n, firstH = modulus(rh);
      break;
    case 4:
      firstW = modulus(rw), firstH = modulus(rh);
      break;
    default:
      firstW = centred(rw), firstH = centred(rh);
      break;
  }
  bool wide = surface.bitsPerPixel == 32;
  for (s32 by = area.top; by < area.bottom;) {
    // The last block is cut off at the edge of the area. This also covers a first block larger
    // than the area.
    s32 bh = std::min(by == area.top ? firstH : n, area.bottom - by);
    for (s32 bx = area.left; bx < area.right;) {
      s32 bw = std::min(bx == area.left ? firstW : n, area.right - bx);
      if (wide) {
        // Read before the block is filled. Blocks do not overlap, so this pixel still has its
        // original value.
        u32 c = Row32(surface, by)[bx];
        for (s32 y = by; y < by + bh; ++y) std::fill_n(Row32(surface, y) + bx, bw, c);
      } else {
        u8 c = surface.Row(by)[bx];
        for (s32 y = by; y < by + bh; ++y) std::fill_n(surface.Row(y) + bx, bw, c);
      }
      bx += bw;
    }
    by += bh;
  }
  surface.ClearColourKey();
  surface.MarkChanged(area);
  return MosaicResult::Ok;
}

namespace {
// f(value) on the alpha bytes of a 32-bit surface or the values of an 8-bit one.
template <class F>
void ForEachAlpha(Surface& s, const Rect& area, F f) {
  if (s.bitsPerPixel == 8)
    ForEach8(s, area, f);
  else
    ForEach32(s, area, [&](u32 p) { return (p & 0x00FFFFFF) | (f(p >> 24) << 24); });
}
}  // namespace

// Levels up to 254 scale the alpha down and levels from 257 raise it. Both 255 and 256 leave it
// alone, so the upper half starts one step later than in Brightness and ends at 511.
bool AlphaLevel(Surface& surface, u32 level, std::optional<Rect> rect) {
  if (surface.IsEmpty() || level > 511) return false;
  Rect area;
  if (!ClipArea(surface, rect, area)) return true;
  if (level == 255 || level == 256) return true;
  ForEachAlpha(surface, area, [&](u32 a) -> u32 {
    if (level < 256) return M(level, a);
    // Level 356 gives e = 100: the old alpha is weighted by 155 and raised by 100.
    u32 e = level - 256;
    return M(255 - e, a) + e;
  });
  return true;
}

// Multiplier 128 with offset 0 changes nothing. Multiplier 64 with offset 10 turns an alpha of 200
// into 200 * 64 / 128 + 10 = 110.
bool AlphaContrast(Surface& surface, s32 multiplier, s32 offset, std::optional<Rect> rect) {
  if (surface.IsEmpty() || multiplier < 0 || multiplier > 256 || offset < -255 || offset > 255)
    return false;
  Rect area;
  if (!ClipArea(surface, rect, area)) return true;
  ForEachAlpha(surface, area, [&](u32 a) -> u32 {
    return Clamp(static_cast<s32>(a) * multiplier / 128 + offset);
  });
  return true;
}

}  // namespace orb
