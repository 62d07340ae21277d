#include "platform/Display.h"

#include <algorithm>
#include <cstring>

#include "graphics/SurfaceTable.h"

namespace orb {

Viewport FitGameArea(s32 windowWidth, s32 windowHeight, s32 gameWidth, s32 gameHeight,
                     ScaleFilter filter) {
  if (windowWidth <= 0 || windowHeight <= 0 || gameWidth <= 0 || gameHeight <= 0) return {};
  s64 width = 0, height = 0;
  s32 wholeFactor = std::min(windowWidth / gameWidth, windowHeight / gameHeight);
  if (filter == ScaleFilter::Sharp && wholeFactor >= 1) {
    width = static_cast<s64>(gameWidth) * wholeFactor;
    height = static_cast<s64>(gameHeight) * wholeFactor;
  } else if (static_cast<s64>(windowWidth) * gameHeight <=
             static_cast<s64>(windowHeight) * gameWidth) {
    // The window is narrower than the game: full width, bars above and below.
    width = windowWidth;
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
  size_t count = static_cast<size_t>(rect.Width());
  for (s32 y = rect.top; y < rect.bottom; ++y) {
    u32* out = m_pixels.data() +
               static_cast<size_t>(y - rect.top + top) * static_cast<size_t>(m_width) +
               static_cast<size_t>(rect.left);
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
      // An 8-bit screen shows through the colour table its section holds.
      const Palette* colours =
          screen.sectionColours ? screen.sectionColours.get() : screen.palette.get();
      for (size_t i = 0; i < count; ++i) {
        u8 index = row[static_cast<size_t>(rect.left) + i];
        out[i] = colours ? ((*colours)[index] & 0x00FFFFFFu) : (0x010101u * index);
      }
    }
  }
  Rect shown{rect.left, top, rect.right, top + rect.Height()};
  if (m_changed.Empty()) {
    m_changed = shown;
  } else {
    m_changed.left = std::min(m_changed.left, shown.left);
    m_changed.top = std::min(m_changed.top, shown.top);
    m_changed.right = std::max(m_changed.right, shown.right);
    m_changed.bottom = std::max(m_changed.bottom, shown.bottom);
  }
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

u32 PresentedFrame::Present(Surface& screen) {
  if (screen.IsEmpty() || !screen.dirty) return 0;
  if (screen.bitsPerPixel != 32 && screen.bitsPerPixel != 8) return 0;
  u32 copied = 0;
  {
    ScopedLock lock(m_lock);
    bool whole = false;
    if (screen.width != m_width || screen.height != m_height) {
      Resize(screen.width, screen.height);
      whole = true;
    }
    const DirtyGrid* grid = screen.grid.get();
    if (whole || !grid || grid->cells.empty()) {
      CopyRect(screen, screen.Whole());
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
            CopyRect(screen, span);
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
  m_changed = Rect{};
}

u32 PresentScreen(GraphicsSystem& graphics, PresentedFrame& frame) {
  Surface* screen = graphics.Screen();
  u32 copied = screen ? frame.Present(*screen) : 0;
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
