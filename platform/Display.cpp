#include "platform/Display.h"

#include <algorithm>
#include <cstring>

#include "graphics/SurfaceTable.h"

namespace orb {

Viewport FitGameArea(s32 windowWidth, s32 windowHeight, s32 gameWidth, s32 gameHeight,
                     ScaleFilter filter) {
  if (windowWidth <= 0 || windowHeight <= 0 || gameWidth <= 0 || gameHeight <= 0) return {};
  s64 width = 0, height = 0;
  // For a 640 x 480 game in a 1000 x 600 window the factor is 1, so Sharp gives 640 x 480 at (180,
  // 60), while Smooth fills the height with 800 x 600 at (100, 0). A factor of 0 means no
  // full-size copy fits, and Sharp then shrinks the area as Smooth does.
  s32 wholeFactor = std::min(windowWidth / gameWidth, windowHeight / gameHeight);
  if (filter == ScaleFilter::Sharp && wholeFactor >= 1) {
    width = static_cast<s64>(gameWidth) * wholeFactor;
    height = static_cast<s64>(gameHeight) * wholeFactor;
  } else if (static_cast<s64>(windowWidth) * gameHeight <=
             static_cast<s64>(windowHeight) * gameWidth) {
    // The window is narrower than the game: full width, bars above and below.
    width = windowWidth;
    // The minimum of 1 keeps an extreme aspect from rounding the height down to an empty viewport.
    height = std::max<s64>(1, static_cast<s64>(windowWidth) * gameHeight / gameWidth);
  } else {
    height = windowHeight;
    width = std::max<s64>(1, static_cast<s64>(windowHeight) * gameWidth / gameHeight);
  }
  return Viewport{static_cast<s32>((windowWidth - width) / 2),
                  static_cast<s32>((windowHeight - height) / 2), static_cast<s32>(width),
                  static_cast<s32>(height)};
}

bool WindowToGame(const Viewport& viewport, s32 gameWidth, s32 gameHeight, s32 x, s32 y, s32& gameX,
                  s32& gameY) {
  if (viewport.width <= 0 || viewport.height <= 0) return false;
  s64 dx = static_cast<s64>(x) - viewport.x, dy = static_cast<s64>(y) - viewport.y;
  if (dx < 0 || dy < 0 || dx >= viewport.width || dy >= viewport.height) return false;
  // dx is below viewport.width, so the result stays below gameWidth: with 640 game pixels across
  // 800, dx 799 gives 639.
  gameX = static_cast<s32>(dx * gameWidth / viewport.width);
  gameY = static_cast<s32>(dy * gameHeight / viewport.height);
  return true;
}

void PresentedFrame::Resize(s32 width, s32 height) {
  m_width = width;
  m_height = height;
  m_pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
}

void PresentedFrame::CopyRect(const Surface& screen, const Rect& rect) {
  CopyRectTo(screen, rect, rect.top);
}

void PresentedFrame::CopyRectTo(const Surface& screen, const Rect& rect, s32 top) {
  CopyRectAt(screen, rect, rect.left, top);
}

void PresentedFrame::CopyRectAt(const Surface& screen, const Rect& rect, s32 x, s32 top) {
  size_t count = static_cast<size_t>(rect.Width());
  for (s32 y = rect.top; y < rect.bottom; ++y) {
    u32* out = m_pixels.data() +
               static_cast<size_t>(y - rect.top + top) * static_cast<size_t>(m_width) +
               static_cast<size_t>(x);
    const u8* row = screen.Row(y);
    if (screen.bitsPerPixel == 32) {
      const u8* in = row + static_cast<size_t>(rect.left) * 4;
      // The alpha byte is the scripts' own; the window shows colour only. One pass, which the
      // compiler vectorises.
      for (size_t i = 0; i < count; ++i) {
        u32 pixel;
        std::memcpy(&pixel, in + i * 4, 4);
        out[i] = pixel & 0x00FFFFFFu;
      }
    } else {
      // An 8-bit surface shows through the colour table its section holds.
      const Palette* colours =
          screen.sectionColours ? screen.sectionColours.get() : screen.palette.get();
      for (size_t i = 0; i < count; ++i) {
        u8 index = row[static_cast<size_t>(rect.left) + i];
        out[i] = colours ? ((*colours)[index] & 0x00FFFFFFu) : (0x010101u * index);
      }
    }
  }
  Rect shown{x, top, x + rect.Width(), top + rect.Height()};
  if (m_changed.Empty()) {
    m_changed = shown;
  } else {
    m_changed.left = std::min(m_changed.left, shown.left);
    m_changed.top = std::min(m_changed.top, shown.top);
    m_changed.right = std::max(m_changed.right, shown.right);
    m_changed.bottom = std::max(m_changed.bottom, shown.bottom);
  }
}

void PresentedFrame::Noticed() {
  if (!m_pending.exchange(true, std::memory_order_acq_rel) && m_notice) m_notice();
}

void PresentedFrame::CopyToWindow(const Surface& source, const Rect& rect, s32 x, s32 y) {
  if (source.IsEmpty() || (source.bitsPerPixel != 32 && source.bitsPerPixel != 8)) return;
  {
    ScopedLock lock(m_lock);
    if (m_pixels.empty()) return;
    Rect from{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, source.width),
              std::min(rect.bottom, source.height)};
    s64 toX = s64{x} + (from.left - rect.left);
    s64 toY = s64{y} + (from.top - rect.top);
    if (toX < 0) from.left += static_cast<s32>(-toX), toX = 0;
    if (toY < 0) from.top += static_cast<s32>(-toY), toY = 0;
    if (from.Empty() || toX >= m_width || toY >= m_height) return;
    from.right = std::min<s64>(from.right, from.left + (m_width - toX));
    from.bottom = std::min<s64>(from.bottom, from.top + (m_height - toY));
    if (from.Empty()) return;
    CopyRectAt(source, from, static_cast<s32>(toX), static_cast<s32>(toY));
  }
  Noticed();
}

