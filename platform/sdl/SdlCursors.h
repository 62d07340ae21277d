#pragma once

#include <array>

#include "common/Types.h"

struct SDL_Cursor;

namespace orb {

// A two-colour cursor in the form SDL_CreateCursor takes: one bit per pixel, rows of four bytes,
// the leftmost pixel in the high bit. Where the mask is set the pixel is black when its data bit
// is set and white otherwise; where it is clear the pixel is transparent.
struct CursorBitmap {
  static constexpr s32 kSize = 32;
  static constexpr size_t kBytes = kSize * kSize / 8;
  std::array<u8, kBytes> data{};
  std::array<u8, kBytes> mask{};
  s32 hotX = 0;
  s32 hotY = 0;

  // Whether the pixel is drawn at all (black or white).
  bool Opaque(s32 x, s32 y) const;
  bool Black(s32 x, s32 y) const;
};

// The cursors the program draws itself, for the shapes the system has no cursor for.
enum class DrawnCursor : u8 { Help, Hand, Quill };

[[nodiscard]] const CursorBitmap& DrawnCursorBitmap(DrawnCursor which);

// How the game's cursor kinds are shown: 0 arrow, 1 crosshair, 2 help, 3 "no", 4 four-way size, 5
// arrow with hourglass, 6 hourglass, 7 and 8 the program's own; anything else shows no cursor.
constexpr u32 kCursorKinds = 9;

// Main thread only, while the video system is up: the cursor of each kind, created on first use
// and kept until FreeAll.
class CursorSet {
 public:
  CursorSet() = default;
  CursorSet(const CursorSet&) = delete;
  CursorSet& operator=(const CursorSet&) = delete;
  ~CursorSet();

  // False for kinds that show no cursor over the game area.
  static bool HasCursor(u32 kind) { return kind < kCursorKinds; }
  // The cursor of a kind; the system's default cursor when this one could not be made (some video
  // drivers have no cursors at all), null for kinds without a cursor.
  SDL_Cursor* ForKind(u32 kind);
  void FreeAll();

 private:
  std::array<SDL_Cursor*, kCursorKinds> m_cursors{};
  std::array<bool, kCursorKinds> m_tried{};
};

}  // namespace orb
