#pragma once

#include <memory>
#include <vector>

#include "graphics/Scene.h"
#include "graphics/Surface.h"

namespace orb {

// The one graphics object: the screen surface and the scripts' surface slots. The display work
// (presentation, sprites, animation area) extends it.
class GraphicsSystem {
 public:
  GraphicsSystem() = default;
  GraphicsSystem(const GraphicsSystem&) = delete;
  GraphicsSystem& operator=(const GraphicsSystem&) = delete;

  // Replaces the screen surface with a SectionWithGrid surface of the given depth.
  [[nodiscard]] SurfaceCreateResult CreateScreen(s32 width, s32 height, u32 bitsPerPixel = 32);
  void ReleaseScreen() { m_screen.reset(); }
  // Recreates the screen surface at its size with 32 bits (bits32) or 8 and unmarks the scene's
  // grid: 0, 1 without a screen, 2 when the new surface cannot be made (the old one stays).
  [[nodiscard]] u32 SetScreenDepth(bool bits32);
  // Null when there is no screen surface.
  Surface* Screen() { return m_screen.get(); }

  // Releases every slot, then makes count empty ones (0 leaves no table).
  void CreateSlots(u16 count);
  u16 SlotCount() const { return static_cast<u16>(m_slots.size()); }
  // The slot, or null when slot is not below the count.
  Surface* Slot(u32 slot) { return slot < m_slots.size() ? &m_slots[slot] : nullptr; }
  // A negative number names the screen surface (null without one); others must be below the count.
  Surface* SlotOrScreen(s32 slot) {
    return slot < 0 ? m_screen.get() : Slot(static_cast<u32>(slot));
  }
  std::vector<Surface>& Slots() { return m_slots; }
  // Sprites, the draw list and the background composed onto the screen or a slot.
  Scene& Composition() { return m_scene; }

 private:
  std::unique_ptr<Surface> m_screen;
  std::vector<Surface> m_slots;
  Scene m_scene{*this};
};


}  // namespace orb
