#include "graphics/ScreenEffects.h"

#include <algorithm>

#include "common/Clock.h"
#include "graphics/Blit.h"

namespace orb {
namespace {

// The full-screen fades draw the screen in strips of this many rows, each built in the screen's
// top rows and copied straight to the window.
constexpr s32 kStripRows = 8;
constexpr u32 kHoldPause = 50;
constexpr s32 kLevelSteps = 255;

u32 ElapsedSince(u32 start) {
  return TickCount() - start;
}

// min(255, elapsed x 255 / duration): the product in 64 bits, the division in floating point.
s32 FadeStep(u32 elapsed, u32 duration) {
  double q = static_cast<double>(static_cast<u64>(elapsed) * kLevelSteps) / duration;
  return q >= kLevelSteps ? kLevelSteps : static_cast<s32>(q);
}

// Where a fade kind's brightness level starts and which way it moves.
struct FadeLevels {
  s32 start = 255;
  s32 direction = 0;
};
FadeLevels LevelsOf(u32 kind) {
  switch (static_cast<FadeKind>(kind)) {
    case FadeKind::ToBlack:
      return {255, -1};
    case FadeKind::FromBlack:
      return {0, 1};
    case FadeKind::ToWhite:
      return {255, 1};
    case FadeKind::FromWhite:
      return {510, -1};
    case FadeKind::CrossFade:
      return {0, 1};
  }
  return {};
}

bool DrawsSomething(u32 kind) {
  return kind <= static_cast<u32>(FadeKind::CrossFade);
}

bool AtOnce(EffectHost& host, u8 flags, u32 duration) {
  return duration == 0 || ((flags & kEffectMayBeAtOnce) && host.FastEffects());
}

bool SkipNow(EffectHost& host, u8 flags) {
  return ((flags & kEffectSkippable) && host.SkipPressed()) ||
         ((flags & kEffectMayBeAtOnce) && host.FastHeld());
}

Placement Over(const Rect& r) {
  return Placement{r.left, r.top, r};
}
Placement StripOf(const Surface& screen, s32 row) {
  return Placement{0, 0, Rect{0, row, screen.width, row + kStripRows}};
}

// The end of a fade or a rule transition that was not stopped: the final picture, one frame, the
// hold. drawFinal draws into the screen.
template <typename DrawFinal>
ScreenEffectResult FinishEffect(EffectHost& host, u8 flags, u32 hold, bool cut,
                                DrawFinal drawFinal) {
  if (cut && (flags & kEffectKeepScreenWhenCut)) return ScreenEffectResult::Finished;
  drawFinal();
  if (host.EffectFrame() == EffectFrameResult::Stopped) return ScreenEffectResult::Stopped;
  host.PresentScreen();
  if (cut || hold == 0) return ScreenEffectResult::Finished;
  const u32 start = TickCount();
  while (ElapsedSince(start) < hold) {
    host.Sleep(kHoldPause);
    if (host.EffectFrame() == EffectFrameResult::Stopped) return ScreenEffectResult::Stopped;
    // The frame has just sampled input; sampling again would turn every press into a hold.
    if (SkipNow(host, flags)) break;
  }
  return ScreenEffectResult::Finished;
}

void DrawFadeFinal(Surface& screen, const FadeRequest& request) {
  std::optional<Rect> area = request.rect;
  Placement at = area ? Over(*area) : Placement{};
  switch (static_cast<FadeKind>(request.kind)) {
    case FadeKind::ToBlack:
      (void)screen.Fill(0, 0, 0, area);
      break;
    case FadeKind::ToWhite:
      (void)screen.Fill(255, 255, 255, area);
      break;
    case FadeKind::FromBlack:
    case FadeKind::FromWhite:
      (void)Copy(screen, *request.picture, at);
      break;
    case FadeKind::CrossFade:
      (void)Copy(screen, *request.second, at);
      break;
  }
}

}  // namespace

void DrawFadeStep(Surface& screen, EffectHost& host, const FadeRequest& request, s32 level) {
  const u32 kind = request.kind;
  const u8 weight = static_cast<u8>(std::clamp(level, 0, 255));
  if (request.rect) {
    const Rect& r = *request.rect;
    (void)Copy(screen, *request.picture, Over(r));
    if (kind == static_cast<u32>(FadeKind::CrossFade)) {
      (void)TranslucentCopy(screen, *request.second, weight, Over(r));
    } else {
      (void)Brightness(screen, static_cast<u32>(level), r);
    }
    host.PresentScreen();
    return;
  }
  const Rect scratch{0, 0, screen.width, kStripRows};
  for (s32 row = 0; row + kStripRows <= screen.height; row += kStripRows) {
    (void)Copy(screen, *request.picture, StripOf(screen, row));
    if (kind == static_cast<u32>(FadeKind::CrossFade)) {
      u8 keep = static_cast<u8>(255 - weight);
      (void)WeightedBlend(screen, *request.second, ChannelWeights{keep, keep, keep},
                          ChannelWeights{weight, weight, weight}, StripOf(screen, row));
    } else {
      (void)Brightness(screen, static_cast<u32>(level), scratch);
    }
    host.PresentStrip(row, kStripRows);
  }
  host.StripsDone();
}

ScreenEffectResult ScreenEffect1(Surface& screen, EffectHost& host, const FadeRequest& request) {
  // Missing pictures draw nothing at all, the end included.
  if (!request.picture || request.picture->IsEmpty()) return ScreenEffectResult::Finished;
  const bool cross = request.kind == static_cast<u32>(FadeKind::CrossFade);
  if (cross && !request.second) return ScreenEffectResult::Finished;
  const bool eightBit = request.picture->bitsPerPixel == 8;
  if (eightBit && request.rect) return ScreenEffectResult::Finished;
  if (eightBit && cross) {
    return host.EffectFrame() == EffectFrameResult::Stopped ? ScreenEffectResult::Stopped
                                                            : ScreenEffectResult::Finished;
  }

  const FadeLevels levels = LevelsOf(request.kind);
  const bool draws = DrawsSomething(request.kind);
  bool cut = AtOnce(host, request.flags, request.duration);
  bool skipped = false;
  if (!cut) {
    const u32 start = TickCount();
    s32 level = levels.start;
    s32 q = 0;
    for (;;) {
      EffectFrameResult frame = host.EffectFrame();
      if (frame == EffectFrameResult::Stopped) return ScreenEffectResult::Stopped;
      if (frame == EffectFrameResult::Late) continue;
      if (eightBit) {
        // The palette carries the level; the picture is drawn whole. The final level is drawn once.
        if (draws) {
          (void)Brightness(*request.picture, static_cast<u32>(level), std::nullopt);
          (void)Copy(screen, *request.picture, Placement{});
          host.PresentScreen();
        }
        if (q == kLevelSteps) break;
      } else {
        // The final picture stands for the last level.
        if (q == kLevelSteps) break;
        if (draws) DrawFadeStep(screen, host, request, level);
      }
      if (SkipNow(host, request.flags)) {
        cut = skipped = true;
        break;
      }
      q = FadeStep(ElapsedSince(start), request.duration);
      level = levels.start + levels.direction * q;
    }
  }
  if (skipped && eightBit && draws) {
    (void)Brightness(*request.picture, static_cast<u32>(levels.start + levels.direction * 255),
                     std::nullopt);
  }
  return FinishEffect(host, request.flags, request.hold, cut,
                      [&] { DrawFadeFinal(screen, request); });
}

ScreenEffectResult ScreenEffect2(Surface& screen, EffectHost& host, const RuleRequest& request) {
  if (!request.first || !request.second) return ScreenEffectResult::Finished;
  bool cut = AtOnce(host, request.flags, request.duration);
  if (!cut) {
    const u32 start = TickCount();
    u32 progress = 0;
    for (;;) {
      EffectFrameResult frame = host.EffectFrame();
      if (frame == EffectFrameResult::Stopped) return ScreenEffectResult::Stopped;
      if (frame == EffectFrameResult::Late) continue;
      if (progress >= 256) break;
      if (request.rect) {
        const Rect& r = *request.rect;
        (void)Copy(screen, *request.first, Over(r));
        (void)RuleBlend(screen, *request.second, request.rule, 255, progress, request.edgeWidth,
                        Over(r));
        host.PresentScreen();
      } else {
        for (s32 row = 0; row + kStripRows <= screen.height; row += kStripRows) {
          (void)Copy(screen, *request.first, StripOf(screen, row));
          (void)RuleBlend(screen, *request.second, request.rule, 255, progress, request.edgeWidth,
                          StripOf(screen, row));
          host.PresentStrip(row, kStripRows);
        }
        host.StripsDone();
      }
      if (SkipNow(host, request.flags)) {
        cut = true;
        break;
      }
      // In 64 bits: a 32-bit product wraps once the elapsed time passes 2^24 ms, and a duration
      // beyond that would never reach 256.
      progress = static_cast<u32>(
          std::min<u64>(static_cast<u64>(ElapsedSince(start)) * 256 / request.duration, 256));
    }
  }
  return FinishEffect(host, request.flags, request.hold, cut, [&] {
    (void)Copy(screen, *request.second, request.rect ? Over(*request.rect) : Placement{});
  });
}

namespace {

// The short effects' geometry, in coordinates relative to the effect's rectangle (w x h).
enum class Opening { Rows, Columns, Both };

// Calls band(rect) for each part of outer outside inner (inner lies inside outer or is empty).
template <typename Band>
void BoxDifference(const Rect& outer, const Rect& inner, Band band) {
  if (outer.Empty()) return;
  if (inner.Empty()) {
    band(outer);
    return;
  }
  const Rect parts[4] = {
      {outer.left, outer.top, outer.right, inner.top},
      {outer.left, inner.bottom, outer.right, outer.bottom},
      {outer.left, inner.top, inner.left, inner.bottom},
      {inner.right, inner.top, outer.right, inner.bottom},
  };
  for (const Rect& part : parts) {
    if (!part.Empty()) band(part);
  }
}

s32 Portion(u32 elapsed, s64 total, u32 duration) {
  return static_cast<s32>((static_cast<s64>(elapsed) * total) / duration);
}

// Effects 2 to 7 (and 8 to 13): the shown box grows from the middle (opening) or the hidden box
// shrinks towards it (closing). At the end the opening box takes in the odd last row or column
// and the closing box vanishes, which draws the odd middle line.
struct BoxEffect {
  Opening lines;
  bool closing;
  s32 w;
  s32 h;

