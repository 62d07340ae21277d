// The 85 transition effects. Every effect is a body over one Step (the surfaces, the position, the
// progress and the method); the families are templates over their parameters, so the table at the
// end names each effect once with what sets it apart.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

#include "common/Clock.h"
#include "graphics/Blit.h"
#include "graphics/BlitTables.h"
#include "graphics/Transitions.h"

namespace orb {
namespace {

std::unique_ptr<RandomGenerator>& RandomSlot() {
  static std::unique_ptr<RandomGenerator> generator;
  return generator;
}

std::unique_ptr<std::array<u8, 256>>& ScatterSlot() {
  static std::unique_ptr<std::array<u8, 256>> table;
  return table;
}

// T[i], always taken modulo one turn.
s32 T(s32 i) {
  return RotationTable()[static_cast<size_t>(i & 511)];
}

s32 Scatter(s32 i) {
  return ScatterTable()[static_cast<size_t>(i & 255)];
}

s32 RandomByte() {
  return TransitionRandom().Next() & 255;
}

// Remainder of the next draw by m (truncating, like the generator's users everywhere); m > 0.
s32 RandomBelow(s32 m) {
  return TransitionRandom().Next() % m;
}

// 64-bit product divided with rounding to nearest, halves away from zero.
s32 MulDiv(s64 a, s64 b, s64 c) {
  s64 product = a * b;
  s64 half = c / 2;
  s64 q = product >= 0 ? (product + half) / c : (product - half) / c;
  return static_cast<s32>(q);
}

s32 FloorSqrt(double v) {
  return v > 0 ? static_cast<s32>(std::floor(std::sqrt(v))) : 0;
}

// One drawing step of an effect.
struct Step {
  Surface& dst;
  const Surface& src;
  s32 x;
  s32 y;
  s32 p;
  s32 method;
  s32 w;
  s32 h;

