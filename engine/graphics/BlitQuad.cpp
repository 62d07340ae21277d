// Free-form mapping of a rectangle onto a quadrilateral and back, and rotation with zoom on top.
#include <algorithm>
#include <array>

#include "graphics/Blit.h"
#include "graphics/BlitTables.h"

namespace orb {
namespace {

constexpr int kFracBits = 20;  // edge positions and source coordinates are 12.20 fixed point

struct Vertex {
  s64 x, y;  // destination pixel
  s64 u, v;  // source position, fixed point
};

// A point of an edge at scanline y: x and (u, v), all fixed point.
struct EdgePoint {
  s64 x, u, v;
};

// The edge's x runs over its rows [a.y, b.y); its source position reaches b's on the last of them,
// so that the first and last source pixels land on the first and last rows written.
EdgePoint Interpolate(const Vertex& a, const Vertex& b, s64 y) {
  s64 dy = b.y - a.y, t = y - a.y;
  s64 steps = dy > 1 ? dy - 1 : 1;
  auto lerp = [&](s64 p, s64 q, s64 n) { return p + (q - p) * t / n; };
  return EdgePoint{lerp(a.x << kFracBits, b.x << kFracBits, dy), lerp(a.u, b.u, steps),
                   lerp(a.v, b.v, steps)};
}

// The segment of a top-to-bottom chain that spans scanline y.
const Vertex* Segment(const std::array<Vertex, 4>& chain, int count, s64 y, const Vertex** next) {
  for (int i = 0; i + 1 < count; ++i) {
    if (chain[i].y <= y && y < chain[i + 1].y) {
      *next = &chain[i + 1];
      return &chain[i];
    }
  }
  return nullptr;
}

// Rasterises the quadrilateral given by corners (top-left, top-right, bottom-left, bottom-right),
// each with its source position, into dst within area; source pixels outside the source's clip are
// not drawn.
void DrawQuad(Surface& dst, const Surface& src, const Vertex (&corner)[4], const Rect& area) {
  // Around the outline: corners 0, 1, 3, 2.
  const int outline[4] = {0, 1, 3, 2};
  Vertex poly[4];
  for (int i = 0; i < 4; ++i) poly[i] = corner[outline[i]];
  int order[4] = {0, 1, 2, 3};
  std::sort(order, order + 4, [&](int a, int b) {
    return poly[a].y != poly[b].y ? poly[a].y < poly[b].y : poly[a].x < poly[b].x;
  });
  int top = order[0], bottom = order[3];
  int next = (top + 1) % 4, prev = (top + 3) % 4;
  if (order[1] != next && order[1] != prev) return;
  // Two chains from the top corner down to the bottom one, one each way round the outline.
  std::array<Vertex, 4> forward{}, backward{};
  int forwardCount = 0, backwardCount = 0;
  for (int i = top;; i = (i + 1) % 4) {
    forward[forwardCount++] = poly[i];
    if (i == bottom) break;
  }
  for (int i = top;; i = (i + 3) % 4) {
    backward[backwardCount++] = poly[i];
    if (i == bottom) break;
  }
  // The sign of the cross product of the two first edges says which chain is on the left.
  s64 cross = (poly[next].x - poly[top].x) * (poly[prev].y - poly[top].y) -
              (poly[next].y - poly[top].y) * (poly[prev].x - poly[top].x);
  const auto& left = cross > 0 ? backward : forward;
  const auto& right = cross > 0 ? forward : backward;
  int leftCount = cross > 0 ? backwardCount : forwardCount;
  int rightCount = cross > 0 ? forwardCount : backwardCount;

  const bool keyed = src.HasColourKey();
  const u32 key = src.colourKey;
  s64 yStart = std::max<s64>(poly[top].y, area.top),
      yEnd = std::min<s64>(poly[bottom].y, area.bottom);
  for (s64 y = yStart; y < yEnd; ++y) {
    const Vertex *ln = nullptr, *rn = nullptr;
    const Vertex* l = Segment(left, leftCount, y, &ln);
    const Vertex* r = Segment(right, rightCount, y, &rn);
    if (!l || !r) continue;
    EdgePoint a = Interpolate(*l, *ln, y), b = Interpolate(*r, *rn, y);
    if (a.x > b.x) std::swap(a, b);
    s64 xs = a.x >> kFracBits, xe = b.x >> kFracBits;
    if (xs >= xe) continue;
    // As along the edges, the span's last pixel takes the right edge's source position.
    s64 steps = xe - xs > 1 ? xe - xs - 1 : 1;
    s64 du = (b.u - a.u) / steps, dv = (b.v - a.v) / steps;
    s64 u = a.u, v = a.v;
    s64 first = std::max<s64>(xs, area.left), last = std::min<s64>(xe, area.right);
    u += du * (first - xs);
    v += dv * (first - xs);
    u32* row = reinterpret_cast<u32*>(dst.Row(static_cast<s32>(y)));
    for (s64 x = first; x < last; ++x, u += du, v += dv) {
      s64 su = u >> kFracBits, sv = v >> kFracBits;
      if (su < src.clip.left || su >= src.clip.right || sv < src.clip.top || sv >= src.clip.bottom)
        continue;
      u32 p = reinterpret_cast<const u32*>(src.rowTable[static_cast<size_t>(sv)])[su];
      if (keyed && p == key) continue;
      row[x] = p;
    }
  }
}

BlitResult MapQuad(Surface& dst, Surface& srcMutable, const QuadPoint (&dstPoints)[4],
                   const QuadPoint (&srcPoints)[4], std::optional<Rect> clip) {
  const Surface& src = srcMutable;
  Rect area = clip ? *clip : dst.clip;
  if (!dst.ClipToSurface(area)) {
    LastDrawnRect.left = -1;
    return BlitResult::Ok;
  }
  // 12.20 fixed point holds positions up to 2^11 exactly; far beyond that the products of the edge
  // walk would overflow, so such quadrilaterals draw nothing.
  constexpr s32 kLimit = 1 << 20;
  for (int i = 0; i < 4; ++i) {
    for (s32 v : {dstPoints[i].x, dstPoints[i].y, srcPoints[i].x, srcPoints[i].y}) {
      if (v < -kLimit || v > kLimit) {
        LastDrawnRect.left = -1;
        return BlitResult::Ok;
      }
    }
  }
  srcMutable.BuildRowTable();
  Vertex corner[4];
  for (int i = 0; i < 4; ++i)
    corner[i] =
        Vertex{dstPoints[i].x, dstPoints[i].y, static_cast<s64>(srcPoints[i].x) << kFracBits,
               static_cast<s64>(srcPoints[i].y) << kFracBits};
  DrawQuad(dst, src, corner, area);
  Rect changed{dstPoints[0].x, dstPoints[0].y, dstPoints[0].x, dstPoints[0].y};
  for (const QuadPoint& p : dstPoints) {
    changed.left = std::min(changed.left, p.x);
    changed.top = std::min(changed.top, p.y);
    changed.right = std::max(changed.right, p.x);
    changed.bottom = std::max(changed.bottom, p.y);
  }
  if (dst.ClipToSurface(changed))
    dst.MarkChanged(changed);
  else
    LastDrawnRect.left = -1;
  return BlitResult::Ok;
}

BlitResult Check(const Surface& dst, const Surface& src) {
  if (dst.IsEmpty() || src.IsEmpty()) return BlitResult::Empty;
  if (dst.bitsPerPixel != 32 || src.bitsPerPixel != 32) return BlitResult::BadFormat;
  return BlitResult::Ok;
}

void CornersOf(const Rect& r, QuadPoint (&out)[4]) {
  // The last column and row; at the bottom of the range they stay put (and fail the limit later).
  s32 right = r.right == INT32_MIN ? r.right : r.right - 1;
  s32 bottom = r.bottom == INT32_MIN ? r.bottom : r.bottom - 1;
  out[0] = {r.left, r.top};
  out[1] = {right, r.top};
  out[2] = {r.left, bottom};
  out[3] = {right, bottom};
}

}  // namespace

BlitResult MapToQuad(Surface& dst, const Surface& src, const Quad& to, std::optional<Rect> source,
                     std::optional<Rect> clip) {
  if (BlitResult r = Check(dst, src); r != BlitResult::Ok) return r;
  QuadPoint from[4];
  CornersOf(source ? *source : src.clip, from);
  // The row table is a cache of row addresses; building it leaves the pixels alone.
  return MapQuad(dst, const_cast<Surface&>(src), to.corner, from, clip);
}

BlitResult MapFromQuad(Surface& dst, const Surface& src, const Quad& from,
                       std::optional<Rect> destination, std::optional<Rect> clip) {
  if (BlitResult r = Check(dst, src); r != BlitResult::Ok) return r;
  QuadPoint to[4];
  CornersOf(destination ? *destination : dst.clip, to);
  return MapQuad(dst, const_cast<Surface&>(src), to, from.corner, clip);
}

BlitResult RotateZoom(Surface& dst, const Surface& src, u32 pivotMode, s32 x, s32 y, s32 angle,
                      s32 scale, std::optional<Rect> source, std::optional<Rect> clip) {
  if (BlitResult r = Check(dst, src); r != BlitResult::Ok) return r;
  Rect s = source ? *source : src.Whole();
  auto scaled = [&](s64 size) {
    s64 n = size * scale;  // at most 2^32 * 2^31
    return n >= 0 ? (n + 32768) >> 16 : -((-n + 32768) >> 16);
  };
  s64 w = scaled(static_cast<s64>(s.right) - s.left),
      h = scaled(static_cast<s64>(s.bottom) - s.top);
  // Sizes past what the mapper can place draw nothing, before the rotation could overflow.
  if (w < -(1 << 21) || w > (1 << 21) || h < -(1 << 21) || h > (1 << 21)) {
    LastDrawnRect.left = -1;
    return BlitResult::Ok;
  }
  s64 px = x, py = y;
  switch (pivotMode) {
    case 1:
      px += w;
      break;
    case 2:
      py += h;
      break;
    case 3:
      px += w, py += h;
      break;
    case 4:
      px += w / 2, py += h / 2;
      break;
    default:
      break;
  }
  const auto& table = RotationTable();
  s64 c = table[static_cast<u32>(-static_cast<s64>(angle)) & 511];
  s64 sn = table[static_cast<u32>(-static_cast<s64>(angle) - 128) & 511];
  const s64 cornerX[4] = {x, x + w, x, x + w}, cornerY[4] = {y, y, y + h, y + h};
  Quad to;
  for (int i = 0; i < 4; ++i) {
    s64 dx = cornerX[i] - px, dy = cornerY[i] - py;
    to.corner[i].x = static_cast<s32>(((c * dx - sn * dy) >> 16) + px);
    to.corner[i].y = static_cast<s32>(((c * dy + sn * dx) >> 16) + py);
  }
  return MapToQuad(dst, src, to, s, clip);
}

}  // namespace orb