void PresentedFrame::PresentStrip(const Surface& screen, s32 top, s32 rows) {
  if (screen.IsEmpty() || (screen.bitsPerPixel != 32 && screen.bitsPerPixel != 8)) return;
  {
    ScopedLock lock(m_lock);
    // Before the first presentation the frame takes the whole screen, so the strip has a place.
    if (screen.width != m_width || screen.height != m_height) {
      Resize(screen.width, screen.height);
      CopyRect(screen, screen.Whole());
    }
    // Rows that fall outside the frame (or the screen) are dropped.
    s32 first = std::max(0, -top);
    s32 last = std::min({rows, m_height - top, screen.height});
    if (first >= last) return;
    CopyRectTo(screen, Rect{0, first, screen.width, last}, top + first);
  }
  if (!m_pending.exchange(true, std::memory_order_acq_rel) && m_notice) m_notice();
}

u32 PresentedFrame::Present(Surface& screen, const Rect* keepOut) {
  if (screen.IsEmpty() || !screen.dirty) return 0;
  if (screen.bitsPerPixel != 32 && screen.bitsPerPixel != 8) return 0;
  u32 copied = 0;
  // A rectangle of the screen, without its part inside keepOut: up to four pieces, above, left,
  // right and below.
  auto copyOutside = [&](Rect r) {
    const Rect* k = keepOut;
    if (!k || k->Empty() || r.right <= k->left || k->right <= r.left || r.bottom <= k->top ||
        k->bottom <= r.top) {
      CopyRect(screen, r);
      return;
    }
    auto piece = [&](const Rect& part) {
      if (!part.Empty()) CopyRect(screen, part);
    };
    piece(Rect{r.left, r.top, r.right, std::max(r.top, k->top)});
    s32 top = std::max(r.top, k->top), bottom = std::min(r.bottom, k->bottom);
    piece(Rect{r.left, top, std::max(r.left, k->left), bottom});
    piece(Rect{std::min(r.right, k->right), top, r.right, bottom});
    piece(Rect{r.left, std::min(r.bottom, k->bottom), r.right, r.bottom});
  };
  {
    ScopedLock lock(m_lock);
    bool whole = false;
    if (screen.width != m_width || screen.height != m_height) {
      Resize(screen.width, screen.height);
      whole = true;
    }
    const DirtyGrid* grid = screen.grid.get();
    if (whole || !grid || grid->cells.empty()) {
      copyOutside(screen.Whole());
      copied = grid ? static_cast<u32>(grid->columns * grid->rows) : 1;
    } else {
      constexpr s32 kCell = DirtyGrid::kCellSize;
      for (s32 row = 0; row < grid->rows; ++row) {
        for (s32 column = 0; column < grid->columns;) {
          if (!grid->Cell(column, row)) {
            ++column;
            continue;
          }
          // Neighbouring marked cells of a row travel as one span: fewer, longer row copies.
          s32 end = column + 1;
          while (end < grid->columns && grid->Cell(end, row)) ++end;
          Rect span{column * kCell, row * kCell, std::min(end * kCell, screen.width),
                    std::min((row + 1) * kCell, screen.height)};
          if (!span.Empty()) {
            copyOutside(span);
            copied += static_cast<u32>(end - column);
          }
          column = end;
        }
      }
    }
    if (screen.grid) screen.grid->Clear();
    screen.dirty = 0;
  }
  if (copied > 0 && !m_pending.exchange(true, std::memory_order_acq_rel) && m_notice) m_notice();
  return copied;
}

