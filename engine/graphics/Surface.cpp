#include "graphics/Surface.h"

#include <cstring>
#include <new>

namespace orb {

thread_local constinit Rect LastDrawnRect{};

namespace {

// Pixels start 32-byte aligned so that vector row loops need no unaligned head.
constexpr size_t kPixelAlignment = 32;
// No picture of a game comes near this; refusing larger sizes keeps a bad argument from asking the
// system for gigabytes.
constexpr u64 kMaxPixelBytes = u64{1} << 30;

// Rounds a row up to a multiple of 4 bytes: 5 pixels at 8 bits take 5 bytes, and (5 + 3) & ~3
// gives 8. At 32 bits a row is already a multiple.
u32 PitchFor(s32 width, u32 bitsPerPixel) {
  u64 bytes = static_cast<u64>(width) * (bitsPerPixel / 8);
  return static_cast<u32>((bytes + 3) & ~u64{3});
}

// The weights add up to 256, so the shift by 8 keeps white at 255; pure red gives 77 * 255 >> 8 =
// 76.
u32 GreyOf(u32 pixel) {
  u32 red = (pixel >> 16) & 0xFF;
  u32 green = (pixel >> 8) & 0xFF;
  u32 blue = pixel & 0xFF;
  return (77 * red + 150 * green + 29 * blue) >> 8;
}

// A pixel buffer with its alignment; the unit of Create and ConvertDepth.
struct PixelBlock {
  // Owns the memory. pixels points somewhere inside it, so the buffer must be freed through this
  // pointer and the two must move together.
  std::unique_ptr<u8[]> allocation;
  u8* pixels = nullptr;
  u32 pitch = 0;
};

bool AllocatePixels(PixelBlock& block, s32 width, s32 height, u32 bitsPerPixel) {
  block.pitch = PitchFor(width, bitsPerPixel);
  u64 bytes = static_cast<u64>(block.pitch) * static_cast<u64>(height);
  if (bytes > kMaxPixelBytes) return false;
  // Zeroed, as a fresh section is: never last use's heap bytes on screen, and runs repeat exactly.
  block.allocation.reset(new (std::nothrow) u8[bytes + kPixelAlignment - 1]());
  if (!block.allocation) return false;
  auto address = reinterpret_cast<uintptr_t>(block.allocation.get());
  // The 31 spare bytes leave room for this step. An address with remainder 8 moves forward 24; the
  // outer modulo turns a step of 32 into 0 when the address is already aligned.
  block.pixels =
      block.allocation.get() + ((kPixelAlignment - address % kPixelAlignment) % kPixelAlignment);
  return true;
}

}  // namespace

Palette GreyPalette() {
  Palette palette;
  for (u32 i = 0; i < 256; ++i) palette[i] = (i << 16) | (i << 8) | i;
  return palette;
}

void Surface::BuildRowTable() {
  // A table of the right length whose first entry is the current buffer is kept. ConvertDepth
  // clears the table because it replaces the buffer and the pitch.
  if (rowTable.size() == static_cast<size_t>(height) && (height == 0 || rowTable[0] == pixels))
    return;
  rowTable.resize(static_cast<size_t>(height));
  for (s32 y = 0; y < height; ++y) rowTable[static_cast<size_t>(y)] = Row(y);
}

SurfaceCreateResult Surface::Create(s32 newWidth, s32 newHeight, u32 newBitsPerPixel,
                                    SurfaceStorage newStorage) {
  // The old contents go before the arguments are checked, so a failed Create leaves the surface
  // empty rather than unchanged.
  Release();
  if (newWidth <= 0 || newHeight <= 0 || (newBitsPerPixel != 8 && newBitsPerPixel != 32))
    return SurfaceCreateResult::BadParameters;
  PixelBlock block;
  if (!AllocatePixels(block, newWidth, newHeight, newBitsPerPixel))
    return SurfaceCreateResult::OutOfMemory;
  if (newStorage == SurfaceStorage::SectionWithGrid) {
    grid.reset(new (std::nothrow) DirtyGrid);
    if (!grid) return SurfaceCreateResult::OutOfMemory;
    // Rounded up, so a partial cell at the right or bottom edge still gets an entry.
    grid->columns = (newWidth + DirtyGrid::kCellSize - 1) / DirtyGrid::kCellSize;
    grid->rows = (newHeight + DirtyGrid::kCellSize - 1) / DirtyGrid::kCellSize;
    grid->cells.assign(static_cast<size_t>(grid->columns) * static_cast<size_t>(grid->rows), 0);
  }
  allocation = std::move(block.allocation);
  pixels = block.pixels;
  pitch = block.pitch;
  // Storage has to be set before SetPalette below, because ApplyPalette asks HasSection whether to
  // fill the section's colours.
  storage = newStorage;
  bitsPerPixel = static_cast<u8>(newBitsPerPixel);
  width = newWidth;
  height = newHeight;
  clip = Whole();
  colourKey = kNoColourKey;
  if (bitsPerPixel == 8) {
    SetPalette(GreyPalette());
    if (!palette) {
      Release();
      return SurfaceCreateResult::OutOfMemory;
    }
  }
  return SurfaceCreateResult::Ok;
}

void Surface::Release() {
  allocation.reset();
  pixels = nullptr;
  palette.reset();
  basePalette.reset();
  sectionColours.reset();
  grid.reset();
  rowTable.clear();
  rowTable.shrink_to_fit();
  colourKey = kNoColourKey;
  storage = SurfaceStorage::Memory;
  bitsPerPixel = 0;
  width = 0;
  height = 0;
  pitch = 0;
  clip = Rect{};
}

void Surface::SetClip(std::optional<Rect> rect) {
  if (!rect) {
    clip = Whole();
    return;
  }
  // An empty or inverted rectangle is ignored and the current clip stays. Others are cut to the
  // surface: on 640 x 480, (-10, 20, 700, 500) becomes (0, 20, 640, 480).
  if (rect->top >= rect->bottom || rect->left >= rect->right) return;
  clip.left = std::max(rect->left, 0);
  clip.top = std::max(rect->top, 0);
  clip.right = std::min(rect->right, width);
  clip.bottom = std::min(rect->bottom, height);
}

// Cuts the caller's rectangle in place, against the clip rather than the full surface. It is
// modified even when the result is false, meaning nothing is left to draw.
bool Surface::ClipToSurface(Rect& rect) const {
  rect.left = std::max(rect.left, clip.left);
  rect.top = std::max(rect.top, clip.top);
  rect.right = std::min(rect.right, clip.right);
  rect.bottom = std::min(rect.bottom, clip.bottom);
  return !rect.Empty();
}

void Surface::MarkChanged(std::optional<Rect> rect) {
  if (rect) {
    LastDrawnRect = *rect;
    if (dirty) {
      // The dirty area is one bounding box: (0, 0, 10, 10) joined with (20, 5, 30, 8) gives (0, 0,
      // 30, 10), including the untouched gap.
      dirtyRect.left = std::min(dirtyRect.left, rect->left);
      dirtyRect.top = std::min(dirtyRect.top, rect->top);
      dirtyRect.right = std::max(dirtyRect.right, rect->right);
      dirtyRect.bottom = std::max(dirtyRect.bottom, rect->bottom);
    } else {
      dirty = 1;
      dirtyRect = *rect;
    }
  } else {
    dirty = 1;
    dirtyRect = Whole();
    LastDrawnRect = Whole();
  }
  // The grid is marked from this call's rectangle, not the joined one, so cells in such a gap stay
  // unmarked.
  if (!grid || LastDrawnRect.Empty()) return;
  // Callers pass clipped rectangles; clamping again keeps a careless caller from writing outside.
  constexpr s32 kCell = DirtyGrid::kCellSize;
  s32 firstColumn = std::max(LastDrawnRect.left, 0) / kCell;
  // right and bottom are exclusive, hence the - 1: a rectangle ending exactly on a cell border
  // does not mark the next cell.
  s32 lastColumn = std::min((LastDrawnRect.right - 1) / kCell, grid->columns - 1);
  s32 firstRow = std::max(LastDrawnRect.top, 0) / kCell;
  s32 lastRow = std::min((LastDrawnRect.bottom - 1) / kCell, grid->rows - 1);
  for (s32 row = firstRow; row <= lastRow; ++row)
    for (s32 column = firstColumn; column <= lastColumn; ++column)
      grid->cells[static_cast<size_t>(row * grid->columns + column)] = 1;
}

ConvertDepthResult Surface::ConvertDepth(u32 newBitsPerPixel) {
  if (IsEmpty()) return ConvertDepthResult::Empty;
  if (newBitsPerPixel == bitsPerPixel || (newBitsPerPixel != 8 && newBitsPerPixel != 32))
    return ConvertDepthResult::BadDepth;
  // Everything that can fail is allocated before any member changes, so an error return leaves the
  // surface as it was.
  PixelBlock block;
  if (!AllocatePixels(block, width, height, newBitsPerPixel))
    return ConvertDepthResult::OutOfMemory;
  std::unique_ptr<Palette> newPalette;
  if (newBitsPerPixel == 8) {
    newPalette.reset(new (std::nothrow) Palette(GreyPalette()));
    if (!newPalette) return ConvertDepthResult::OutOfMemory;
  }
  for (s32 y = 0; y < height; ++y) {
    const u8* from = Row(y);
    u8* to = block.pixels + static_cast<size_t>(y) * block.pitch;
    if (newBitsPerPixel == 32) {
      for (s32 x = 0; x < width; ++x) {
        // The top byte is cleared, so converted pixels have alpha 0.
        u32 colour = (*palette)[from[x]] & 0x00FFFFFF;
        std::memcpy(to + 4 * x, &colour, 4);
      }
    } else {
      for (s32 x = 0; x < width; ++x) {
        u32 pixel;
        std::memcpy(&pixel, from + 4 * x, 4);
        to[x] = static_cast<u8>(GreyOf(pixel));
      }
    }
  }
  if (newBitsPerPixel == 32) {
    // The key is an index here and must become that entry's colour while the old palette still
    // exists.
    if (colourKey != kNoColourKey) colourKey = (*palette)[colourKey & 0xFF] & 0x00FFFFFF;
    palette.reset();
    basePalette.reset();
    sectionColours.reset();
  } else {
    // Different colours can share one grey, so a colour key has no exact counterpart after the
    // conversion and is dropped.
    colourKey = kNoColourKey;
    palette = std::move(newPalette);
    basePalette.reset();
    ApplyPalette();
  }
  allocation = std::move(block.allocation);
  pixels = block.pixels;
  pitch = block.pitch;
  bitsPerPixel = static_cast<u8>(newBitsPerPixel);
  // Without its grid the surface is a plain section, and MarkChanged keeps only the dirty
  // rectangle from here on.
  if (storage == SurfaceStorage::SectionWithGrid) storage = SurfaceStorage::Section;
  grid.reset();
  rowTable.clear();
  return ConvertDepthResult::Ok;
}

DuplicateResult Surface::Duplicate(Surface& destination, const Surface& source, u32 storageMode) {
  // Must come first: Create releases the destination, which would destroy the pixels about to be
  // copied.
  if (&destination == &source) return DuplicateResult::BadSlots;
  if (source.IsEmpty()) return DuplicateResult::SourceEmpty;
  SurfaceStorage kind;
  // 2 follows the source; otherwise bit 0 decides, so 1 and 3 give a section, 0 and 4 plain
  // memory. The copy never gets a grid.
  if (storageMode == 2)
    kind = source.HasSection() ? SurfaceStorage::Section : SurfaceStorage::Memory;
  else
    kind = (storageMode & 1) ? SurfaceStorage::Section : SurfaceStorage::Memory;
  if (destination.Create(source.width, source.height, source.bitsPerPixel, kind) !=
      SurfaceCreateResult::Ok)
    return DuplicateResult::CreateFailed;
  if (source.bitsPerPixel == 8 && !CopyPalette(destination, source))
    return DuplicateResult::PaletteFailed;
  // One block copy is enough because equal width and depth give both surfaces the same pitch.
  std::memcpy(destination.pixels, source.pixels,
              static_cast<size_t>(source.pitch) * static_cast<size_t>(source.height));
  // Set after Create, which resets the key.
  destination.colourKey = source.colourKey;
  return DuplicateResult::Ok;
}

namespace {

// Fill and FillKeepAlpha share the clipping and bookkeeping; the row writer differs.
template <typename WriteRow>
bool FillRect(Surface& surface, std::optional<Rect> rect, WriteRow writeRow) {
  // Without a rectangle the clip itself is filled. A fully clipped fill still counts as success
  // but marks nothing changed.
  Rect area = rect ? *rect : surface.clip;
  if (!surface.ClipToSurface(area)) {
    LastDrawnRect.left = -1;
    return true;
  }
  for (s32 y = area.top; y < area.bottom; ++y) writeRow(surface.Row(y), area.left, area.right);
  surface.MarkChanged(area);
  return true;
}

}  // namespace

bool Surface::Fill(u32 red, u32 green, u32 blue, std::optional<Rect> rect) {
  if (IsEmpty()) return false;
  if (bitsPerPixel == 8) {
    s32 index = FindPaletteIndex(red, green, blue);
    // A colour with no exact palette match is filled as index 0.
    u8 value = static_cast<u8>(index < 0 ? 0 : index);
    return FillRect(*this, rect, [value](u8* row, s32 left, s32 right) {
      std::memset(row + left, value, static_cast<size_t>(right - left));
    });
  }
  u32 colour = PackColour(red, green, blue);
  return FillRect(*this, rect, [colour](u8* row, s32 left, s32 right) {
    for (s32 x = left; x < right; ++x) std::memcpy(row + 4 * x, &colour, 4);
  });
}

bool Surface::FillKeepAlpha(u32 red, u32 green, u32 blue, std::optional<Rect> rect) {
  if (IsEmpty() || bitsPerPixel != 32) return false;
  u8 b = static_cast<u8>(blue), g = static_cast<u8>(green), r = static_cast<u8>(red);
  return FillRect(*this, rect, [b, g, r](u8* row, s32 left, s32 right) {
    for (s32 x = left; x < right; ++x) {
      // Bytes lie in memory as blue, green, red, alpha; the fourth is skipped.
      row[4 * x] = b;
      row[4 * x + 1] = g;
      row[4 * x + 2] = r;
    }
  });
}

// Covers the whole surface whatever the clip, without touching the dirty state or LastDrawnRect.
bool Surface::SetAlphaAll(u32 alpha) {
  if (IsEmpty() || bitsPerPixel != 32) return false;
  u8 value = static_cast<u8>(alpha);
  for (s32 y = 0; y < height; ++y) {
    u8* row = Row(y);
    for (s32 x = 0; x < width; ++x) row[4 * x + 3] = value;
  }
  return true;
}

bool Surface::SetPixel(s32 x, s32 y, u32 c1, u32 c2, u32 c3) {
  if (IsEmpty() || x < 0 || y < 0 || x >= width || y >= height) return false;
  if (bitsPerPixel == 8) {
    // At 8 bits c1 is the palette index itself, and c2 and c3 are ignored. The clip does not apply
    // at either depth, only the surface bounds.
    Row(y)[x] = static_cast<u8>(c1);
  } else {
    u32 colour = PackColour(c1, c2, c3);
    std::memcpy(Row(y) + 4 * x, &colour, 4);
  }
  MarkChanged(Rect{x, y, x + 1, y + 1});
  return true;
}

// Gives the index at 8 bits and the whole 32-bit word, top byte included, otherwise; -1 for a
// point outside or an empty surface.
s32 Surface::GetPixel(s32 x, s32 y) const {
  if (IsEmpty() || x < 0 || y < 0 || x >= width || y >= height) return -1;
  if (bitsPerPixel == 8) return Row(y)[x];
  u32 pixel;
  std::memcpy(&pixel, Row(y) + 4 * x, 4);
  return static_cast<s32>(pixel);
}

s32 Surface::FindPaletteIndex(u32 red, u32 green, u32 blue) const {
  if (!palette) return -1;
  u32 wanted = PackColour(red, green, blue);
  // With duplicate colours the lowest index wins. The top byte of each entry is left out of the
  // comparison.
  for (s32 i = 0; i < 256; ++i)
    if (((*palette)[static_cast<size_t>(i)] & 0x00FFFFFF) == wanted) return i;
  return -1;
}

void Surface::SetColourKeyFromPixel(s32 x, s32 y) {
  colourKey = static_cast<u32>(GetPixel(x, y));
}

void Surface::SetColourKey(u32 red, u32 green, u32 blue) {
  if (IsEmpty()) return;
  if (bitsPerPixel == 8)
    colourKey = static_cast<u32>(FindPaletteIndex(red, green, blue));
  else
    colourKey = PackColour(red, green, blue);
}

bool Surface::CopyPalette(Surface& destination, const Surface& source) {
  if (destination.bitsPerPixel != 8 || source.bitsPerPixel != 8 || !source.palette) return false;
  if (&destination == &source) return true;
  destination.SetPalette(*source.palette);
  // SetPalette returns nothing, so a failed allocation shows only as a missing palette.
  return destination.palette != nullptr;
}

bool Surface::SetPaletteEntry(u32 index, u32 red, u32 green, u32 blue, u32 apply) {
  if (!palette) return false;
  u32 colour = PackColour(red, green, blue);
  // The index wraps at 256, so 256 addresses entry 0.
  u32& entry = (*palette)[index & 0xFF];
  if (entry == colour) return true;
  entry = colour;
  // With apply 0 the edit stays in the palette, and the section keeps its earlier colours until a
  // later ApplyPalette.
  if (apply) ApplyPalette();
  return true;
}

bool Surface::FillPalette(u32 red, u32 green, u32 blue, u32 apply) {
  if (!palette) return false;
  palette->fill(PackColour(red, green, blue));
  if (apply) ApplyPalette();
  return true;
}

void Surface::ApplyPalette() {
  if (!palette || !HasSection()) return;
  // The section's copy is created on first use; if that allocation fails, the palette itself
  // remains valid.
  if (!sectionColours) {
    sectionColours.reset(new (std::nothrow) Palette);
    if (!sectionColours) return;
  }
  *sectionColours = *palette;
}

void Surface::SetPalette(const Palette& colours) {
  if (!palette) {
    palette.reset(new (std::nothrow) Palette);
    // Failure leaves palette null, which Create and CopyPalette check for afterwards.
    if (!palette) return;
  }
  *palette = colours;
  ApplyPalette();
}

}  // namespace orb
