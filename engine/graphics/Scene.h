#pragma once

// Scene composition: sprites (rectangles of surface slots placed on a destination), the draw list
// in priority order, the background, and the incremental compositor that redraws only the 24 x 24
// cells that changed since the last update. Only the script thread uses it.

#include <optional>
#include <vector>

#include "common/Types.h"
#include "graphics/Blit.h"
#include "graphics/Surface.h"

namespace orb {

class GraphicsSystem;

enum class SpriteMode : u8 { Unused = 0, Copy = 1, Alpha = 2, Add = 3, Subtract = 4 };

enum class SpriteChange : u8 {
  None = 0,
  Changed = 1,     // changed by an operation
  Propagated = 2,  // a redrawn area overlaps this scaled sprite, so it is redrawn whole
};

struct SpritePoint {
  s32 x = 0;
  s32 y = 0;
};
struct SpriteSize {
  s32 width = 0;
  s32 height = 0;
};

struct Sprite {
  u16 slot = 0;
  Rect sourceRect;
  // Where the compositor last drew the sprite; left = -1 means nowhere.
  Rect drawnRect{-1, 0, 0, 0};
  // Added to sourceRect when drawing (scrolls the picture, e.g. through animation frames).
  SpritePoint sourceOffset;
  SpritePoint position;
  // 0 in a field takes the sourceRect's size in that direction; any non-zero value scales.
  SpriteSize displaySize;
  SpriteMode mode = SpriteMode::Unused;
  u8 level = 255;
  u8 visible = 1;
  SpriteChange changed = SpriteChange::None;
  u8 listed = 0;

  bool InUse() const { return mode != SpriteMode::Unused; }
  bool Scaled() const { return displaySize.width != 0 || displaySize.height != 0; }
  // (position, position + display size).
  Rect DisplayRect() const;
};

struct Background {
  s32 slot = -1;  // negative: a plain colour
  s32 x = 0;
  s32 y = 0;
  u8 red = 0;
  u8 green = 0;
  u8 blue = 0;
};

// One byte per 24 x 24 cell of the screen, 1 = must be redrawn by the next update.
struct CompositionGrid {
  static constexpr s32 kCellSize = 24;

  s32 columns = 0;
  s32 rows = 0;
  std::vector<u8> cells;
  bool needsComposition = false;

  void Resize(s32 width, s32 height);
  void Clear();
  // Sets every cell the rectangle touches (clamped to the grid); sets needsComposition.
  void Mark(const Rect& rect);
  bool Marked(s32 column, s32 row) const {
    return cells[static_cast<size_t>(row * columns + column)] != 0;
  }
};

// Moves left and top down and right and bottom up to multiples of the cell size.
Rect ExpandToCells(const Rect& rect);

enum class SetSourceResult : u32 { Ok = 0, BadSprite = 1, BadSlot = 2 };
enum class AddToListResult : u32 { Ok = 0, Unusable = 1, AlreadyListed = 2, OutOfMemory = 3 };
// Background and Update results; Update also returns 1 for an empty list.
enum class UpdateResult : u32 { Ok = 0, EmptyList = 1, BadBackground = 2, BadDestination = 3 };
// DrawSprite: these, or the blit's own non-zero result + 3.
enum class DrawSpriteResult : u32 {
  Ok = 0,
  BadSprite = 1,
  BadDestination = 2,
  BadSpriteSlot = 3,
  BadMode = 4,
};
inline constexpr u32 kDrawSpriteBlitBase = 3;
// RedrawAll: 0, 2 when the fill failed, 3 for an unknown background slot, else Copy's result.
inline constexpr u32 kRedrawFillFailed = 2;
inline constexpr u32 kRedrawBadBackground = 3;
// UpdateTo hands Update's non-zero results back with this added.
inline constexpr u32 kUpdateToBase = 3;

class Scene {
 public:
  // How deep the redraw of one area may spread through overlapping scaled sprites.
  static constexpr u32 kMaxPropagationDepth = 64;

  explicit Scene(GraphicsSystem& graphics) : m_graphics(graphics) {}
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Replaces the sprite table with count fresh records; the list is emptied and the grid cleared.
  void CreateSprites(u16 count);
  u32 SpriteCount() const { return static_cast<u32>(m_sprites.size()); }
  // Null when n is not below the count.
  const Sprite* Get(u32 n) const { return n < m_sprites.size() ? &m_sprites[n] : nullptr; }