bool PresentedFrame::TakeChanges(
    const std::function<void(const u32* pixels, s32 pitch, const Rect& changed)>& upload) {
  // The flag is lowered before the lock is taken. A Present that finishes later raises it again,
  // so its change is not missed; at worst a later call finds the rectangle already empty. Lowering
  // it after the upload could wipe out the flag of a newer frame.
  if (!m_pending.exchange(false, std::memory_order_acq_rel)) return false;
  ScopedLock lock(m_lock);
  if (m_changed.Empty()) return false;
  upload(m_pixels.data(), m_width, m_changed);
  m_changed = Rect{};
  return true;
}

void PresentedFrame::ReadAll(
    const std::function<void(const u32* pixels, s32 pitch, s32 width, s32 height)>& read) {
  ScopedLock lock(m_lock);
  if (m_pixels.empty()) return;
  read(m_pixels.data(), m_width, m_width, m_height);
  // The reader has seen everything, so nothing is left to upload. The pending flag may still be
  // up, and TakeChanges then returns false on the empty rectangle.
  m_changed = Rect{};
}

void PresentedFrame::Peek(
    const std::function<void(const u32* pixels, s32 pitch, s32 width, s32 height)>& read) {
  ScopedLock lock(m_lock);
  if (m_pixels.empty()) return;
  read(m_pixels.data(), m_width, m_width, m_height);
}

namespace {

// a and b mixed with b's weight (0..256), per channel.
inline u32 Mix(u32 a, u32 b, u32 weight) {
  u32 keep = 256 - weight;
  u32 rb = (((a & 0xFF00FFu) * keep + (b & 0xFF00FFu) * weight) >> 8) & 0xFF00FFu;
  u32 g = (((a & 0x00FF00u) * keep + (b & 0x00FF00u) * weight) >> 8) & 0x00FF00u;
  return rb | g;
}

}  // namespace

GameAreaScaler::SampleMap GameAreaScaler::MakeSampleMap(s32 placed, s32 game, ScaleFilter filter) {
  SampleMap map;
  size_t count = static_cast<size_t>(std::max(placed, 0));
  map.first.resize(count);
  map.second.resize(count);
  map.weight.resize(count);
  for (s32 i = 0; i < placed; ++i) {
    size_t at = static_cast<size_t>(i);
    if (filter == ScaleFilter::Sharp) {
      map.first[at] =
          static_cast<s32>((2 * static_cast<s64>(i) + 1) * game / (2 * static_cast<s64>(placed)));
      map.second[at] = map.first[at];
      continue;
    }
    // The centre of view pixel i in game pixels, in 1/256: (i + 0.5) * game / placed - 0.5.
    s64 position = (2 * static_cast<s64>(i) + 1) * game * 128 / placed - 128;
    if (position < 0) position = 0;
    s32 left = static_cast<s32>(position >> 8);
    if (left >= game - 1) {
      map.first[at] = map.second[at] = game - 1;
      continue;
    }
    map.first[at] = left;
    map.second[at] = left + 1;
    map.weight[at] = static_cast<u32>(position & 255);
  }
  return map;
}