  // The source rectangle [left, right) x [top, bottom), clipped to the source image, with its
  // unclipped top-left corner placed at (atX, atY) of the destination.
  void PieceAt(s32 left, s32 top, s32 right, s32 bottom, s32 atX, s32 atY) const {
    s32 cl = std::max(left, 0), ct = std::max(top, 0);
    s32 cr = std::min(right, w), cb = std::min(bottom, h);
    if (cl >= cr || ct >= cb) return;
    Placement at{atX + (cl - left), atY + (ct - top), Rect{cl, ct, cr, cb}};
    if (method == static_cast<s32>(TransitionMethod::Copy)) {
      (void)Copy(dst, src, at);
    } else if (method == static_cast<s32>(TransitionMethod::AlphaCopy)) {
      (void)AlphaCopy(dst, src, at);
    }
  }
  // The piece at its own place, moved by (dx, dy).
  void Piece(s32 left, s32 top, s32 right, s32 bottom, s32 dx = 0, s32 dy = 0) const {
    PieceAt(left, top, right, bottom, x + left + dx, y + top + dy);
  }
  void Columns(s32 left, s32 right) const { Piece(left, 0, right, h); }
  void Rows(s32 top, s32 bottom) const { Piece(0, top, w, bottom); }
  // StretchCopy or AlphaStretchCopy of a clipped source rectangle.
  void Stretched(Rect source, s32 atX, s32 atY, s32 width, s32 height) const {
    source.left = std::max(source.left, 0);
    source.top = std::max(source.top, 0);
    source.right = std::min(source.right, w);
    source.bottom = std::min(source.bottom, h);
    if (source.Empty() || width <= 0 || height <= 0) return;
    ScaledPlacement at{ScaledPlacement::Size{width, height}, atX, atY, source};
    if (method == static_cast<s32>(TransitionMethod::Copy)) {
      (void)StretchCopy(dst, src, at);
    } else if (method == static_cast<s32>(TransitionMethod::AlphaCopy)) {
      (void)AlphaStretchCopy(dst, src, at);
    }
  }
  // The whole source at (x, y) with the method's copy, for the effects that post-process it.
  void Whole() const { PieceAt(0, 0, w, h, x, y); }
  Rect Area() const { return Rect{x, y, x + w, y + h}; }
  // Scatter distance and swirl angle.
  s32 S() const { return (w + h) - (((w + h) * p) >> 8); }
  s32 A() const { return 2 * (256 - p); }
};

// Pieces of pw x ph from (0, 0) in raster order; visit(bx, by, row of pieces).
template <typename Visit>
void ForPieces(const Step& s, s32 pw, s32 ph, Visit visit) {
  for (s32 by = 0, k = 0; by < s.h; by += ph, ++k) {
    for (s32 bx = 0; bx < s.w; bx += pw) visit(bx, by, k);
  }
}

// A piece's offset from the image centre, its distance and its unit direction (x 256).
struct Polar {
  s32 dx, dy, d, ux, uy;
};
Polar PolarOf(const Step& s, s32 bx, s32 by) {
  Polar v{};
  v.dx = bx - s.w / 2;
  v.dy = by - s.h / 2;
  v.d = FloorSqrt(static_cast<double>(v.dx) * v.dx + static_cast<double>(v.dy) * v.dy);
  v.ux = v.d > 0 ? (v.dx * 256) / v.d : v.dx;
  v.uy = v.d > 0 ? (v.dy * 256) / v.d : v.dy;
  return v;
}

enum class Axis { Columns, Rows };
// Which way a stripe or a wipe opens.
enum class From { Start, End };

// The contract of every effect: nothing below 1; the plain copy from 256 on with the two methods;
// any other method goes on as below 256. Effects that pass an operation's result back run even on
// an empty source, so the caller sees the operation's failure.
template <s32 (*Body)(Step&), bool kPassesResult = false>
s32 Effect(Surface& dst, const Surface& src, s32 x, s32 y, s32 progress, s32 method) {
  if (progress < 1) return 0;
  if (progress >= kTransitionFullProgress) {
    Placement at{x, y, std::nullopt};
    if (method == static_cast<s32>(TransitionMethod::Copy)) {
      return static_cast<s32>(Copy(dst, src, at));
    }
    if (method == static_cast<s32>(TransitionMethod::AlphaCopy)) {
      return static_cast<s32>(AlphaCopy(dst, src, at));
    }
    progress = kTransitionFullProgress;
  }
  if (!kPassesResult && (src.IsEmpty() || dst.IsEmpty())) return 0;
  Step step{dst, src, x, y, progress, method, src.width, src.height};
  return Body(step);
}

// 0, 1: mirrored pictures.
s32 FlipHorizontal(Step& s) {
  for (s32 i = 0; i < s.w; ++i) s.PieceAt(i, 0, i + 1, s.h, s.x + s.w - 1 - i, s.y);
  return 0;
}
s32 FlipVertical(Step& s) {
  for (s32 j = 0; j < s.h; ++j) s.PieceAt(0, j, s.w, j + 1, s.x, s.y + s.h - 1 - j);
  return 0;
}

// 2, 3: lines stretched about the middle by a factor that falls to 1.
double BulgeFactor(const Step& s, s32 index, s32 length) {
  return 1.0 + 2.0 * T((256 * index) / length - 128) * (256 - s.p) / (256.0 * 65536.0);
}
s32 BulgeRows(Step& s) {
  for (s32 j = 0; j < s.h; ++j) {
    double f = BulgeFactor(s, j, s.h);
    s32 shift = static_cast<s32>(std::floor((f - 1) * (s.w >> 1)));
    s.Stretched(Rect{0, j, s.w, j + 1}, s.x - shift, s.y + j, static_cast<s32>(std::floor(f * s.w)),
                1);
  }
  return 0;
}
s32 BulgeColumns(Step& s) {
  for (s32 i = 0; i < s.w; ++i) {
    double f = BulgeFactor(s, i, s.w);
    s32 shift = static_cast<s32>(std::floor((f - 1) * (s.h >> 1)));
    s.Stretched(Rect{i, 0, i + 1, s.h}, s.x + i, s.y - shift, 1,
                static_cast<s32>(std::floor(f * s.h)));
  }
  return 0;
}

// 4: rows shaken sideways by a random amount that shrinks.
s32 JitterRows(Step& s) {
  s32 m = std::max(256 - s.p, 1);
  for (s32 j = 0; j < s.h; ++j) s.Piece(0, j, s.w, j + 1, RandomBelow(m) - (m >> 1), 0);
  return 0;
}

// 5: pieces that have not arrived show a nearby part of the new picture.
s32 NoiseBlocks(Step& s) {
  s32 m = s.p < 128 ? 10 : s.p < 200 ? 6 : s.p < 230 ? 4 : 2;
  ForPieces(s, 4, 2, [&](s32 bx, s32 by, s32) {
    if (RandomByte() <= s.p) {
      s.Piece(bx, by, bx + 4, by + 2);
      return;
    }
    s32 mx = RandomBelow(m), my = RandomBelow(m);
    s32 right = std::min(bx + 4, s.w), bottom = std::min(by + 2, s.h);
    // A move that leaves the image is dropped on that axis.
    if (bx + mx < 0 || right + mx > s.w) mx = 0;
    if (by + my < 0 || bottom + my > s.h) my = 0;
    s.PieceAt(bx + mx, by + my, right + mx, bottom + my, s.x + bx, s.y + by);
  });
  return 0;
}

// 6 to 10: random dissolves, plain or ramped along an edge.
enum class Ramp { None, TopFirst, BottomFirst, LeftFirst, RightFirst };
template <Ramp kRamp>
s32 Dissolve(Step& s) {
  ForPieces(s, 4, 2, [&](s32 bx, s32 by, s32) {
    s32 r = RandomByte();
    s32 limit = s.p;
    if constexpr (kRamp != Ramp::None) {
      s32 ramp = 0;
      if constexpr (kRamp == Ramp::TopFirst) ramp = 256 * (s.h - 1 - by) / s.h;
      if constexpr (kRamp == Ramp::BottomFirst) ramp = 256 * by / s.h;
      if constexpr (kRamp == Ramp::LeftFirst) ramp = 256 * (s.w - 1 - bx) / s.w;
      if constexpr (kRamp == Ramp::RightFirst) ramp = 256 * bx / s.w;
      limit = ramp + 2 * s.p - 256;
    }
    if (r <= limit) s.Piece(bx, by, bx + 4, by + 2);
  });
  return 0;
}

// 11 to 15: a growing square from the centre or a corner.
enum class Anchor { Centre, TopLeft, TopRight, BottomLeft, BottomRight };
template <Anchor kAnchor>
s32 GrowingSquare(Step& s) {
  s32 side = std::max(s.w, s.h);
  s32 q = (side * s.p) >> 8;
  if constexpr (kAnchor == Anchor::Centre) {
    s32 half = (side * s.p) >> 9;
    s32 left = std::max(s.w / 2 - half, 0), top = std::max(s.h / 2 - half, 0);
    s.Piece(left, top, left + q, top + q);
  } else {
    bool right = kAnchor == Anchor::TopRight || kAnchor == Anchor::BottomRight;
    bool bottom = kAnchor == Anchor::BottomLeft || kAnchor == Anchor::BottomRight;
    s32 left = right ? std::max(s.w - q, 0) : 0;
    s32 top = bottom ? std::max(s.h - q, 0) : 0;
    s.Piece(left, top, right ? s.w : std::min(q, s.w), bottom ? s.h : std::min(q, s.h));
  }
  return 0;
}

// One line of a comb: along a line, [0, min(s, n)) from the start or [max(n - s - 1, 0), n).
void CombLine(const Step& s, Axis axis, s32 line, From from, s32 reach) {
  s32 n = axis == Axis::Rows ? s.w : s.h;
  s32 a = from == From::Start ? 0 : std::max(n - reach - 1, 0);
  s32 b = from == From::Start ? std::min(reach, n) : n;
  if (axis == Axis::Rows) {
    s.Piece(a, line, b, line + 1);
  } else {
    s.Piece(line, a, line + 1, b);
  }
}

// 16, 17: alternate lines sweep in from opposite ends. Rows is the horizontal comb.
template <Axis kAxis>
s32 Comb(Step& s) {
  s32 n = kAxis == Axis::Rows ? s.w : s.h;
  s32 lines = kAxis == Axis::Rows ? s.h : s.w;
  s32 reach = (n * s.p) >> 8;
  for (s32 j = 0; j < lines; ++j) CombLine(s, kAxis, j, (j & 1) ? From::End : From::Start, reach);
  return 0;
}

// 18, 19: the same in two phases over lines 0, 2 and then 1, 3 (mod 4).
template <Axis kAxis>
s32 Comb4(Step& s) {
  s32 n = kAxis == Axis::Rows ? s.w : s.h;
  s32 lines = kAxis == Axis::Rows ? s.h : s.w;
  s32 first = (n * s.p) >> 7;
  s32 second = s.p >= 129 ? ((s.p - 128) * n) >> 7 : -1;
  for (s32 j = 0; j < lines; ++j) {
    s32 phase = j & 3;
    if (phase == 0 || phase == 2) {
      CombLine(s, kAxis, j, phase == 0 ? From::Start : From::End, first);
    } else if (second >= 0) {
      CombLine(s, kAxis, j, phase == 1 ? From::Start : From::End, second);
    }
  }
  return 0;
}

// 20: a ragged disc of random pieces grows from the centre.
s32 DissolveFromCentre(Step& s) {
  s32 reach = ((s.w + s.h) * s.p) >> 8;
  ForPieces(s, 2, 2, [&](s32 bx, s32 by, s32) {
    s32 r = RandomByte();
    double ex = 2.0 * bx - s.w, ey = 2.0 * by - s.h;
    if (reach - std::sqrt(ex * ex + ey * ey) >= r) s.Piece(bx, by, bx + 2, by + 2);
  });
  return 0;
}

// 21, 22: a wipe whose leading six rows are smeared sideways.
template <From kFrom>
s32 WipeSmear(Step& s) {
  s32 reach = (s.h * s.p) >> 8;
  const s32 offsets[6] = {-(s.w / 9),    s.w / 9,    -((2 * s.w) / 9),
                          (2 * s.w) / 9, -(s.w / 3), s.w / 3};
  if constexpr (kFrom == From::Start) {
    s.Rows(0, std::min(reach, s.h));
    for (s32 k = 0; k < 6; ++k) s.Piece(0, reach + k, s.w, reach + k + 1, offsets[k], 0);
  } else {
    s.Rows(std::max(s.h - reach, 0), s.h);
    for (s32 k = 0; k < 6; ++k) {
      s32 row = s.h - reach - 1 - k;
      s.Piece(0, row, s.w, row + 1, offsets[k], 0);
    }
  }
  return 0;
}

// 23 to 26: rows moved along a cosine wave that flattens; kStep rows per table unit.
template <s32 kStep, s32 kPhase, s32 kAmplitude>
s32 Wave(Step& s) {
  for (s32 j = 0; j < s.h; ++j) {
    s64 shift = (static_cast<s64>(T(kStep * j + kPhase)) * (255 - s.p) * kAmplitude) >> 16;
    s.Piece(0, j, s.w, j + 1, static_cast<s32>(shift), 0);
  }
  return 0;
}

// 27 to 31: a disc (half a disc on an edge) that grows.
enum class Edge { Top, Bottom, Left, Right, Centre };
template <Edge kEdge>
s32 Iris(Step& s) {
  const s32 cx = s.w >> 1, cy = s.h >> 1;
  s64 d = 0;
  s64 r = 0;
  if constexpr (kEdge == Edge::Centre) {
    d = (static_cast<s64>(s.w + s.h) * s.p) >> 8;
    r = d >> 1;
  } else {
    s64 across = kEdge == Edge::Top || kEdge == Edge::Bottom ? s.w : s.h;
    s64 along = kEdge == Edge::Top || kEdge == Edge::Bottom ? s.h : s.w;
    s64 big = static_cast<s64>(
        std::floor(2 * std::sqrt(static_cast<double>((across * across) / 4 + along * along))));
    d = (big * s.p) >> 8;
    r = (big * s.p) >> 9;
  }
  if (r < 1) return 0;
  const double quarter = static_cast<double>((d * d) / 4);
  if constexpr (kEdge == Edge::Top || kEdge == Edge::Bottom) {
    for (s64 j = 0; j < r; ++j) {
      s32 c = static_cast<s32>(2 * std::sqrt(std::max(quarter - static_cast<double>(j * j), 0.0)));
      s32 left = std::max(cx - (c >> 1), 0);
      s32 row = kEdge == Edge::Top ? static_cast<s32>(j) : s.h - 1 - static_cast<s32>(j);
      s.Piece(left, row, left + c, row + 1);
    }
  } else {
    for (s64 k = -r; k < r; ++k) {
      s32 row = cy + static_cast<s32>(k);
      double chord = std::max(quarter - static_cast<double>(k * k), 0.0);
      if constexpr (kEdge == Edge::Centre) {
        s32 c = static_cast<s32>(2 * std::sqrt(chord));
        s32 left = std::max(cx - (c >> 1), 0);
        s.Piece(left, row, left + c, row + 1);
      } else {
        s32 span = static_cast<s32>(std::min<double>(std::floor(std::sqrt(chord)), s.w));
        if (kEdge == Edge::Left) {
          s.Piece(0, row, span, row + 1);
        } else {
          s.Piece(s.w - span, row, s.w, row + 1);
        }
      }
    }
  }
  return 0;
}

// 32 to 34: in every cell a square grows from its top-left corner.
template <s32 kCell, s32 kShift>
s32 GrowingSquares(Step& s) {
  s32 side = s.p >> kShift;
  if (side <= 0) return 0;
  ForPieces(s, kCell, kCell, [&](s32 bx, s32 by, s32) { s.Piece(bx, by, bx + side, by + side); });
  return 0;
}

// 35 to 42: lines open one after another within cells of kCell; kShift makes p a line count.
// Within a cell the open lines are contiguous, so each cell is drawn as one span.
template <Axis kAxis, s32 kCell, s32 kShift, From kFrom>
s32 Blinds(Step& s) {
  s32 open = (s.p >> kShift) + 1;
  s32 n = kAxis == Axis::Columns ? s.w : s.h;
  for (s32 cell = 0; cell < n; cell += kCell) {
    s32 a = kFrom == From::Start ? cell : cell + kCell - open;
    s32 b = kFrom == From::Start ? cell + open : cell + kCell;
    a = std::max(a, cell);
    b = std::min(b, cell + kCell);
    if (kAxis == Axis::Columns) {
      s.Columns(a, b);
    } else {
      s.Rows(a, b);
    }
  }
  return 0;
}

// 43, 44: spans every kCell columns that lean by a column per row and jump back every kCell - 1.
template <s32 kCell, s32 kShift>
s32 DiagonalStripes(Step& s) {
  s32 width = s.p >> kShift;
  if (width <= 0) return 0;
  for (s32 j = 0; j < s.h; ++j) {
    for (s32 start = -(j % (kCell - 1)); start < s.w; start += kCell) {
      s.Piece(start, j, start + width, j + 1);
    }
  }
  return 0;
}

// 45 to 52: cells of side kSide drawn in the order of a 4 x 4 spiral.
constexpr u8 kSpiralIn[4][4] = {{0, 1, 2, 3}, {11, 12, 13, 4}, {10, 15, 14, 5}, {9, 8, 7, 6}};
constexpr u8 kSpiralOut[4][4] = {{6, 7, 8, 9}, {5, 0, 1, 10}, {4, 3, 2, 11}, {15, 14, 13, 12}};
template <bool kOutward, s32 kSide>
s32 Spiral(Step& s) {
  const auto& table = kOutward ? kSpiralOut : kSpiralIn;
  const s32 limit = s.p >> 4;
  for (s32 by = 0; by < s.h; by += kSide) {
    const u8* entries = table[(by / kSide) & 3];
    // Neighbouring cells of a row that are both drawn go as one span.
    s32 runStart = -1;
    for (s32 bx = 0; bx < s.w; bx += kSide) {
      bool drawn = entries[(bx / kSide) & 3] <= limit;
      if (drawn && runStart < 0) runStart = bx;
      if (!drawn && runStart >= 0) {
        s.Piece(runStart, by, bx, by + kSide);
        runStart = -1;
      }
    }
    if (runStart >= 0) s.Piece(runStart, by, s.w, by + kSide);
  }
  return 0;
}

// 53: a cross-fade through the blend operations.
s32 Crossfade(Step& s) {
  Placement at{s.x, s.y, std::nullopt};
  if (s.method == static_cast<s32>(TransitionMethod::Copy)) {
    u8 old = static_cast<u8>(256 - s.p), fresh = static_cast<u8>(s.p - 1);
    return static_cast<s32>(WeightedBlend(s.dst, s.src, ChannelWeights{old, old, old},
                                          ChannelWeights{fresh, fresh, fresh}, at));
  }
  if (s.method == static_cast<s32>(TransitionMethod::AlphaCopy)) {
    return static_cast<s32>(LevelAlphaBlend(s.dst, s.src, 0, static_cast<u32>(s.p - 1), at));
  }
  return -1;
}

// 54 to 59 and 63: pieces flying in from displaced positions.
s32 ScatterIn(Step& s) {
  const s32 S = s.S();
  ForPieces(s, 4, 2, [&](s32 bx, s32 by, s32) {
    s.Piece(bx, by, bx + 4, by + 2, (Scatter(bx + by) * S) >> 8, (Scatter(bx + by + 1) * S) >> 8);
  });
  return 0;
}
template <s32 kWidth>
s32 ExplodeIn(Step& s) {
  const s64 S = s.S();
  ForPieces(s, kWidth, 2, [&](s32 bx, s32 by, s32 k) {
    Polar v = PolarOf(s, bx, by);
    s64 a = Scatter(26 * k + bx), b = Scatter(1 + 38 * k + bx);
    s.Piece(bx, by, bx + kWidth, by + 2, static_cast<s32>((a * v.ux * S) >> 16),
            static_cast<s32>((b * v.uy * S) >> 16));
  });
  return 0;
}
s32 SwirlIn(Step& s) {
  const s64 S = s.S();
  const s64 c = T(s.A()), sn = T(s.A() - 128);
  ForPieces(s, 4, 2, [&](s32 bx, s32 by, s32 k) {
    Polar v = PolarOf(s, bx, by);
    s64 a = Scatter(26 * k + bx), b = Scatter(1 + 38 * k + bx);
    s.Piece(bx, by, bx + 4, by + 2, static_cast<s32>((((a * v.ux * S) >> 16) * c) >> 16),
            static_cast<s32>((((b * v.uy * S) >> 16) * sn) >> 16));
  });
  return 0;
}
s32 TurnedExplodeIn(Step& s) {
  const s64 S = s.S();
  const s64 c = T(s.A()), sn = T(s.A() - 128);
  ForPieces(s, 4, 2, [&](s32 bx, s32 by, s32) {
    Polar v = PolarOf(s, bx, by);
    s64 ex = v.dx, ey = v.dy;
    if (v.d > 0) {
      ex = ((sn * v.dx * 256) >> 16) / v.d;
      ey = ((c * v.dy * 256) >> 16) / v.d;
    }
    s.Piece(bx, by, bx + 4, by + 2, static_cast<s32>((ex * S) >> 8),
            static_cast<s32>((ey * S) >> 8));
  });
  return 0;
}
s32 SpreadIn(Step& s) {
  const s64 S = s.S();
  const s64 c = T(s.A() >> 2), sn = T(s.A() - 128);
  constexpr s64 kScale = s64{1} << 24;
  ForPieces(s, 4, 2, [&](s32 bx, s32 by, s32) {
    Polar v = PolarOf(s, bx, by);
    s.Piece(bx, by, bx + 4, by + 2, MulDiv(S, v.dx * c, kScale), MulDiv(S, v.dy * sn, kScale));
  });
  return 0;
}

// 60 to 62: pieces turned about the centre by the swirl angle.
struct Turned {
  s32 x, y;
};
Turned TurnedOffset(const Step& s, const Polar& v) {
  const s64 c = T(s.A()), sn = T(s.A() - 128);
  return Turned{static_cast<s32>(((c * v.dx) >> 16) - ((sn * v.dy) >> 16)),
                static_cast<s32>(((sn * v.dx) >> 16) + ((c * v.dy) >> 16))};
}
template <s32 kSide>
s32 Rotate(Step& s) {
  ForPieces(s, kSide, kSide, [&](s32 bx, s32 by, s32) {
    Turned t = TurnedOffset(s, PolarOf(s, bx, by));
    s.PieceAt(bx, by, bx + kSide, by + kSide, s.x + s.w / 2 + t.x, s.y + s.h / 2 + t.y);
  });
  return 0;
}
s32 SwirlScatter(Step& s) {
  const s64 S = s.S();
  const s64 c = T(s.A()), sn = T(s.A() - 128);
  ForPieces(s, 4, 4, [&](s32 bx, s32 by, s32 k) {
    Polar v = PolarOf(s, bx, by);
    Turned t = TurnedOffset(s, v);
    s64 a = Scatter(52 * k + bx), b = Scatter(1 + 76 * k + bx);
    s32 ox = static_cast<s32>((((a * v.ux * S) >> 16) * c) >> 16);
    s32 oy = static_cast<s32>((((b * v.uy * S) >> 16) * sn) >> 16);
    s.PieceAt(bx, by, bx + 4, by + 4, s.x + s.w / 2 + t.x + ox, s.y + s.h / 2 + t.y + oy);
  });
  return 0;
}

// 64, 65: the top of each cell slides down into place, cells starting at staggered times.
template <s32 kCell, s32 kShift, s32 kRowStride>
s32 DropIn(Step& s) {
  ForPieces(s, kCell, kCell, [&](s32 bx, s32 by, s32) {
    s32 r = Scatter(bx / 8 + kRowStride * (by / kCell));
    s32 v = std::min((((r >> 1) + s.p) >> kShift) - kCell, kCell);
    if (v > 0) s.PieceAt(bx, by, bx + kCell, by + v, s.x + bx, s.y + by + kCell - v);
  });
  return 0;
}

// 66, 67: pieces shaken about their place, settling as the progress rises.
s32 Shake4(Step& s) {
  s32 m = (s.p >> 1) + 1;
  ForPieces(s, 4, 4, [&](s32 bx, s32 by, s32) {
    s32 cell = bx / 4;
    s32 row = by / 4;
    s.Piece(bx, by, bx + 4, by + 4, (Scatter(cell + 13 * row) - 128) / m,
            (Scatter(cell + 19 * row) - 128) / m);
  });
  return 0;
}
s32 RiseIn4(Step& s) {
  s32 left = 256 - s.p;
  ForPieces(s, 4, 4, [&](s32 bx, s32 by, s32) {
    s32 cell = bx / 4;
    s32 row = by / 4;
    s.Piece(bx, by, bx + 4, by + 4, ((Scatter(cell + 13 * row) - 128) * left) >> 11,
            (Scatter(cell + 19 * row) * left) >> 11);
  });
  return 0;
}

// 68 to 70: the new picture, post-processed in place.
template <u32 kAlignment>
s32 MosaicIn(Step& s) {
  s.Whole();
  u32 block = static_cast<u32>(std::max(((255 - s.p) >> 2) + 1, 0));
  return static_cast<s32>(Mosaic(s.dst, block, kAlignment, s.Area()));
}
s32 NegativeFlash(Step& s) {
  s.Whole();
  return static_cast<s32>(Negative(s.dst, 0, s.Area()));
}

// 71 to 78: stripes of kWidth that open one after another, each a step behind the one before.
template <Axis kAxis, s32 kWidth, From kFrom>
s32 StaggeredBlinds(Step& s) {
  s32 length = kAxis == Axis::Columns ? s.w : s.h;
  s32 n = (length + kWidth + 1) / kWidth;
  if (n < 1) return 0;
  s32 t = static_cast<s32>((static_cast<s64>(n + kWidth) * s.p) / 256);
  for (s32 i = 0; i < n && i < t; ++i) {
    s32 len = std::min(t - i, kWidth);
    s32 a = kFrom == From::Start ? i * kWidth : length - i * kWidth - len;
    s32 b = kFrom == From::Start ? i * kWidth + len : length - i * kWidth;
    a = std::max(a, 0);
    b = std::min(b, length);
    if (kAxis == Axis::Columns) {
      s.Columns(a, b);
    } else {
      s.Rows(a, b);
    }
  }
  return 0;
}

// 79 to 82: a wipe whose edge line is smeared over the part still to come.
template <Axis kAxis, From kFrom>
s32 StretchWipe(Step& s) {
  if constexpr (kAxis == Axis::Columns) {
    s32 reach = (s.w * s.p) >> 8;
    if constexpr (kFrom == From::End) {
      if (reach > 0) s.Columns(s.w - reach, s.w);
      s.Stretched(Rect{s.w - reach - 1, 0, s.w - reach, s.h}, 0, s.y, s.x + s.w - reach, s.h);
    } else {
      if (reach > 0) s.Columns(0, reach);
      s.Stretched(Rect{reach, 0, reach + 1, s.h}, s.x + reach, s.y, s.dst.width - reach - s.x, s.h);
    }
  } else {
    s32 reach = (s.h * s.p) >> 8;
    if constexpr (kFrom == From::End) {
      if (reach > 0) s.Rows(s.h - reach, s.h);
      s.Stretched(Rect{0, s.h - reach - 1, s.w, s.h - reach}, s.x, 0, s.w, s.y + s.h - reach);
    } else {
      if (reach > 0) s.Rows(0, reach);
      s.Stretched(Rect{0, reach, s.w, reach + 1}, s.x, s.y + reach, s.w,
                  s.dst.height - reach - s.y);
    }
  }
  return 0;
}

// 83, 84: four blades sweep round the centre; the mirrored form turns the other way.
template <bool kMirrored>
s32 Pinwheel(Step& s) {
  const s32 cx = s.w >> 1, cy = s.h >> 1;
  const s64 radius = (static_cast<s64>(std::max(cx, cy)) * 65536) / T(448);
  const s32 theta = s.p >> 1;
  const s32 c = static_cast<s32>((T(theta) * radius) >> 16);
  const s32 sn = static_cast<s32>((T(theta - 128) * radius) >> 16);
  auto row = [&](s32 r, s32 a, s32 b) { s.Piece(a, r, b, r + 1); };
  auto column = [&](s32 col, s32 a, s32 b) { s.Piece(col, a, col + 1, b); };
  if (sn > 0) {
    for (s32 i = 0; i < sn; ++i) {
      s32 q = static_cast<s32>((static_cast<s64>(i) * c) / sn);
      if constexpr (!kMirrored) {
        row(cy + i, cx + q, cx + c);
        row(cy - i, cx - c, cx - q);
        column(cx - i, cy + q, cy + c);
        column(cx + i, cy - c, cy - q);
      } else {
        row(cy - i, cx + q, cx + c);
        row(cy + i, cx - c, cx - q);
        column(cx - i, cy - c, cy - q);
        column(cx + i, cy + q, cy + c);
      }
    }
  }
  if (sn > c) {
    if constexpr (!kMirrored) {
      s.Piece(cx + c, cy, 2 * cx, cy + sn + 1);
      s.Piece(0, cy - sn, cx - c, cy + 1);
      s.Piece(0, cy + c, cx + 1, 2 * cy);
      s.Piece(cx, 0, 2 * cx + 1, cy - c);
    } else {
      s.Piece(cx + c, cy - sn, 2 * cx, cy + 1);
      s.Piece(0, cy, cx - c, cy + sn + 1);
      s.Piece(0, 0, cx + 1, cy - c);
      s.Piece(cx, cy + c, 2 * cx + 1, 2 * cy);
    }
  }
  return 0;
}

using enum Axis;

}  // namespace

// clang-format off
const std::array<TransitionEntry, kTransitionCount> TransitionTable = {{
    {"FlipHorizontal", Effect<FlipHorizontal>},
    {"FlipVertical", Effect<FlipVertical>},
    {"BulgeRows", Effect<BulgeRows>},
    {"BulgeColumns", Effect<BulgeColumns>},
    {"JitterRows", Effect<JitterRows>},
    {"NoiseBlocks", Effect<NoiseBlocks>},
    {"Dissolve", Effect<Dissolve<Ramp::None>>},
    {"DissolveDown", Effect<Dissolve<Ramp::TopFirst>>},
    {"DissolveUp", Effect<Dissolve<Ramp::BottomFirst>>},
    {"DissolveRight", Effect<Dissolve<Ramp::LeftFirst>>},
    {"DissolveLeft", Effect<Dissolve<Ramp::RightFirst>>},
    {"SquareFromCentre", Effect<GrowingSquare<Anchor::Centre>>},
    {"SquareFromTopLeft", Effect<GrowingSquare<Anchor::TopLeft>>},
    {"SquareFromTopRight", Effect<GrowingSquare<Anchor::TopRight>>},
    {"SquareFromBottomLeft", Effect<GrowingSquare<Anchor::BottomLeft>>},
    {"SquareFromBottomRight", Effect<GrowingSquare<Anchor::BottomRight>>},
    {"CombHorizontal", Effect<Comb<Rows>>},
    {"CombVertical", Effect<Comb<Columns>>},
    {"CombHorizontal4", Effect<Comb4<Rows>>},
    {"CombVertical4", Effect<Comb4<Columns>>},
    {"DissolveFromCentre", Effect<DissolveFromCentre>},
    {"WipeDownSmear", Effect<WipeSmear<From::Start>>},
    {"WipeUpSmear", Effect<WipeSmear<From::End>>},
    //                        table units per row, phase, amplitude
    {"WaveRows", Effect<Wave<1, 0, 2>>},
    {"WaveRowsInverted", Effect<Wave<1, 256, 2>>},
    {"RippleRows", Effect<Wave<8, 0, 1>>},
    {"RippleRowsInverted", Effect<Wave<8, 256, 1>>},
    {"IrisFromTop", Effect<Iris<Edge::Top>>},
    {"IrisFromBottom", Effect<Iris<Edge::Bottom>>},
    {"IrisFromLeft", Effect<Iris<Edge::Left>>},
    {"IrisFromRight", Effect<Iris<Edge::Right>>},
    {"IrisFromCentre", Effect<Iris<Edge::Centre>>},
    //                                        cell, progress shift to the square's side
    {"GrowingSquares4", Effect<GrowingSquares<4, 6>>},
    {"GrowingSquares8", Effect<GrowingSquares<8, 5>>},
    {"GrowingSquares16", Effect<GrowingSquares<16, 4>>},
    //                                   lines, cell, progress shift to the open count, side
    {"BlindsColumns8", Effect<Blinds<Columns, 8, 5, From::Start>>},
    {"BlindsColumns8Reverse", Effect<Blinds<Columns, 8, 5, From::End>>},
    {"BlindsColumns16", Effect<Blinds<Columns, 16, 4, From::Start>>},
    {"BlindsColumns16Reverse", Effect<Blinds<Columns, 16, 4, From::End>>},
    {"BlindsRows8", Effect<Blinds<Rows, 8, 5, From::Start>>},
    {"BlindsRows8Reverse", Effect<Blinds<Rows, 8, 5, From::End>>},
    {"BlindsRows16", Effect<Blinds<Rows, 16, 4, From::Start>>},
    {"BlindsRows16Reverse", Effect<Blinds<Rows, 16, 4, From::End>>},
    {"DiagonalStripes8", Effect<DiagonalStripes<8, 5>>},
    {"DiagonalStripes16", Effect<DiagonalStripes<16, 4>>},
    //                          outward, cell side
    {"SpiralInPixels", Effect<Spiral<false, 1>>},
    {"SpiralOutPixels", Effect<Spiral<true, 1>>},
    {"SpiralIn2", Effect<Spiral<false, 2>>},
    {"SpiralOut2", Effect<Spiral<true, 2>>},
    {"SpiralIn4", Effect<Spiral<false, 4>>},
    {"SpiralOut4", Effect<Spiral<true, 4>>},
    {"SpiralIn8", Effect<Spiral<false, 8>>},
    {"SpiralOut8", Effect<Spiral<true, 8>>},
    {"Crossfade", Effect<Crossfade, true>},
    {"ScatterIn", Effect<ScatterIn>},
    {"ExplodeIn", Effect<ExplodeIn<4>>},
    {"ExplodeIn2", Effect<ExplodeIn<2>>},
    {"SwirlIn", Effect<SwirlIn>},
    {"TurnedExplodeIn", Effect<TurnedExplodeIn>},
    {"SpreadIn", Effect<SpreadIn>},
    {"Rotate2", Effect<Rotate<2>>},
    {"Rotate4", Effect<Rotate<4>>},
    {"Rotate8", Effect<Rotate<8>>},
    {"SwirlScatter", Effect<SwirlScatter>},
    //                        cell, progress shift, table entries per row of cells
    {"DropIn8", Effect<DropIn<8, 4, 104>>},
    {"DropIn16", Effect<DropIn<16, 3, 208>>},
    {"Shake4", Effect<Shake4>},
    {"RiseIn4", Effect<RiseIn4>},
    {"MosaicCentred", Effect<MosaicIn<0>, true>},
    {"MosaicTopLeft", Effect<MosaicIn<1>, true>},
    {"NegativeFlash", Effect<NegativeFlash, true>},
    //                                                lines, stripe width, side it opens from
    {"StaggeredBlindsFromLeft16", Effect<StaggeredBlinds<Columns, 16, From::Start>>},
    {"StaggeredBlindsFromRight16", Effect<StaggeredBlinds<Columns, 16, From::End>>},
    {"StaggeredBlindsFromLeft8", Effect<StaggeredBlinds<Columns, 8, From::Start>>},
    {"StaggeredBlindsFromRight8", Effect<StaggeredBlinds<Columns, 8, From::End>>},
    {"StaggeredBlindsFromTop16", Effect<StaggeredBlinds<Rows, 16, From::Start>>},
    {"StaggeredBlindsFromBottom16", Effect<StaggeredBlinds<Rows, 16, From::End>>},
    {"StaggeredBlindsFromTop8", Effect<StaggeredBlinds<Rows, 8, From::Start>>},
    {"StaggeredBlindsFromBottom8", Effect<StaggeredBlinds<Rows, 8, From::End>>},
    //                                   lines, side the reveal starts from
    {"StretchWipeFromRight", Effect<StretchWipe<Columns, From::End>>},
    {"StretchWipeFromLeft", Effect<StretchWipe<Columns, From::Start>>},
    {"StretchWipeFromBottom", Effect<StretchWipe<Rows, From::End>>},
    {"StretchWipeFromTop", Effect<StretchWipe<Rows, From::Start>>},
    {"Pinwheel", Effect<Pinwheel<false>>},
    {"PinwheelMirrored", Effect<Pinwheel<true>>},
}};
// clang-format on

s32 RunTransition(u32 effect, Surface& destination, const Surface& source, s32 x, s32 y,
                  s32 progress, s32 method) {
  if (effect >= kTransitionCount) return kNoSuchTransition;
  // Far beyond this nothing of the source can land on any surface; keeping positions here keeps
  // every piece's arithmetic inside 32 bits.
  x = std::clamp(x, -kTransitionPositionLimit, kTransitionPositionLimit);
  y = std::clamp(y, -kTransitionPositionLimit, kTransitionPositionLimit);
  return TransitionTable[effect].routine(destination, source, x, y, progress, method);
}

RandomGenerator& TransitionRandom() {
  std::unique_ptr<RandomGenerator>& generator = RandomSlot();
  if (!generator) {
    generator = std::make_unique<RandomGenerator>();
    generator->Seed(static_cast<s32>(TickCount()));
  }
  return *generator;
}

void SeedTransitionRandom(s32 seed) {
  TransitionRandom().Seed(seed);
}

const std::array<u8, 256>& ScatterTable() {
  std::unique_ptr<std::array<u8, 256>>& table = ScatterSlot();
  if (!table) {
    table = std::make_unique<std::array<u8, 256>>();
    RandomGenerator& random = TransitionRandom();
    random.Seed(0);
    for (u8& entry : *table) entry = static_cast<u8>(random.Next() & 255);
    random.Seed(static_cast<s32>(TickCount()));
  }
  return *table;
}

}  // namespace orb
