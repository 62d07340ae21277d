#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "common/Types.h"

namespace orb {

// Left, top, right, bottom; right and bottom are exclusive.
struct Rect {
  s32 left = 0;
  s32 top = 0;
  s32 right = 0;
  s32 bottom = 0;

  bool Empty() const { return left >= right || top >= bottom; }
  s32 Width() const { return right - left; }
  s32 Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// The rectangle changed by the most recent drawing operation on any surface; left is -1 when that
// operation was clipped away completely. One per thread: the animation thread draws into its own
// surfaces, and what it draws must not show through the scripts' GetLastDrawnRect.
// constinit: no dynamic initialisation, so every use reaches the variable directly rather than
// through a thread-local wrapper call (which the sanitizer build saw return null).
extern thread_local constinit Rect LastDrawnRect;

// How a surface holds its pixels. A section is a plain buffer that the display may copy from (and
// that keeps a colour table of its own for 8-bit pixels); Memory surfaces are never presented.
enum class SurfaceStorage : u8 {
  Memory = 0,
  Section = 1,
  SectionWithGrid = 2,
};

// One byte per 24 x 24 cell in row-major order: 1 when the cell was drawn into since it was last
// presented.
struct DirtyGrid {
  static constexpr s32 kCellSize = 24;

  s32 columns = 0;
  s32 rows = 0;
  std::vector<u8> cells;

  void Clear() { std::fill(cells.begin(), cells.end(), u8{0}); }
  u8 Cell(s32 column, s32 row) const { return cells[static_cast<size_t>(row * columns + column)]; }
};

// 256 entries; each is blue, green, red, reserved in memory order, so as a value 0x00RRGGBB.
using Palette = std::array<u32, 256>;

inline constexpr u32 kNoColourKey = 0xFFFFFFFF;

// Packs three script colour components into a 32-bit pixel with alpha 0.
constexpr u32 PackColour(u32 red, u32 green, u32 blue) {
  return ((red & 0xFF) << 16) | ((green & 0xFF) << 8) | (blue & 0xFF);
}
// Entry i is grey level i.
Palette GreyPalette();

enum class SurfaceCreateResult : u32 {
  Ok = 0,
  BadParameters = 1,  // width or height <= 0, or bitsPerPixel not 8 or 32
  OutOfMemory = 2,
};

enum class ConvertDepthResult : u32 {
  Ok = 0,
  Empty = 1,
  BadDepth = 2,  // equal to the current depth, or neither 8 nor 32
  OutOfMemory = 3,
};

enum class DuplicateResult : u32 {
  Ok = 0,
  BadSlots = 1,  // reported by the slot table: the slots are equal or out of range
  SourceEmpty = 2,
  CreateFailed = 3,
  PaletteFailed = 4,
};

// A rectangular pixel buffer, 8-bit indexed with its own palette or 32-bit 0xAARRGGBB. Fields are
// public because the blitters and the display work on them directly; the operations below keep them
// consistent.
struct Surface {
  Surface() = default;
  ~Surface() = default;
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  Surface(Surface&&) noexcept = default;
  Surface& operator=(Surface&&) noexcept = default;

  // Pixel storage: pitch * height bytes plus room for aligning pixels.
  std::unique_ptr<u8[]> allocation;
  SurfaceStorage storage = SurfaceStorage::Memory;
  // Row 0 (the top row); null when the surface is empty.
  u8* pixels = nullptr;
  u8 bitsPerPixel = 0;
  s32 width = 0;
  s32 height = 0;
  // Bytes per row: bitsPerPixel / 8 * width rounded up to a multiple of 4.
  u32 pitch = 0;
  // kNoColourKey, a palette index (8-bit) or a whole pixel value compared with all four bytes.
  u32 colourKey = kNoColourKey;
  std::unique_ptr<Palette> palette;
  // Copy of the palette taken by the first brightness change; later changes start from it.
  std::unique_ptr<Palette> basePalette;
  // The colour table the display sees for an 8-bit section; palette changes reach it when applied.
  std::unique_ptr<Palette> sectionColours;
  Rect clip;
  u8 dirty = 0;
  Rect dirtyRect;
  std::unique_ptr<DirtyGrid> grid;
  // Row addresses, built on demand by the smooth scaler and the free-form mapper.
  std::vector<u8*> rowTable;
  // Working state of the last clipped blit into this surface.
  Rect blitSource;
  Rect blitDest;

  bool IsEmpty() const { return pixels == nullptr; }
  // Section and SectionWithGrid surfaces have what a device context stands for: the display can
  // copy from them.
  bool HasSection() const { return pixels != nullptr && storage != SurfaceStorage::Memory; }
  Rect Whole() const { return Rect{0, 0, width, height}; }
  u8* Row(s32 y) { return pixels + static_cast<size_t>(y) * pitch; }
  const u8* Row(s32 y) const { return pixels + static_cast<size_t>(y) * pitch; }
  // Builds rowTable if it is missing or stale.
  void BuildRowTable();

  // Releases what the surface held first; pixel memory is not cleared.
  [[nodiscard]] SurfaceCreateResult Create(s32 width, s32 height, u32 bitsPerPixel,
                                           SurfaceStorage storage);
  void Release();

  // nullopt sets the whole surface; an empty rectangle is ignored.
  void SetClip(std::optional<Rect> rect);
  // Intersects rect with clip in place; false when nothing is left.
  bool ClipToSurface(Rect& rect) const;
  // Records a drawn rectangle (already clipped to the surface) or, with nullopt, the whole surface.
  void MarkChanged(std::optional<Rect> rect);

  [[nodiscard]] ConvertDepthResult ConvertDepth(u32 bitsPerPixel);
  // storageMode 2 keeps the source's kind (never a grid); otherwise storageMode & 1.
  [[nodiscard]] static DuplicateResult Duplicate(Surface& destination, const Surface& source,
                                                 u32 storageMode);

  // Fill and FillKeepAlpha: nullopt means the clip. False only when the surface cannot be filled.
  bool Fill(u32 red, u32 green, u32 blue, std::optional<Rect> rect);
  bool FillKeepAlpha(u32 red, u32 green, u32 blue, std::optional<Rect> rect);
  bool SetAlphaAll(u32 alpha);
  bool SetPixel(s32 x, s32 y, u32 c1, u32 c2, u32 c3);
  s32 GetPixel(s32 x, s32 y) const;

  s32 FindPaletteIndex(u32 red, u32 green, u32 blue) const;
  void SetColourKeyFromPixel(s32 x, s32 y);
  void SetColourKey(u32 red, u32 green, u32 blue);
  void ClearColourKey() { colourKey = kNoColourKey; }
  bool HasColourKey() const { return colourKey != kNoColourKey; }

  static bool CopyPalette(Surface& destination, const Surface& source);
  bool SetPaletteEntry(u32 index, u32 red, u32 green, u32 blue, u32 apply);
  bool FillPalette(u32 red, u32 green, u32 blue, u32 apply);
  // Sets the whole palette into the section's colour table (nothing for Memory surfaces).
  void ApplyPalette();
  // Replaces the palette (8-bit surfaces) and applies it.
  void SetPalette(const Palette& colours);
};

}  // namespace orb