void GameAreaScaler::Paint(const GameFrame& game, const Viewport& view, ScaleFilter filter,
                           const Rect& region, u32* target, s32 targetPitch, s32 originX,
                           s32 originY) {
  if (region.Empty()) return;
  bool haveGame =
      game.pixels && game.width > 0 && game.height > 0 && view.width > 0 && view.height > 0;
  if (haveGame && (view != m_view || filter != m_filter || game.width != m_gameWidth ||
                   game.height != m_gameHeight)) {
    m_columns = MakeSampleMap(view.width, game.width, filter);
    m_rows = MakeSampleMap(view.height, game.height, filter);
    m_view = view;
    m_filter = filter;
    m_gameWidth = game.width;
    m_gameHeight = game.height;
  }
  bool oneToOne = view.width == game.width && view.height == game.height;
  bool smooth = filter == ScaleFilter::Smooth && !oneToOne;
  s32 inLeft = std::max(region.left, view.x);
  s32 inRight = std::min(region.right, view.x + view.width);
  for (s32 y = region.top; y < region.bottom; ++y) {
    // out[x] is window pixel (x, y).
    u32* out = target + static_cast<ptrdiff_t>(y - originY) * targetPitch - originX;
    bool inRows = haveGame && y >= view.y && y < view.y + view.height && inLeft < inRight;
    if (!inRows) {
      std::fill(out + region.left, out + region.right, 0u);
      continue;
    }
    std::fill(out + region.left, out + inLeft, 0u);
    std::fill(out + inRight, out + region.right, 0u);
    size_t row = static_cast<size_t>(y - view.y);
    if (oneToOne) {
      const u32* source = game.pixels + row * static_cast<size_t>(game.pitch) + (inLeft - view.x);
      for (s32 x = inLeft; x < inRight; ++x) out[x] = source[x - inLeft] & 0xFFFFFFu;
    } else if (!smooth) {
      const u32* source = game.pixels + static_cast<size_t>(m_rows.first[row]) * game.pitch;
      for (s32 x = inLeft; x < inRight; ++x) {
        out[x] = source[m_columns.first[static_cast<size_t>(x - view.x)]] & 0xFFFFFFu;
      }
    } else {
      const u32* upper = game.pixels + static_cast<size_t>(m_rows.first[row]) * game.pitch;
      const u32* lower = game.pixels + static_cast<size_t>(m_rows.second[row]) * game.pitch;
      u32 down = m_rows.weight[row];
      for (s32 x = inLeft; x < inRight; ++x) {
        size_t column = static_cast<size_t>(x - view.x);
        s32 a = m_columns.first[column], b = m_columns.second[column];
        u32 across = m_columns.weight[column];
        out[x] = Mix(Mix(upper[a], upper[b], across), Mix(lower[a], lower[b], across), down);
      }
    }
  }
}

Rect PlacedRect(const Rect& changed, const Viewport& view, s32 gameWidth, s32 gameHeight) {
  if (changed.Empty() || view.width <= 0 || view.height <= 0 || gameWidth <= 0 ||
      gameHeight <= 0) {
    return Rect{};
  }
  // A pixel's neighbours reach one game pixel further under smooth scaling; one view pixel and a
  // game pixel's width to spare on each side cover both filters and the rounding.
  s64 spareX = view.width / gameWidth + 2, spareY = view.height / gameHeight + 2;
  // A game coordinate (of a game size of size) in window pixels.
  auto at = [](s32 origin, s32 position, s32 placed, s32 size) {
    return static_cast<s64>(origin) + static_cast<s64>(position) * placed / size;
  };
  s64 left = at(view.x, changed.left, view.width, gameWidth) - spareX;
  s64 top = at(view.y, changed.top, view.height, gameHeight) - spareY;
  s64 right = at(view.x, changed.right, view.width, gameWidth) + spareX;
  s64 bottom = at(view.y, changed.bottom, view.height, gameHeight) + spareY;
  Rect out{static_cast<s32>(std::max<s64>(left, view.x)),
           static_cast<s32>(std::max<s64>(top, view.y)),
           static_cast<s32>(std::min<s64>(right, static_cast<s64>(view.x) + view.width)),
           static_cast<s32>(std::min<s64>(bottom, static_cast<s64>(view.y) + view.height))};
  return out.Empty() ? Rect{} : out;
}

u32 PresentScreen(GraphicsSystem& graphics, PresentedFrame& frame) {
  Surface* screen = graphics.Screen();
  bool sized = screen && frame.Width() == screen->width && frame.Height() == screen->height;
  u32 copied = screen ? frame.Present(*screen, graphics.ActiveAnimationArea()) : 0;
  // A frame that has just taken its size, or a window invalidated, is painted whole, the area
  // by its player.
  if (graphics.TakeRepaintRequest() || (screen && !sized && graphics.ActiveAnimationArea())) {
    if (screen) graphics.Paint(frame, screen->Whole());
  }
  // The slots' dirty flags mean "drawn since the last frame"; the frame boundary is here.
  for (Surface& slot : graphics.Slots()) slot.dirty = 0;
  return copied;
}

std::string MenuLabel(const std::string& text, std::string* shortcut) {
  std::string label;
  size_t tab = text.find('\t');
  std::string head = text.substr(0, tab);
  if (shortcut) *shortcut = tab == std::string::npos ? std::string() : text.substr(tab + 1);
  for (size_t i = 0; i < head.size(); ++i) {
    // "&Open\tCtrl+O" gives the label "Open" and the shortcut "Ctrl+O"; "A && B" gives "A & B". A
    // single "&" at the very end is dropped.
    if (head[i] == '&') {
      if (i + 1 < head.size() && head[i + 1] == '&') {
        label += '&';
        ++i;
      }
      continue;
    }
    label += head[i];
  }
  return label;
}

}  // namespace orb