  Rect Box(u32 elapsed, u32 duration, bool end) const {
    const s32 halfW = w >> 1, halfH = h >> 1;
    const bool rows = lines != Opening::Columns, columns = lines != Opening::Rows;
    s32 r = end ? halfH : Portion(elapsed, halfH, duration);
    s32 c = end ? halfW : Portion(elapsed, halfW, duration);
    if (closing) {
      if (end) return Rect{};
      return Rect{columns ? c : 0, rows ? r : 0, columns ? w - c : w, rows ? h - r : h};
    }
    if (end) return Rect{0, 0, w, h};
    return Rect{columns ? halfW - c : 0, rows ? halfH - r : 0, columns ? halfW + c : w,
                rows ? halfH + r : h};
  }
  template <typename Band>
  void Grow(const Rect& before, const Rect& after, Band band) const {
    if (closing) {
      BoxDifference(before, after, band);
    } else {
      BoxDifference(after, before, band);
    }
  }
};

// Effects 14 to 21: cells of 16 lines along one axis, counted from one edge.
enum class CellSide { Left, Right, Top, Bottom };
struct CellEffect {
  CellSide side;
  bool staggered;
  s32 w;
  s32 h;
  static constexpr s32 kCell = 16;

  s32 Length() const { return side == CellSide::Left || side == CellSide::Right ? w : h; }
  s32 Cells() const { return (Length() + kCell - 1) / kCell; }
  // How far cell k is open at the step's count.
  s32 Open(s32 count, s32 k) const {
    return staggered ? std::clamp(count - k, 0, kCell) : std::clamp(count, 0, kCell);
  }
  s32 Count(u32 elapsed, u32 duration, bool end) const {
    if (staggered) {
      s32 total = Cells() + 15;
      return end ? total : Portion(elapsed, total, duration);
    }
    if (end) return kCell;
    return static_cast<s32>((elapsed * 16u) / duration);
  }
  // Draws, for every cell, the lines opened between two counts.
  template <typename Band>
  void Grow(s32 before, s32 after, Band band) const {
    const s32 length = Length();
    for (s32 k = 0; k < Cells(); ++k) {
      s32 from = Open(before, k), to = Open(after, k);
      if (to <= from) continue;
      s32 a = 0, b = 0;
      if (side == CellSide::Left || side == CellSide::Top) {
        a = k * kCell + from;
        b = k * kCell + to;
      } else {
        a = length - k * kCell - to;
        b = length - k * kCell - from;
      }
      a = std::max(a, 0);
      b = std::min(b, length);
      if (a >= b) continue;
      if (side == CellSide::Left || side == CellSide::Right) {
        band(Rect{a, 0, b, h});
      } else {
        band(Rect{0, a, w, b});
      }
    }
  }
};

// The colour operation of effects 8 to 13 on one band of the screen.
void ColourBand(Surface& screen, const ShortEffectRequest& request, const Rect& band) {
  switch (request.operation) {
    case 1:
      (void)AddColour(screen, request.red, request.green, request.blue, band);
      return;
    case 2:
      (void)SubtractColour(screen, request.red, request.green, request.blue, band);
      return;
    case 3:
      (void)Brightness(screen, request.red, band);
      return;
    default:
      break;
  }
  u32 amount = request.operation >= 4 && request.operation <= 255 ? request.operation : 128;
  (void)BlendToColour(screen, request.red, request.green, request.blue, amount, band);
}

}  // namespace

bool ShortEffectUsesSource(u32 effect) {
  return (effect >= 2 && effect <= 7) || (effect >= 14 && effect <= 21);
}

ScreenEffectResult ScreenEffect3(Surface& screen, EffectHost& host,
                                 const ShortEffectRequest& request) {
  const u32 effect = request.effect;
  if (effect >= kShortEffectCount) return ScreenEffectResult::Finished;
  const bool usesSource = ShortEffectUsesSource(effect);
  if (usesSource && (!request.source || request.source->IsEmpty())) {
    return ScreenEffectResult::Finished;
  }
  const u32 duration = std::max<u32>(request.duration, 1);
  const Rect area = request.area;
  const s32 w = usesSource ? request.sourceRect.Width() : area.Width();
  const s32 h = usesSource ? request.sourceRect.Height() : area.Height();

  // Draws one band (relative to the effect's rectangle) of the picture or of the colour.
  auto band = [&](const Rect& r) {
    if (usesSource) {
      const Rect& s = request.sourceRect;
      Placement at{request.x + r.left, request.y + r.top,
                   Rect{s.left + r.left, s.top + r.top, s.left + r.right, s.top + r.bottom}};
      if (request.method == 0) {
        (void)Copy(screen, *request.source, at);
      } else {
        (void)AlphaCopy(screen, *request.source, at);
      }
    } else {
      ColourBand(
          screen, request,
          Rect{area.left + r.left, area.top + r.top, area.left + r.right, area.top + r.bottom});
    }
  };

  // Effects 0 and 1 apply only the change since the previous pass; saturation does the rest.
  s32 applied = 0;
  auto darkenOrBrighten = [&](u32 elapsed, bool end) {
    s32 q = end ? 255 : FadeStep(elapsed, duration);
    s32 change = q - applied;
    if (!end && change == 0) return;
    u32 amount = static_cast<u8>(end ? 255 : change);
    if (effect == 0) {
      (void)SubtractColour(screen, amount, amount, amount, area);
    } else {
      (void)AddColour(screen, amount, amount, amount, area);
    }
    applied = q;
  };

  const u32 geometry = effect >= 8 && effect <= 13 ? effect - 6 : effect;
  BoxEffect box{Opening::Rows, false, w, h};
  if (geometry >= 2 && geometry <= 7) {
    static constexpr Opening kLines[3] = {Opening::Rows, Opening::Columns, Opening::Both};
    box = BoxEffect{kLines[(geometry - 2) % 3], geometry >= 5, w, h};
  }
  Rect shown = box.Box(0, duration, false);
  CellEffect cells{CellSide::Left, false, w, h};
  if (effect >= 14) {
    static constexpr CellSide kSides[4] = {CellSide::Left, CellSide::Right, CellSide::Top,
                                           CellSide::Bottom};
    cells = CellEffect{kSides[(effect - 14) % 4], effect >= 18, w, h};
  }
  s32 count = 0;

  const u32 start = TickCount();
  for (;;) {
    EffectFrameResult frame = host.EffectFrame();
    if (frame == EffectFrameResult::Stopped) return ScreenEffectResult::Stopped;
    if (frame == EffectFrameResult::Late) continue;
    const u32 elapsed = ElapsedSince(start);
    const bool end = elapsed >= duration;
    if (effect <= 1) {
      darkenOrBrighten(elapsed, end);
    } else if (geometry <= 7) {
      Rect next = box.Box(elapsed, duration, end);
      box.Grow(shown, next, band);
      shown = next;
    } else {
      s32 next = std::max(cells.Count(elapsed, duration, end), count);
      cells.Grow(count, next, band);
      count = next;
    }
    host.PresentScreen();
    if (end) return ScreenEffectResult::Finished;
  }
}

}  // namespace orb
