#include "graphics/SurfaceTable.h"

#include <algorithm>
#include <new>

#include "graphics/Blit.h"

namespace orb {

SurfaceCreateResult GraphicsSystem::CreateScreen(s32 width, s32 height, u32 bitsPerPixel) {
  // The old screen goes first, so a failure below leaves none, unlike SetScreenDepth, which keeps
  // it.
  m_screen.reset();
  auto screen = std::unique_ptr<Surface>(new (std::nothrow) Surface);
  if (!screen) return SurfaceCreateResult::OutOfMemory;
  SurfaceCreateResult result =
      screen->Create(width, height, bitsPerPixel, SurfaceStorage::SectionWithGrid);
  if (result == SurfaceCreateResult::Ok) m_screen = std::move(screen);
  return result;
}

u32 GraphicsSystem::SetScreenDepth(bool bits32) {
  if (!m_screen) return 1;
  auto screen = std::unique_ptr<Surface>(new (std::nothrow) Surface);
  if (!screen || screen->Create(m_screen->width, m_screen->height, bits32 ? 32 : 8,
                                SurfaceStorage::SectionWithGrid) != SurfaceCreateResult::Ok) {
    return 2;
  }
  m_screen = std::move(screen);
  m_scene.ClearGrid();
  return 0;
}

void GraphicsSystem::CreateSlots(u16 count) {
  for (Surface& surface : m_slots) surface.Release();
  m_slots.clear();
  // clear alone would keep the capacity; this asks for the table's memory back.
  m_slots.shrink_to_fit();
  m_slots.resize(count);
}

u32 GraphicsSystem::SetAnimationArea(s32 left, s32 top, s32 right, s32 bottom, bool keepPlayer) {
  if (!m_screen) return 1;
  Rect area{std::max(left, 0), std::max(top, 0), std::min(right, m_screen->width),
            std::min(bottom, m_screen->height)};
  if (area.Empty()) return 1;
  m_animationArea = area;
  if (!keepPlayer || !m_animation) {
    m_animation.reset();
    m_animationAreaState = 0;
    auto player =
        std::unique_ptr<AnimationPlayer>(new (std::nothrow) AnimationPlayer(m_animationServices));
    if (!player || player->Create(area.Width(), area.Height(), area.left, area.top) != 0) {
      return 2;
    }
    m_animation = std::move(player);
  }
  const s32 width = m_screen->width, height = m_screen->height;
  size_t n = 0;
  m_borders.fill(Rect{-1, 0, 0, 0});
  if (area.top > 0) m_borders[n++] = Rect{0, 0, width, area.top};
  if (area.left > 0) m_borders[n++] = Rect{0, area.top, area.left, area.bottom};
  if (area.right < width) m_borders[n++] = Rect{area.right, area.top, width, area.bottom};
  if (area.bottom < height) m_borders[n++] = Rect{0, area.bottom, width, height};
  m_animationAreaState = static_cast<u8>(keepPlayer ? 2 : 1);
  if (keepPlayer) m_repaint = true;
  return 0;
}

void GraphicsSystem::ClearAnimationArea() {
  m_animation.reset();
  if (m_animationAreaState != 0) m_repaint = true;
  m_animationAreaState = 0;
}

u32 GraphicsSystem::ShowAnimationArea(u8 state, bool repaint) {
  if (!m_animation) return 0;
  m_animationAreaState = state;
  if (repaint) m_repaint = true;
  return 1;
}

u32 GraphicsSystem::DrawAnimationFrame(s32 slot) {
  if (!m_animation || !m_screen) return 1;
  if (slot >= 0 && static_cast<u32>(slot) >= m_slots.size()) return 1;
  Surface* target = SlotOrScreen(slot);
  if (slot >= 0) {
    for (const Rect& border : m_borders) {
      if (border.left < 0) break;
      (void)Copy(*target, *m_screen, Placement{border.left, border.top, border});
    }
  }
  (void)m_animation->DrawFrameTo(target);
  return 0;
}

void GraphicsSystem::Paint(AnimationWindow& window, const Rect& paintRect) {
  if (!m_screen) return;
  Rect rest{std::max(paintRect.left, 0), std::max(paintRect.top, 0),
            std::min(paintRect.right, m_screen->width),
            std::min(paintRect.bottom, m_screen->height)};
  if (rest.Empty()) return;
  const Rect* area = ActiveAnimationArea();
  const Rect& a = area ? *area : rest;
  bool overlaps = area && rest.left < a.right && a.left < rest.right && rest.top < a.bottom &&
                  a.top < rest.bottom;
  if (!overlaps) {
    window.CopyToWindow(*m_screen, rest, rest.left, rest.top);
    return;
  }
  // The parts above, left of, right of and below the area, each shrinking what remains.
  auto piece = [&](Rect part) {
    if (!part.Empty()) window.CopyToWindow(*m_screen, part, part.left, part.top);
  };
  if (rest.top < a.top) {
    piece(Rect{rest.left, rest.top, rest.right, a.top});
    rest.top = a.top;
  }
  if (rest.left < a.left) {
    piece(Rect{rest.left, rest.top, a.left, rest.bottom});
    rest.left = a.left;
  }
  if (rest.right > a.right) {
    piece(Rect{a.right, rest.top, rest.right, rest.bottom});
    rest.right = a.right;
  }
  if (rest.bottom > a.bottom) {
    piece(Rect{rest.left, a.bottom, rest.right, rest.bottom});
    rest.bottom = a.bottom;
  }
  Rect inside{rest.left - a.left, rest.top - a.top, rest.right - a.left, rest.bottom - a.top};
  if (m_animation->PaintPart(window, rest.left, rest.top, inside) != 0) {
    window.CopyToWindow(*m_screen, a, a.left, a.top);
  }
}

}  // namespace orb