  [[nodiscard]] SetSourceResult SetSource(u32 n, u32 slot, std::optional<Rect> source);
  // 1 released, 0 out of range.
  u32 ReleaseSprite(u32 n);
  // 0 copied; 1 the same sprite, out of range, or the source unused.
  u32 CopySprite(u32 destination, u32 source);
  // 0 unused or out of range, 1 hidden, 2 visible.
  u32 SpriteState(u32 n) const;

  // The setters set changed only when a value really changes; 1 when the sprite is in use.
  // mode 0..3 is copy, alpha, add, subtract; negative keeps it; 4 or more changes nothing.
  u32 SetDraw(u32 n, s32 mode, u8 level, s32 offsetX, s32 offsetY);
  u32 SetVisible(u32 n, u8 flag);
  u32 SetPosition(u32 n, s32 x, s32 y);
  u32 SetSize(u32 n, s32 width, s32 height);
  u32 MoveBy(u32 n, s32 dx, s32 dy);
  u32 Touch(u32 n);

  // The exact test against the sprite's pixel, and the display rectangle test.
  bool HitTest(u32 n, s32 x, s32 y) const;
  bool HitTestBox(u32 n, s32 x, s32 y) const;
  bool Overlap(u32 a, u32 b) const;
  // False when the sprite is unused or out of range.
  bool GetRect(u32 n, Rect& rect) const;

  // Draws the sprite now onto destination (null: unknown), ignoring the list; a DrawSpriteResult
  // or the blit's result + 3.
  u32 DrawSprite(Surface* destination, u32 n);

  [[nodiscard]] AddToListResult AddToList(u32 n, u8 priority);
  void RemoveFromList(u32 n);
  void RemovePriority(u8 priority);
  void ClearList();
  // Sizes the grid to the screen and unmarks every cell (the screen was recreated).
  void ClearGrid();
  // Sprite numbers in list order (ascending priority), for tests and tools.
  std::vector<u16> ListOrder() const;

  void SetBackground(const Background& background);
  const Background& GetBackground() const { return m_background; }

  // The background over the whole destination; every listed visible sprite is marked changed so
  // the next Update draws it whole.
  u32 RedrawAll(Surface* destination);
  // The compositor: redraws the marked cells from the background and the listed sprites.
  [[nodiscard]] UpdateResult Update(Surface* destination);
  u32 UpdateTo(Surface* destination, bool full);

  const CompositionGrid& Grid() const { return m_grid; }
  bool AnyScaled() const { return m_scaledListed > 0; }

 private:
  static constexpr u32 kNoNode = 0xFFFFFFFF;
  // One list node per sprite at most, so nodes live beside the records, indexed by sprite number.
  struct ListNode {
    u32 prev = kNoNode;
    u32 next = kNoNode;
    u8 priority = 0;
    u8 visited = 0;
  };

  Surface* SlotSurface(u32 slot) const;
  // Keeps the grid sized to the screen, which may be recreated between calls.
  void SyncGrid();
  void Unlink(u32 n);
  // Marks a rectangle that was drawn on; with scaled sprites listed, spreads the redraw to them.
  void MarkArea(u32 n, Rect& rect, bool expandInPlace);
  void Propagate(const Rect& rect, u32 depth);
  // The drawing of one sprite with its mode and level (the source rectangle already final).
  BlitResult Blit(Surface& destination, const Surface& source, const Sprite& sprite,
                  const Rect& sourceRect, s32 x, s32 y, bool scaled) const;
  void DrawBackgroundCells(Surface& destination);
  void DrawUnchangedPieces(Surface& destination, const Surface& source, const Sprite& sprite,
                           const Rect& sourceRect);
  void ChangeScaled(Sprite& sprite, bool wasScaled);

  GraphicsSystem& m_graphics;
  std::vector<Sprite> m_sprites;
  std::vector<ListNode> m_nodes;
  u32 m_head = kNoNode;
  u32 m_tail = kNoNode;
  // Listed sprites that are scaled; anyScaled is this above 0.
  u32 m_scaledListed = 0;
  Background m_background;
  CompositionGrid m_grid;
};

}  // namespace orb
