/*
 * Keeps sprite records, a draw list ordered by priority and a grid of cells that need repainting.
 * Setters only store values and flag the sprite. Update turns the flags into marked cells,
 * covering both the new and the previously drawn area, repaints the background there and then
 * draws the sprites from the list's tail to its head. Unchanged unscaled sprites are patched cell
 * by cell, but scaled ones are drawn whole, so marking spreads from one scaled sprite to others it
 * overlaps. A drawnRect.left of -1 means that no drawn area is on record.
 */
#include "graphics/Scene.h"

#include <algorithm>

#include "graphics/SurfaceTable.h"

namespace orb {
namespace {

constexpr s32 kCell = CompositionGrid::kCellSize;
// Without a screen surface the grid covers the game area.
constexpr s32 kDefaultWidth = 640;
constexpr s32 kDefaultHeight = 480;

// Rounds toward negative infinity, so cells of negative coordinates stay apart.
s32 FloorDiv(s32 value, s32 divisor) {
  // Division truncates toward zero, so FloorDiv(-1, 16) has to correct 0 to -1. The divisor must
  // be positive.
  s32 q = value / divisor;
  return (value % divisor != 0 && value < 0) ? q - 1 : q;
}

// Works in 64 bits because stepping down a cell near INT32_MIN would overflow 32; callers clamp
// the result.
s64 FloorTo(s64 value) {
  s64 r = value % kCell;
  return r < 0 ? value - r - kCell : value - r;
}
s64 CeilTo(s64 value) {
  s64 floor = FloorTo(value);
  return floor == value ? value : floor + kCell;
}
s32 ClampS32(s64 v) {
  return static_cast<s32>(std::clamp<s64>(v, INT32_MIN, INT32_MAX));
}

// Inputs that do not meet give a rectangle whose right or bottom does not exceed its left or top,
// so callers must test for that before using it.
Rect Intersect(const Rect& a, const Rect& b) {
  return Rect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}
// Right and bottom are exclusive: rectangles that merely share an edge do not overlap.
bool OverlapStrictly(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
bool Contains(const Rect& r, s32 x, s32 y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Fields a setter compares: true (and the new value stored) when the value differs.
template <class T>
bool Assign(T& field, const T& value) {
  // Setters join these results with |=, which evaluates every operand; a short-circuiting || would
  // skip storing the later fields.
  if (field == value) return false;
  field = value;
  return true;
}

// sourceRect moved by sourceOffset, saturating instead of overflowing on script values.
Rect ShiftedSource(const Sprite& sprite) {
  return Rect{ClampS32(s64{sprite.sourceRect.left} + sprite.sourceOffset.x),
              ClampS32(s64{sprite.sourceRect.top} + sprite.sourceOffset.y),
              ClampS32(s64{sprite.sourceRect.right} + sprite.sourceOffset.x),
              ClampS32(s64{sprite.sourceRect.bottom} + sprite.sourceOffset.y)};
}
// source / display * local in floating point, truncated toward zero (and kept inside 32 bits, so
// extreme script values cannot overflow the conversion).
s64 ScaleBack(s64 sourceSize, s32 displaySize, s64 local) {
  // displaySize must not be zero. A source 100 wide shown 50 wide maps local 10 to 20.
  double value = static_cast<double>(sourceSize) / displaySize * static_cast<double>(local);
  return static_cast<s64>(std::clamp(value, -4294967296.0, 4294967296.0));
}
s32 SpanOf(s32 low, s32 high) {
  return ClampS32(s64{high} - low);
}

}  // namespace

Rect Sprite::DisplayRect() const {
  // A display size of zero means the source size, separately for width and height. A sprite with
  // size 40 by 0 and a source of 20 by 30 covers 40 by 30.
  s64 w = displaySize.width != 0 ? displaySize.width : s64{sourceRect.right} - sourceRect.left;
  s64 h = displaySize.height != 0 ? displaySize.height : s64{sourceRect.bottom} - sourceRect.top;
  return Rect{position.x, position.y, ClampS32(position.x + w), ClampS32(position.y + h)};
}

// Grows outward on all four sides; with cells of 16, the span 5 to 17 would become 0 to 32.
Rect ExpandToCells(const Rect& rect) {
  return Rect{ClampS32(FloorTo(rect.left)), ClampS32(FloorTo(rect.top)),
              ClampS32(CeilTo(rect.right)), ClampS32(CeilTo(rect.bottom))};
}

void CompositionGrid::Resize(s32 width, s32 height) {
  // Rounds up so that a partial cell at the right or bottom edge is still covered. All earlier
  // marks are lost.
  columns = (width + kCellSize - 1) / kCellSize;
  rows = (height + kCellSize - 1) / kCellSize;
  cells.assign(static_cast<size_t>(columns) * static_cast<size_t>(rows), 0);
  needsComposition = false;
}

void CompositionGrid::Clear() {
  std::fill(cells.begin(), cells.end(), u8{0});
  needsComposition = false;
}

void CompositionGrid::Mark(const Rect& rect) {
  // Set before the test for an empty rectangle, so even an empty area makes the next Update
  // compose.
  needsComposition = true;
  if (rect.Empty()) return;
  s32 firstColumn = std::max(FloorDiv(rect.left, kCellSize), 0);
  // The right edge is exclusive; without the - 1, a rectangle ending on a cell border would mark
  // the next column too. Parts outside the grid are cut off, and a rectangle wholly outside marks
  // nothing.
  s32 lastColumn = std::min(FloorDiv(rect.right - 1, kCellSize), columns - 1);
  s32 firstRow = std::max(FloorDiv(rect.top, kCellSize), 0);
  s32 lastRow = std::min(FloorDiv(rect.bottom - 1, kCellSize), rows - 1);
  for (s32 row = firstRow; row <= lastRow; ++row)
    for (s32 column = firstColumn; column <= lastColumn; ++column)
      cells[static_cast<size_t>(row * columns + column)] = 1;
}

Surface* Scene::SlotSurface(u32 slot) const {
  return m_graphics.Slot(slot);
}

void Scene::SyncGrid() {
  Surface* screen = m_graphics.Screen();
  s32 width = screen ? screen->width : kDefaultWidth;
  s32 height = screen ? screen->height : kDefaultHeight;
  s32 columns = (width + kCell - 1) / kCell, rows = (height + kCell - 1) / kCell;
  // Resizes only when the number of cells differs, because Resize throws away the marks gathered
  // so far.
  if (columns != m_grid.columns || rows != m_grid.rows) m_grid.Resize(width, height);
}

void Scene::ClearGrid() {
  SyncGrid();
  m_grid.Clear();
}

void Scene::CreateSprites(u16 count) {
  // Must come first: it walks the old list through the old arrays, which are replaced below. Nodes
  // and sprites share their index, so both arrays get the same size.
  ClearList();
  SyncGrid();
  m_grid.Clear();
  m_sprites.assign(count, Sprite{});
  m_nodes.assign(count, ListNode{});
}

// ---- Sprite records ----

SetSourceResult Scene::SetSource(u32 n, u32 slot, std::optional<Rect> source) {
  if (n >= m_sprites.size()) return SetSourceResult::BadSprite;
  Surface* surface = SlotSurface(slot);
  // The surface is needed here only to supply the whole-surface rectangle; with an explicit source
  // the slot may still be empty.
  if (!source && !surface) return SetSourceResult::BadSlot;
  // Must precede the reset, since removal reads listed, drawnRect and the scaled state from the
  // old record.
  RemoveFromList(n);
  Sprite& sprite = m_sprites[n];
  sprite = Sprite{};
  sprite.slot = static_cast<u16>(slot);
  sprite.sourceRect = source ? *source : surface->Whole();
  sprite.mode = SpriteMode::Copy;
  return SetSourceResult::Ok;
}

u32 Scene::ReleaseSprite(u32 n) {
  if (n >= m_sprites.size()) return 0;
  // Removal also marks the area the sprite last covered, so the next composition repaints it.
  // Apart from the mode, the record's settings stay as they are.
  RemoveFromList(n);
  m_sprites[n].mode = SpriteMode::Unused;
  return 1;
}

u32 Scene::CopySprite(u32 destination, u32 source) {
  // Returns 1 for failure and 0 for success, the reverse of the setters.
  if (destination == source || destination >= m_sprites.size() || source >= m_sprites.size() ||
      !m_sprites[source].InUse())
    return 1;
  // The destination must leave the list before its record is overwritten; otherwise its node would
  // stay linked while listed says 0.
  ReleaseSprite(destination);
  m_sprites[destination] = m_sprites[source];
  m_sprites[destination].changed = SpriteChange::None;
  // The copied flag describes the source's node; the destination has none in the list until
  // AddToList is called.
  m_sprites[destination].listed = 0;
  return 0;
}

u32 Scene::SpriteState(u32 n) const {
  const Sprite* sprite = Get(n);
  if (!sprite || !sprite->InUse()) return 0;
  return sprite->visible ? 2 : 1;
}

u32 Scene::SetDraw(u32 n, s32 mode, u8 level, s32 offsetX, s32 offsetY) {
  if (n >= m_sprites.size() || mode >= 4) return 0;
  Sprite& sprite = m_sprites[n];
  bool changed = false;
  // A negative mode keeps the current one; 0 to 3 are stored as the SpriteMode values 1 to 4.
  if (mode >= 0) changed |= Assign(sprite.mode, static_cast<SpriteMode>(mode + 1));
  changed |= Assign(sprite.level, level);
  changed |= Assign(sprite.sourceOffset.x, offsetX);
  changed |= Assign(sprite.sourceOffset.y, offsetY);
  // Equal values leave the flag alone, so a script may repeat a call without causing a redraw. As
  // in the other setters, values are stored even for a sprite not in use, though the result is
  // then 0.
  if (changed) sprite.changed = SpriteChange::Changed;
  return sprite.InUse() ? 1 : 0;
}

u32 Scene::SetVisible(u32 n, u8 flag) {
  if (n >= m_sprites.size()) return 0;
  Sprite& sprite = m_sprites[n];
  if (Assign(sprite.visible, flag)) sprite.changed = SpriteChange::Changed;
  return sprite.InUse() ? 1 : 0;
}

u32 Scene::SetPosition(u32 n, s32 x, s32 y) {
  if (n >= m_sprites.size()) return 0;
  Sprite& sprite = m_sprites[n];
  bool changed = Assign(sprite.position.x, x);
  changed |= Assign(sprite.position.y, y);
  if (changed) sprite.changed = SpriteChange::Changed;
  return sprite.InUse() ? 1 : 0;
}

void Scene::ChangeScaled(Sprite& sprite, bool wasScaled) {
  // Keeps m_scaledListed equal to the number of scaled sprites in the list. The caller must read
  // Scaled() before changing the size, as SetSize does.
  if (!sprite.listed || wasScaled == sprite.Scaled()) return;
  if (wasScaled)
    --m_scaledListed;
  else
    ++m_scaledListed;
}

u32 Scene::SetSize(u32 n, s32 width, s32 height) {
  if (n >= m_sprites.size()) return 0;
  Sprite& sprite = m_sprites[n];
  bool wasScaled = sprite.Scaled();
  bool changed = Assign(sprite.displaySize.width, width);
  changed |= Assign(sprite.displaySize.height, height);
  if (changed) sprite.changed = SpriteChange::Changed;
  ChangeScaled(sprite, wasScaled);
  return sprite.InUse() ? 1 : 0;
}

u32 Scene::MoveBy(u32 n, s32 dx, s32 dy) {
  if (n >= m_sprites.size()) return 0;
  Sprite& sprite = m_sprites[n];
  if (dx != 0 || dy != 0) {
    // Wrapping like the 32-bit arithmetic of the scripts, without signed overflow.
    sprite.position.x =
        static_cast<s32>(static_cast<u32>(sprite.position.x) + static_cast<u32>(dx));
    sprite.position.y =
        static_cast<s32>(static_cast<u32>(sprite.position.y) + static_cast<u32>(dy));
    sprite.changed = SpriteChange::Changed;
  }
  return sprite.InUse() ? 1 : 0;
}

u32 Scene::Touch(u32 n) {
  if (n >= m_sprites.size()) return 0;
  // Forces a redraw although no field differs.
  m_sprites[n].changed = SpriteChange::Changed;
  return m_sprites[n].InUse() ? 1 : 0;
}

// ---- Queries ----

bool Scene::HitTestBox(u32 n, s32 x, s32 y) const {
  const Sprite* sprite = Get(n);
  if (!sprite || !sprite->InUse() || !Contains(sprite->DisplayRect(), x, y)) return false;
  // A sprite in use may still name a slot without a surface, and such a sprite cannot be hit.
  const Surface* surface = SlotSurface(sprite->slot);
  return surface && !surface->IsEmpty();
}

bool Scene::HitTest(u32 n, s32 x, s32 y) const {
  // Besides the cheap rejection, this guarantees a valid index and an existing surface, on which
  // the unchecked accesses below rely.
  if (!HitTestBox(n, x, y)) return false;
  const Sprite& sprite = m_sprites[n];
  const Surface& surface = *SlotSurface(sprite.slot);
  s64 localX = s64{x} - sprite.position.x, localY = s64{y} - sprite.position.y;
  // Scaled sprites map the point back into the source; HitTestBox ensured the sizes are positive.
  if (sprite.displaySize.width != 0)
    localX = ScaleBack(s64{sprite.sourceRect.right} - sprite.sourceRect.left,
                       sprite.displaySize.width, localX);
  if (sprite.displaySize.height != 0)
    localY = ScaleBack(s64{sprite.sourceRect.bottom} - sprite.sourceRect.top,
                       sprite.displaySize.height, localY);
  s32 px = ClampS32(s64{sprite.sourceRect.left} + sprite.sourceOffset.x + localX);
  s32 py = ClampS32(s64{sprite.sourceRect.top} + sprite.sourceOffset.y + localY);
  // The source rectangle and its offset come from scripts and may reach beyond the surface; such
  // points count as misses.
  if (px < 0 || py < 0 || px >= surface.width || py >= surface.height) return false;
  u32 pixel = static_cast<u32>(surface.GetPixel(px, py));
  // Greater than 0x00FFFFFF means that the alpha byte is not zero, so even a faint pixel is hit.
  // The other modes treat just the colour key as a hole.
  if (sprite.mode == SpriteMode::Alpha) return pixel > 0x00FFFFFF;
  return !surface.HasColourKey() || pixel != surface.colourKey;
}

bool Scene::Overlap(u32 a, u32 b) const {
  const Sprite* first = Get(a);
  const Sprite* second = Get(b);
  if (!first || !second || !first->InUse() || !second->InUse()) return false;
  // Compares display rectangles, not pixels, and ignores visibility.
  return OverlapStrictly(first->DisplayRect(), second->DisplayRect());
}

bool Scene::GetRect(u32 n, Rect& rect) const {
  const Sprite* sprite = Get(n);
  if (!sprite || !sprite->InUse()) return false;
  rect = sprite->DisplayRect();
  return true;
}

// ---- Drawing one sprite ----

BlitResult Scene::Blit(Surface& destination, const Surface& source, const Sprite& sprite,
                       const Rect& sourceRect, s32 x, s32 y, bool scaled) const {
  const u32 level = sprite.level;
  // Level 255 takes the variants without a level argument; lower levels go to the blends that
  // weigh the source.
  const bool full = level == 255;
  if (!scaled) {
    Placement at{x, y, sourceRect};
    switch (sprite.mode) {
      case SpriteMode::Copy: {
        if (full) return Copy(destination, source, at);
        // The weights add up to 255: level 64 gives the source 64 and the destination 191.
        u8 l = static_cast<u8>(level), rest = static_cast<u8>(255 - level);
        return WeightedBlend(destination, source, ChannelWeights{rest, rest, rest},
                             ChannelWeights{l, l, l}, at);
      }
      case SpriteMode::Alpha:
        return full ? AlphaCopy(destination, source, at)
                    : LevelAlphaBlend(destination, source, 0, level, at);
      case SpriteMode::Add:
        return full ? ModeBlend(destination, source, 1, at)
                    : AddBlend(destination, source, level, at);
      case SpriteMode::Subtract:
        return full ? ModeBlend(destination, source, 2, at)
                    : SubtractBlend(destination, source, level, at);
      case SpriteMode::Unused:
        break;
    }
    return BlitResult::BadParameter;
  }
  ScaledPlacement at;
  // An axis without a display size takes the extent of the sourceRect passed in, which Update has
  // already clipped, rather than that of the sprite's own rectangle.
  at.size = ScaledPlacement::Size{
      sprite.displaySize.width != 0 ? sprite.displaySize.width
                                    : SpanOf(sourceRect.left, sourceRect.right),
      sprite.displaySize.height != 0 ? sprite.displaySize.height
                                     : SpanOf(sourceRect.top, sourceRect.bottom)};
  at.x = x;
  at.y = y;
  at.source = sourceRect;
  switch (sprite.mode) {
    case SpriteMode::Copy: {
      if (full) return StretchCopy(destination, source, at);
      u8 l = static_cast<u8>(level), rest = static_cast<u8>(255 - level);
      return WeightedStretchBlend(destination, source, ChannelWeights{rest, rest, rest},
                                  ChannelWeights{l, l, l}, at);
    }
    case SpriteMode::Alpha:
      return full ? AlphaStretchCopy(destination, source, at)
                  : LevelAlphaStretchBlend(destination, source, 0, level, at);
    // The scaled add and subtract blends have no level.
    case SpriteMode::Add:
      return ModeStretchBlend(destination, source, 1, at);
    case SpriteMode::Subtract:
      return ModeStretchBlend(destination, source, 2, at);
    case SpriteMode::Unused:
      break;
  }
  return BlitResult::BadParameter;
}

u32 Scene::DrawSprite(Surface* destination, u32 n) {
  const Sprite* sprite = Get(n);
  if (!sprite || !sprite->InUse()) return static_cast<u32>(DrawSpriteResult::BadSprite);
  if (!destination) return static_cast<u32>(DrawSpriteResult::BadDestination);
  Surface* source = SlotSurface(sprite->slot);
  if (!source) return static_cast<u32>(DrawSpriteResult::BadSpriteSlot);
  // A hidden or fully faded sprite counts as success with nothing drawn.
  if (!sprite->visible || sprite->level == 0) return static_cast<u32>(DrawSpriteResult::Ok);
  if (sprite->mode > SpriteMode::Subtract) return static_cast<u32>(DrawSpriteResult::BadMode);
  Rect from = ShiftedSource(*sprite);
  BlitResult result = Blit(*destination, *source, *sprite, from, sprite->position.x,
                           sprite->position.y, sprite->Scaled());
  // Blit codes are shifted by a base to keep them apart from the DrawSpriteResult values. Neither
  // the sprite's flag nor its drawnRect is changed, so Update is unaffected by a direct draw.
  return result == BlitResult::Ok ? 0 : static_cast<u32>(result) + kDrawSpriteBlitBase;
}

// ---- The draw list ----

AddToListResult Scene::AddToList(u32 n, u8 priority) {
  if (n >= m_sprites.size() || !m_sprites[n].InUse()) return AddToListResult::Unusable;
  Sprite& sprite = m_sprites[n];
  if (sprite.listed) return AddToListResult::AlreadyListed;
  // After the last node whose priority is not above the new one, so equal priorities keep the
  // order in which they were added.
  u32 after = m_tail;
  while (after != kNoNode && m_nodes[after].priority > priority) after = m_nodes[after].prev;
  ListNode& node = m_nodes[n];
  node = ListNode{};
  node.priority = priority;
  node.prev = after;
  // With no node before it, the new one becomes the head. Adding priority 3 to a list of 1, 3, 5
  // stops at the 3 and links in between 3 and 5.
  node.next = after == kNoNode ? m_head : m_nodes[after].next;
  if (node.prev != kNoNode)
    m_nodes[node.prev].next = n;
  else
    m_head = n;
  if (node.next != kNoNode)
    m_nodes[node.next].prev = n;
  else
    m_tail = n;
  sprite.listed = 1;
  // The flag makes the next Update mark and draw the sprite even if none of its fields has
  // changed.
  sprite.changed = SpriteChange::Changed;
  if (sprite.Scaled()) ++m_scaledListed;
  return AddToListResult::Ok;
}

void Scene::Unlink(u32 n) {
  ListNode& node = m_nodes[n];
  // Both neighbours, or the list ends, are joined before the node is cleared. The area on screen
  // is not marked here; RemoveFromList does that.
  if (node.prev != kNoNode)
    m_nodes[node.prev].next = node.next;
  else
    m_head = node.next;
  if (node.next != kNoNode)
    m_nodes[node.next].prev = node.prev;
  else
    m_tail = node.prev;
  node = ListNode{};
  Sprite& sprite = m_sprites[n];
  if (sprite.Scaled()) --m_scaledListed;
  sprite.listed = 0;
}

void Scene::RemoveFromList(u32 n) {
  if (n >= m_sprites.size() || !m_sprites[n].listed) return;
  // Unlinking comes before marking, so the removed sprite no longer counts as scaled and the
  // spreading cannot reach it. Without a recorded area there is nothing to erase.
  Rect drawn = m_sprites[n].drawnRect;
  Unlink(n);
  if (drawn.left == -1) return;
  SyncGrid();
  // The area the sprite covered spreads to the scaled sprites it overlapped, as a moved sprite's
  // does, so none of them is left with a hole where the background was redrawn.
  MarkArea(kNoNode, drawn, false);
}

void Scene::RemovePriority(u8 priority) {
  // Each one as RemoveFromList; a later one of the same priority that the spreading reaches is
  // only flagged for a redraw before it goes too.
  for (u32 n = m_head; n != kNoNode;) {
    // Read first, because removal clears the node and with it the link onward.
    u32 next = m_nodes[n].next;
    if (m_nodes[n].priority == priority) RemoveFromList(n);
    n = next;
  }
}

void Scene::ClearList() {
  for (u32 n = m_head; n != kNoNode;) {
    // Nothing is marked, so the pictures already drawn stay on the destination until something
    // else repaints those cells.
    u32 next = m_nodes[n].next;
    m_nodes[n] = ListNode{};
    m_sprites[n].listed = 0;
    n = next;
  }
  m_head = m_tail = kNoNode;
  m_scaledListed = 0;
}

std::vector<u16> Scene::ListOrder() const {
  std::vector<u16> order;
  // The order runs from the sprite drawn last, on top, to the one at the bottom. The cast loses
  // nothing, as CreateSprites takes a 16-bit count.
  for (u32 n = m_head; n != kNoNode; n = m_nodes[n].next) order.push_back(static_cast<u16>(n));
  return order;
}

// ---- Marking and propagation ----

void Scene::MarkArea(u32 n, Rect& rect, bool expandInPlace) {
  // Without scaled sprites, unchanged ones can be patched per cell, so marking the rectangle
  // itself is enough.
  if (!AnyScaled()) {
    m_grid.Mark(rect);
    return;
  }
  // Whole cells get repainted, so the overlap tests must use the area rounded out to cells; a
  // sprite touching just the rounded part would lose pixels too. With expandInPlace the caller's
  // rectangle grows as well.
  Rect expanded = ExpandToCells(rect);
  if (expandInPlace) rect = expanded;
  m_grid.Mark(expanded);
  // Visited marks belong to one spreading pass. The starting sprite is set at once so that the
  // pass does not come back to it.
  for (u32 i = m_head; i != kNoNode; i = m_nodes[i].next) m_nodes[i].visited = 0;
  if (n != kNoNode) m_nodes[n].visited = 1;
  Propagate(expanded, 1);
}

void Scene::Propagate(const Rect& rect, u32 depth) {
  // Bounds the recursion; spreading stops at this depth even if further sprites overlap.
  if (depth > kMaxPropagationDepth) return;
  for (u32 i = m_head; i != kNoNode; i = m_nodes[i].next) {
    Sprite& sprite = m_sprites[i];
    // Passes over sprites that are already flagged, since they will be redrawn anyway, and
    // unscaled ones, which Update patches by cells.
    if (m_nodes[i].visited || !sprite.visible || sprite.changed != SpriteChange::None ||
        !sprite.Scaled() || sprite.drawnRect.left == -1 || !OverlapStrictly(sprite.drawnRect, rect))
      continue;
    sprite.drawnRect = ExpandToCells(sprite.drawnRect);
    m_grid.Mark(sprite.drawnRect);
    // A value of its own: Update's marking loop skips it, having no new area to mark, while the
    // drawing loop sees that it is not None and draws the sprite whole.
    sprite.changed = SpriteChange::Propagated;
    m_nodes[i].visited = 1;
    Rect next = sprite.drawnRect;
    // The grown rectangle can reach sprites the first one missed: if A touches B and B touches C,
    // a change at A also redraws C.
    Propagate(next, depth + 1);
  }
}

// ---- Background and composition ----

void Scene::SetBackground(const Background& background) {
  m_background = background;
  for (u32 n = m_head; n != kNoNode; n = m_nodes[n].next) {
    Sprite& sprite = m_sprites[n];
    if (!sprite.visible) continue;
    sprite.changed = SpriteChange::Changed;
    // Forgets the old area, so the next Update marks just where the sprite is shown now. No cell
    // is marked here, so repainting the whole destination is left to RedrawAll.
    sprite.drawnRect.left = -1;
  }
}

u32 Scene::RedrawAll(Surface* destination) {
  for (u32 n = m_head; n != kNoNode; n = m_nodes[n].next) {
    Sprite& sprite = m_sprites[n];
    if (!sprite.visible) continue;
    sprite.changed = SpriteChange::Changed;
    // The background is about to cover the whole destination, so no old area needs erasing.
    sprite.drawnRect.left = -1;
  }
  // A negative slot selects the plain fill colour instead of a surface.
  if (m_background.slot >= 0) {
    Surface* background = SlotSurface(static_cast<u32>(m_background.slot));
    if (!background) return kRedrawBadBackground;
    if (!destination) return static_cast<u32>(BlitResult::Empty);
    Rect from{m_background.x, m_background.y, ClampS32(s64{m_background.x} + destination->width),
              ClampS32(s64{m_background.y} + destination->height)};
    // The clipped rectangle still goes to 0, 0. With x = -10 and a clip starting at 0, source
    // column 0 appears at destination column 0, not at 10.
    from = Intersect(from, background->clip);
    return static_cast<u32>(Copy(*destination, *background, Placement{0, 0, from}));
  }
  if (!destination ||
      !destination->Fill(m_background.red, m_background.green, m_background.blue, std::nullopt))
    return kRedrawFillFailed;
  return 0;
}

void Scene::DrawBackgroundCells(Surface& destination) {
  Surface* background =
      m_background.slot >= 0 ? SlotSurface(static_cast<u32>(m_background.slot)) : nullptr;
  // The background's pixel at destination (px, py) is origin + (px, py), as RedrawAll copies it.
  Rect whole;
  if (background) {
    // Repeats RedrawAll's clipping, so that repainted cells line up with the background already on
    // the destination.
    whole = Intersect(
        Rect{m_background.x, m_background.y, ClampS32(s64{m_background.x} + destination.width),
             ClampS32(s64{m_background.y} + destination.height)},
        background->clip);
  }
  for (s32 row = 0; row < m_grid.rows; ++row) {
    // Runs of marked cells in a row are drawn as one rectangle: the same pixels, fewer calls.
    for (s32 column = 0; column < m_grid.columns;) {
      if (!m_grid.Marked(column, row)) {
        ++column;
        continue;
      }
      s32 end = column;
      while (end < m_grid.columns && m_grid.Marked(end, row)) ++end;
      Rect cells{column * kCell, row * kCell, end * kCell, (row + 1) * kCell};
      column = end;
      if (!background) {
        (void)destination.Fill(m_background.red, m_background.green, m_background.blue, cells);
        continue;
      }
      // Moves the cells into background coordinates and cuts them to the visible part; cells
      // beyond the background are left as they are. With whole.left 100, a cell at 32 reads from
      // 132, and subtracting whole.left below leads back to 32.
      Rect from = Intersect(
          Rect{ClampS32(s64{whole.left} + cells.left), ClampS32(s64{whole.top} + cells.top),
               ClampS32(s64{whole.left} + cells.right), ClampS32(s64{whole.top} + cells.bottom)},
          whole);
      if (from.Empty()) continue;
      (void)Copy(destination, *background,
                 Placement{from.left - whole.left, from.top - whole.top, from});
    }
  }
}

void Scene::DrawUnchangedPieces(Surface& destination, const Surface& source, const Sprite& sprite,
                                const Rect& sourceRect) {
  // The sprite's pixels survive in unmarked cells, and drawing there again would apply a blend
  // twice. Only the parts inside marked cells, where the background was just repainted, are drawn.
  Rect area{sprite.position.x, sprite.position.y,
            ClampS32(s64{sprite.position.x} + sourceRect.Width()),
            ClampS32(s64{sprite.position.y} + sourceRect.Height())};
  if (!destination.ClipToSurface(area)) return;
  s32 firstColumn = std::max(FloorDiv(area.left, kCell), 0);
  s32 lastColumn = std::min(FloorDiv(area.right - 1, kCell), m_grid.columns - 1);
  s32 firstRow = std::max(FloorDiv(area.top, kCell), 0);
  s32 lastRow = std::min(FloorDiv(area.bottom - 1, kCell), m_grid.rows - 1);
  for (s32 row = firstRow; row <= lastRow; ++row) {
    for (s32 column = firstColumn; column <= lastColumn;) {
      if (!m_grid.Marked(column, row)) {
        ++column;
        continue;
      }
      s32 end = column;
      while (end <= lastColumn && m_grid.Marked(end, row)) ++end;
      Rect piece =
          Intersect(area, Rect{column * kCell, row * kCell, end * kCell, (row + 1) * kCell});
      column = end;
      // The piece's distance from the sprite's position is also its offset in the source, which
      // holds only without scaling. For a sprite at x 10 and a piece at 32, reading starts 22
      // pixels into sourceRect.
      s32 dx = piece.left - sprite.position.x, dy = piece.top - sprite.position.y;
      Rect from{sourceRect.left + dx, sourceRect.top + dy, sourceRect.left + dx + piece.Width(),
                sourceRect.top + dy + piece.Height()};
      (void)Blit(destination, source, sprite, from, piece.left, piece.top, false);
    }
  }
}

UpdateResult Scene::Update(Surface* destination) {
  // The error returns come before any state changes, so flags and marks stay pending for a later
  // call.
  if (m_head == kNoNode) return UpdateResult::EmptyList;
  if (!destination) return UpdateResult::BadDestination;
  if (m_background.slot >= 0 && !SlotSurface(static_cast<u32>(m_background.slot)))
    return UpdateResult::BadBackground;
  SyncGrid();

  for (u32 n = m_head; n != kNoNode; n = m_nodes[n].next) {
    Sprite& sprite = m_sprites[n];
    // Sprites flagged by spreading had their cells marked at that moment.
    if (sprite.changed != SpriteChange::Changed) continue;
    Rect shown = sprite.DisplayRect();
    if (destination->ClipToSurface(shown)) MarkArea(n, shown, false);
    // The area drawn last time must be repainted as well, or a moved sprite would leave its old
    // picture behind.
    if (sprite.drawnRect.left != -1) MarkArea(n, sprite.drawnRect, true);
    // Also set for a sprite lying wholly outside, so that the drawing pass runs and clears its
    // flag.
    m_grid.needsComposition = true;
  }
  if (!m_grid.needsComposition) return UpdateResult::Ok;

  // Must follow all marking and precede all drawing, since it wipes every sprite out of the marked
  // cells.
  DrawBackgroundCells(*destination);

  // From the last node to the first: the highest priority number lies at the bottom.
  for (u32 n = m_tail; n != kNoNode; n = m_nodes[n].prev) {
    Sprite& sprite = m_sprites[n];
    Surface* source = SlotSurface(sprite.slot);
    if (!sprite.visible || sprite.level == 0 || !source) {
      sprite.changed = SpriteChange::None;
      continue;
    }
    bool scaled = sprite.Scaled();
    // A scaled sprite is drawn whole or not at all, and Propagate has flagged those that the
    // spreading reached.
    if (sprite.changed == SpriteChange::None && scaled) continue;
    Rect from = Intersect(ShiftedSource(sprite), source->clip);
    if (sprite.changed == SpriteChange::None) {
      // An unchanged sprite keeps its drawnRect, because its pieces cover only part of it.
      if (!from.Empty()) DrawUnchangedPieces(*destination, *source, sprite, from);
      continue;
    }
    BlitResult result =
        Blit(*destination, *source, sprite, from, sprite.position.x, sprite.position.y, scaled);
    // The recorded area is what the next change or removal will erase; after a failed blit there
    // is none.
    if (result == BlitResult::Ok)
      sprite.drawnRect = LastDrawnRect;
    else
      sprite.drawnRect.left = -1;
    sprite.changed = SpriteChange::None;
  }

  // The marks are used up now; left in place, they would cause the same cells to be composed again
  // next time.
  m_grid.Clear();
  return UpdateResult::Ok;
}

u32 Scene::UpdateTo(Surface* destination, bool full) {
  if (full) {
    u32 redrawn = RedrawAll(destination);
    // A failed fill does not end the call: Update still runs, and its own result, such as a bad
    // destination, is what gets reported.
    if (redrawn != 0 && redrawn != kRedrawFillFailed) return redrawn;
  }
  UpdateResult result = Update(destination);
  // The base keeps Update's codes apart from those of RedrawAll, while 0 stays success.
  return result == UpdateResult::Ok ? 0 : static_cast<u32>(result) + kUpdateToBase;
}

}  // namespace orb
