#include "platform/sdl/SdlCursors.h"

#include <SDL.h>

#include <string_view>

namespace orb {
namespace {

// Cursor pictures, one string per row: 'X' black, '.' white, ' ' transparent. Black outlines on
// white fill, as the system's own cursors are, so they read on light and dark pictures alike.
using CursorArt = std::array<std::string_view, CursorBitmap::kSize>;

// clang-format off

// The system's arrow with a question mark beside it; hot spot at the arrow's tip (0, 0).
constexpr CursorArt kHelpArt = {
    "X                               ",
    "XX                              ",
    "X.X          ......             ",
    "X..X        ..XXXX..            ",
    "X...X       .XX..XX.            ",
    "X....X      .XX..XX.            ",
    "X.....X      .. .XX.            ",
    "X......X       .XX.             ",
    "X.......X     .XX.              ",
    "X........X    .XX.              ",
    "X.....XXXXX   ....              ",
    "X..X..X       .XX.              ",
    "X.X X..X      .XX.              ",
    "XX  X..X      ....              ",
    "X    X..X                       ",
    "     X..X                       ",
    "      X..X                      ",
    "      X..X                      ",
    "       XX                       ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
};

// Kind 7: a hand pointing straight up, its index finger along the left edge, so the corner of the
// fingertip is the hot spot (0, 0). The other fingers step down to the right and the thumb sticks
// out on the right of the palm.
constexpr CursorArt kHandArt = {
    "XXXX                            ",
    "X..X                            ",
    "X..X                            ",
    "X..X                            ",
    "X..X                            ",
    "X..XXX                          ",
    "X..X..XXX                       ",
    "X..X..X..XXX                    ",
    "X..X..X..X..X                   ",
    "X..X..X..X..X                   ",
    "X...........XXX                 ",
    "X...........X..X                ",
    "X..............X                ",
    "X.............X                 ",
    "X............X                  ",
    "X...........X                   ",
    " X.........X                    ",
    " X.........X                    ",
    " X.........X                    ",
    " XXXXXXXXXXX                    ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
};

// Kind 8: a quill lying at 45 degrees, writing with its nib at the bottom-left (0, 23), the
// feather's vanes widening towards the top right with the shaft drawn through them.
constexpr CursorArt kQuillArt = {
    "                                ",
    "                                ",
    "                    XX          ",
    "                 XXX.X          ",
    "              XXX....X          ",
    "            XX....X..X          ",
    "           X.....X...X          ",
    "          X.....X...X           ",
    "         X.....X....X           ",
    "        X.....X.....X           ",
    "       X.....X.....X            ",
    "       X....X.....X             ",
    "      X....X.....X              ",
    "      X...X.....X               ",
    "      X..X.....X                ",
    "     X..X.....X                 ",
    "     X.X....XX                  ",
    "    X.X..XXX                    ",
    "    XX.XX                       ",
    "   XXXX                         ",
    "  XXX                           ",
    " XXX                            ",
    " XX                             ",
    "X                               ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
};

// clang-format on

constexpr bool WellFormed(const CursorArt& art) {
  for (std::string_view row : art) {
    if (row.size() != CursorBitmap::kSize) return false;
    for (char pixel : row) {
      if (pixel != 'X' && pixel != '.' && pixel != ' ') return false;
    }
  }
  return true;
}
static_assert(WellFormed(kHelpArt) && WellFormed(kHandArt) && WellFormed(kQuillArt),
              "cursor pictures are 32 rows of 32 pixels");

constexpr CursorBitmap Draw(const CursorArt& art, s32 hotX, s32 hotY) {
  CursorBitmap bitmap;
  for (size_t y = 0; y < art.size(); ++y) {
    for (size_t x = 0; x < art[y].size(); ++x) {
      size_t byte = y * (CursorBitmap::kSize / 8) + x / 8;
      u8 bit = static_cast<u8>(0x80u >> (x % 8));
      if (art[y][x] != ' ') bitmap.mask[byte] |= bit;
      if (art[y][x] == 'X') bitmap.data[byte] |= bit;
    }
  }
  bitmap.hotX = hotX;
  bitmap.hotY = hotY;
  return bitmap;
}

constexpr CursorBitmap kHelpBitmap = Draw(kHelpArt, 0, 0);
constexpr CursorBitmap kHandBitmap = Draw(kHandArt, 0, 0);
constexpr CursorBitmap kQuillBitmap = Draw(kQuillArt, 0, 23);

enum class CursorSource : u8 { System, Drawn };

// Where each kind's cursor comes from; the index is the kind. SDL has no help cursor, so that one
// is drawn here.
struct KindShape {
  CursorSource source;
  SDL_SystemCursor system;  // System only
  DrawnCursor drawn;        // Drawn only
};

constexpr std::array<KindShape, kCursorKinds> kKindShapes = {{
    {CursorSource::System, SDL_SYSTEM_CURSOR_ARROW, DrawnCursor::Help},
    {CursorSource::System, SDL_SYSTEM_CURSOR_CROSSHAIR, DrawnCursor::Help},
    {CursorSource::Drawn, SDL_SYSTEM_CURSOR_ARROW, DrawnCursor::Help},
    {CursorSource::System, SDL_SYSTEM_CURSOR_NO, DrawnCursor::Help},
    {CursorSource::System, SDL_SYSTEM_CURSOR_SIZEALL, DrawnCursor::Help},
    {CursorSource::System, SDL_SYSTEM_CURSOR_WAITARROW, DrawnCursor::Help},
    {CursorSource::System, SDL_SYSTEM_CURSOR_WAIT, DrawnCursor::Help},
    {CursorSource::Drawn, SDL_SYSTEM_CURSOR_ARROW, DrawnCursor::Hand},
    {CursorSource::Drawn, SDL_SYSTEM_CURSOR_ARROW, DrawnCursor::Quill},
}};

}  // namespace

bool CursorBitmap::Opaque(s32 x, s32 y) const {
  if (x < 0 || y < 0 || x >= kSize || y >= kSize) return false;
  return (mask[static_cast<size_t>(y * (kSize / 8) + x / 8)] & (0x80u >> (x % 8))) != 0;
}

bool CursorBitmap::Black(s32 x, s32 y) const {
  if (!Opaque(x, y)) return false;
  return (data[static_cast<size_t>(y * (kSize / 8) + x / 8)] & (0x80u >> (x % 8))) != 0;
}

const CursorBitmap& DrawnCursorBitmap(DrawnCursor which) {
  switch (which) {
    case DrawnCursor::Hand:
      return kHandBitmap;
    case DrawnCursor::Quill:
      return kQuillBitmap;
    case DrawnCursor::Help:
      break;
  }
  return kHelpBitmap;
}

CursorSet::~CursorSet() {
  FreeAll();
}

SDL_Cursor* CursorSet::ForKind(u32 kind) {
  if (!HasCursor(kind)) return nullptr;
  if (!m_tried[kind]) {
    m_tried[kind] = true;
    const KindShape& shape = kKindShapes[kind];
    if (shape.source == CursorSource::System) {
      m_cursors[kind] = SDL_CreateSystemCursor(shape.system);
    } else {
      const CursorBitmap& bitmap = DrawnCursorBitmap(shape.drawn);
      m_cursors[kind] =
          SDL_CreateCursor(bitmap.data.data(), bitmap.mask.data(), CursorBitmap::kSize,
                           CursorBitmap::kSize, bitmap.hotX, bitmap.hotY);
    }
  }
  return m_cursors[kind] ? m_cursors[kind] : SDL_GetDefaultCursor();
}

void CursorSet::FreeAll() {
  // Quitting the video system frees every cursor itself; freeing ours after that would touch
  // cursors that are gone.
  bool videoUp = SDL_WasInit(SDL_INIT_VIDEO) != 0;
  for (SDL_Cursor*& cursor : m_cursors) {
    if (cursor && videoUp) {
      // The current cursor must not be freed while it is shown.
      if (SDL_GetCursor() == cursor) SDL_SetCursor(SDL_GetDefaultCursor());
      SDL_FreeCursor(cursor);
    }
    cursor = nullptr;
  }
  m_tried = {};
}

}  // namespace orb
