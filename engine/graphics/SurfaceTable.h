#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "graphics/AnimationPlayer.h"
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

  // ---- The animation area ----

  // What animation players of this run are made with.
  void SetAnimationServices(const AnimationServices& services) { m_animationServices = services; }
  // The area (clamped to the screen) given to a new player (or to the one kept): 0; 1 no screen
  // or an empty area; 2 the player's frame surface cannot be made.
  u32 SetAnimationArea(s32 left, s32 top, s32 right, s32 bottom, bool keepPlayer);
  // Deletes the player; the area goes with it.
  void ClearAnimationArea();
  // 1 when a player exists (and the state is set), else 0.
  u32 ShowAnimationArea(u8 state, bool repaint);
  // Null when there is no animation area.
  AnimationPlayer* Animation() { return m_animation.get(); }
  // 0 none; 1 an area with a newly made player; 2 an area whose player was kept.
  u8 AnimationAreaState() const { return m_animationAreaState; }
  // The area while one is active (state not 0): the screen's presentation leaves it to the player.
  const Rect* ActiveAnimationArea() const {
    return m_animationAreaState != 0 && m_animation ? &m_animationArea : nullptr;
  }
  const Rect& AnimationArea() const { return m_animationArea; }
  // The screen outside the area, up to four rectangles; a left of -1 ends the list.
  const std::array<Rect, 4>& AnimationBorders() const { return m_borders; }
  // The borders from the screen into the slot (a negative slot: the screen, borders skipped),
  // then the player's current picture at the area's place: 0, or 1 without a player or screen,
  // or with a slot at or beyond the count.
  u32 DrawAnimationFrame(s32 slot);
  // Paints paintRect of the window: the screen outside the animation area, the player's picture
  // inside it (the screen where the player has nothing to show).
  void Paint(AnimationWindow& window, const Rect& paintRect);
  // Whether the window was invalidated since the last call (the area changed or was shown).
  bool TakeRepaintRequest() { return m_repaint.exchange(false); }

 private:
  std::unique_ptr<Surface> m_screen;
  std::vector<Surface> m_slots;
  Scene m_scene{*this};
  AnimationServices m_animationServices;
  Rect m_animationArea;
  std::array<Rect, 4> m_borders{};
  u8 m_animationAreaState = 0;
  std::atomic<bool> m_repaint{false};
  // Last, so it goes first: its thread draws into nothing else, but it must stop before the rest
  // of the graphics goes away.
  std::unique_ptr<AnimationPlayer> m_animation;
};


}  // namespace orb
