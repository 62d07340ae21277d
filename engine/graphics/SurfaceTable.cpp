/*
 * Creates and replaces the screen surface and the script slots; a new screen is stored only once
 * its pixels exist.
 */
#include "graphics/SurfaceTable.h"

#include <new>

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

}  // namespace orb
