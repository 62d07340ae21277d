// The transition table against a model written from the effects' definitions: every telling
// member of each family at the progress values that matter and with each method, on a source whose
// sizes are multiples of nothing, placed off the destination's corner.
#include <cmath>
#include <functional>
#include <map>

#include "BlitTestSupport.h"
#include "SystemCallFixture.h"
#include "common/RandomGenerator.h"
#include "graphics/SurfaceTable.h"
#include "graphics/Transitions.h"

namespace orb::test {
namespace {

constexpr s32 kDstW = 56, kDstH = 36;
constexpr s32 kW = 45, kH = 27;  // the source
constexpr s32 kX = 3, kY = 2;

// The destination as the model sees it: 32-bit pixels, row by row.
struct Picture {
  std::vector<u32> px = std::vector<u32>(kDstW * kDstH);
  u32& At(s32 c, s32 r) { return px[static_cast<size_t>(r * kDstW + c)]; }
};

Picture PictureOf(const Surface& s) {
  Picture p;
  for (s32 r = 0; r < kDstH; ++r)
    for (s32 c = 0; c < kDstW; ++c) p.At(c, r) = Pixel32(s, c, r);
  return p;
}

s32 Tab(s32 i) {
  double v = 65536.0 * std::cos((i & 511) * M_PI / 256.0);
  if ((i & 511) == 128 || (i & 511) == 384) return 0;
  return static_cast<s32>(v);
}

std::array<u8, 256> ModelScatter() {
  RandomGenerator g;
  g.Seed(0);
  std::array<u8, 256> t{};
  for (u8& v : t) v = static_cast<u8>(g.Next() & 255);
  return t;
}

// What one effect step should leave, drawn with plain copies of source pixels.
class Model {
 public:
  Model(const Surface& dst, const Surface& src, s32 p) : m_out(PictureOf(dst)), m_src(src), p(p) {
    m_random.Seed(kSeed);
  }
  static constexpr s32 kSeed = 4242;

  // Source rectangle [l, r) x [t, b), clipped to the source, its unclipped corner at (ax, ay).
  void Put(s32 l, s32 t, s32 r, s32 b, s32 ax, s32 ay) {
    for (s32 j = std::max(t, 0); j < std::min(b, kH); ++j)
      for (s32 i = std::max(l, 0); i < std::min(r, kW); ++i) {
        s32 c = ax + i - l, row = ay + j - t;
        if (c >= 0 && c < kDstW && row >= 0 && row < kDstH) m_out.At(c, row) = Pixel32(m_src, i, j);
      }
  }
  void InPlace(s32 l, s32 t, s32 r, s32 b, s32 dx = 0, s32 dy = 0) {
    Put(l, t, r, b, kX + l + dx, kY + t + dy);
  }
  // Every source pixel for which covered(i, j) holds, in place.
  void Mask(const std::function<bool(s32, s32)>& covered) {
    for (s32 j = 0; j < kH; ++j)
      for (s32 i = 0; i < kW; ++i)
        if (covered(i, j)) InPlace(i, j, i + 1, j + 1);
  }
  s32 Byte() { return m_random.Next() & 255; }
  s32 Next() { return m_random.Next(); }
  Picture& Out() { return m_out; }

 private:
  Picture m_out;
  const Surface& m_src;
  RandomGenerator m_random;

 public:
  const s32 p;
};

using ModelStep = std::function<void(Model&)>;

s32 S(s32 p) {
  return (kW + kH) - (((kW + kH) * p) >> 8);
}
s32 A(s32 p) {
  return 2 * (256 - p);
}
struct Direction {
  s32 dx, dy, d, ux, uy;
};
Direction DirectionOf(s32 bx, s32 by) {
  Direction v{bx - kW / 2, by - kH / 2, 0, 0, 0};
  v.d = static_cast<s32>(std::sqrt(static_cast<double>(v.dx * v.dx + v.dy * v.dy)));
  v.ux = v.d ? v.dx * 256 / v.d : v.dx;
  v.uy = v.d ? v.dy * 256 / v.d : v.dy;
  return v;
}

// Staggered blinds as a mask over one axis: the line at distance k from the opening edge.
bool StaggeredOpen(s32 line, s32 length, s32 width, bool fromStart, s32 p) {
  s32 n = (length + width + 1) / width;
  s32 t = (n + width) * p / 256;
  s32 d = fromStart ? line : length - 1 - line;
  s32 stripe = d / width, offset = d % width;
  return stripe < n && stripe < t && offset < std::min(t - stripe, width);
}

const std::map<u32, ModelStep>& Models() {
  static const std::map<u32, ModelStep> models = {
      {0,
       [](Model& m) {
         for (s32 i = 0; i < kW; ++i) m.Put(i, 0, i + 1, kH, kX + kW - 1 - i, kY);
       }},
      {1,
       [](Model& m) {
         for (s32 j = 0; j < kH; ++j) m.Put(0, j, kW, j + 1, kX, kY + kH - 1 - j);
       }},
      {4,
       [](Model& m) {
         for (s32 j = 0; j < kH; ++j)
           m.InPlace(0, j, kW, j + 1, m.Next() % (256 - m.p) - ((256 - m.p) >> 1));
       }},
      {5,
       [](Model& m) {
         s32 range = m.p < 128 ? 10 : m.p < 200 ? 6 : m.p < 230 ? 4 : 2;
         for (s32 by = 0; by < kH; by += 2)
           for (s32 bx = 0; bx < kW; bx += 4) {
             if (m.Byte() <= m.p) {
               m.InPlace(bx, by, bx + 4, by + 2);
               continue;
             }
             s32 mx = m.Next() % range, my = m.Next() % range;
             s32 r = std::min(bx + 4, kW), b = std::min(by + 2, kH);
             if (r + mx > kW) mx = 0;
             if (b + my > kH) my = 0;
             m.Put(bx + mx, by + my, r + mx, b + my, kX + bx, kY + by);
           }
       }},
      {6,
       [](Model& m) {
         for (s32 by = 0; by < kH; by += 2)
           for (s32 bx = 0; bx < kW; bx += 4)
             if (m.Byte() <= m.p) m.InPlace(bx, by, bx + 4, by + 2);
       }},
      {7,
       [](Model& m) {
         for (s32 by = 0; by < kH; by += 2)
           for (s32 bx = 0; bx < kW; bx += 4)
             if (m.Byte() <= 256 * (kH - 1 - by) / kH + 2 * m.p - 256)
               m.InPlace(bx, by, bx + 4, by + 2);
       }},
      {11,
       [](Model& m) {
         s32 q = (kW * m.p) >> 8, half = (kW * m.p) >> 9;
         s32 l = std::max(kW / 2 - half, 0), t = std::max(kH / 2 - half, 0);
         m.Mask([&](s32 i, s32 j) { return i >= l && i < l + q && j >= t && j < t + q; });
       }},
      {13,
       [](Model& m) {
         s32 q = (kW * m.p) >> 8;
         m.Mask([&](s32 i, s32 j) { return i >= kW - q && j < q; });
       }},
      {16,
       [](Model& m) {
         s32 s = (kW * m.p) >> 8;
         m.Mask([&](s32 i, s32 j) { return j % 2 == 0 ? i < s : i >= std::max(kW - s - 1, 0); });
       }},
      {18,
       [](Model& m) {
         s32 s1 = (kW * m.p) >> 7, s2 = m.p >= 129 ? ((m.p - 128) * kW) >> 7 : -1;
         m.Mask([&](s32 i, s32 j) {
           switch (j % 4) {
             case 0:
               return i < s1;
             case 2:
               return i >= std::max(kW - s1 - 1, 0);
             case 1:
               return s2 >= 0 && i < s2;
             default:
               return s2 >= 0 && i >= std::max(kW - s2 - 1, 0);
           }
         });
       }},
      {20,
       [](Model& m) {
         for (s32 by = 0; by < kH; by += 2)
           for (s32 bx = 0; bx < kW; bx += 2) {
             s32 r = m.Byte();
             double dist = std::sqrt(std::pow(2.0 * bx - kW, 2) + std::pow(2.0 * by - kH, 2));
             if (((kW + kH) * m.p >> 8) - dist >= r) m.InPlace(bx, by, bx + 2, by + 2);
           }
       }},
      {21,
       [](Model& m) {
         s32 s = (kH * m.p) >> 8;
         const s32 shift[6] = {-(kW / 9), kW / 9, -(2 * kW / 9), 2 * kW / 9, -(kW / 3), kW / 3};
         m.InPlace(0, 0, kW, std::min(s, kH));
         for (s32 k = 0; k < 6; ++k) m.InPlace(0, s + k, kW, s + k + 1, shift[k]);
       }},
      {23,
       [](Model& m) {
         for (s32 j = 0; j < kH; ++j) m.InPlace(0, j, kW, j + 1, (Tab(j) * (255 - m.p) * 2) >> 16);
       }},
      {26,
       [](Model& m) {
         for (s32 j = 0; j < kH; ++j)
           m.InPlace(0, j, kW, j + 1, (Tab(8 * j + 256) * (255 - m.p)) >> 16);
       }},
      {27,
       [](Model& m) {
         s32 big = static_cast<s32>(2 * std::sqrt(kW * kW / 4 + kH * kH));
         s32 d = (big * m.p) >> 8, r = (big * m.p) >> 9;
         m.Mask([&](s32 i, s32 j) {
           if (j >= r) return false;
           s32 c = static_cast<s32>(2 * std::sqrt(d * d / 4 - j * j));
           s32 l = std::max(kW / 2 - (c >> 1), 0);
           return i >= l && i < l + c;
         });
       }},
      {30,
       [](Model& m) {
         s32 big = static_cast<s32>(2 * std::sqrt(kH * kH / 4 + kW * kW));
         s32 d = (big * m.p) >> 8, r = (big * m.p) >> 9;
         m.Mask([&](s32 i, s32 j) {
           s32 k = j - kH / 2;
           if (r < 1 || k < -r || k >= r) return false;
           s32 span = std::min(static_cast<s32>(std::sqrt(d * d / 4 - k * k)), kW);
           return i >= kW - span;
         });
       }},
      {31,
       [](Model& m) {
         s32 d = ((kW + kH) * m.p) >> 8, r = d >> 1;
         m.Mask([&](s32 i, s32 j) {
           s32 k = j - kH / 2;
           if (r < 1 || k < -r || k >= r) return false;
           s32 c = static_cast<s32>(2 * std::sqrt(d * d / 4 - k * k));
           s32 l = std::max(kW / 2 - (c >> 1), 0);
           return i >= l && i < l + c;
         });
       }},
      {32,
       [](Model& m) {
         m.Mask([&](s32 i, s32 j) { return i % 4 < (m.p >> 6) && j % 4 < (m.p >> 6); });
       }},
      {35, [](Model& m) { m.Mask([&](s32 i, s32) { return i % 8 <= m.p >> 5; }); }},
      {38, [](Model& m) { m.Mask([&](s32 i, s32) { return 15 - i % 16 <= m.p >> 4; }); }},
      {40, [](Model& m) { m.Mask([&](s32, s32 j) { return 7 - j % 8 <= m.p >> 5; }); }},
      {44, [](Model& m) { m.Mask([&](s32 i, s32 j) { return (i + j % 15) % 16 < (m.p >> 4); }); }},
      {45,
       [](Model& m) {
         static const s32 in[4][4] = {{0, 1, 2, 3}, {11, 12, 13, 4}, {10, 15, 14, 5}, {9, 8, 7, 6}};
         m.Mask([&](s32 i, s32 j) { return in[j % 4][i % 4] <= m.p >> 4; });
       }},
      {50,
       [](Model& m) {
         static const s32 out[4][4] = {
             {6, 7, 8, 9}, {5, 0, 1, 10}, {4, 3, 2, 11}, {15, 14, 13, 12}};
         m.Mask([&](s32 i, s32 j) { return out[(j / 4) % 4][(i / 4) % 4] <= m.p >> 4; });
       }},
      {54,
       [](Model& m) {
         auto st = ModelScatter();
         for (s32 by = 0; by < kH; by += 2)
           for (s32 bx = 0; bx < kW; bx += 4)
             m.InPlace(bx, by, bx + 4, by + 2, (st[(bx + by) & 255] * S(m.p)) >> 8,
                       (st[(bx + by + 1) & 255] * S(m.p)) >> 8);
       }},
      {56,
       [](Model& m) {
         auto st = ModelScatter();
         for (s32 by = 0, k = 0; by < kH; by += 2, ++k)
           for (s32 bx = 0; bx < kW; bx += 2) {
             Direction v = DirectionOf(bx, by);
             s32 a = st[(26 * k + bx) & 255], b = st[(1 + 38 * k + bx) & 255];
             m.InPlace(bx, by, bx + 2, by + 2, (a * v.ux * S(m.p)) >> 16,
                       (b * v.uy * S(m.p)) >> 16);
           }
       }},
      {58,
       [](Model& m) {
         for (s32 by = 0; by < kH; by += 2)
           for (s32 bx = 0; bx < kW; bx += 4) {
             Direction v = DirectionOf(bx, by);
             s64 ex = v.dx, ey = v.dy;
             if (v.d > 0) {
               ex = ((s64{Tab(A(m.p) - 128)} * v.dx * 256) >> 16) / v.d;
               ey = ((s64{Tab(A(m.p))} * v.dy * 256) >> 16) / v.d;
             }
             m.InPlace(bx, by, bx + 4, by + 2, static_cast<s32>((ex * S(m.p)) >> 8),
                       static_cast<s32>((ey * S(m.p)) >> 8));
           }
       }},
      {59,
       [](Model& m) {
         auto muldiv = [](s64 a, s64 b) {
           double q = static_cast<double>(a * b) / 16777216.0;
           return static_cast<s32>(q < 0 ? -std::floor(-q + 0.5) : std::floor(q + 0.5));
         };
         for (s32 by = 0; by < kH; by += 2)
           for (s32 bx = 0; bx < kW; bx += 4) {
             Direction v = DirectionOf(bx, by);
             m.InPlace(bx, by, bx + 4, by + 2, muldiv(S(m.p), s64{v.dx} * Tab(A(m.p) >> 2)),
                       muldiv(S(m.p), s64{v.dy} * Tab(A(m.p) - 128)));
           }
       }},
      {61,
       [](Model& m) {
         s64 c = Tab(A(m.p)), s = Tab(A(m.p) - 128);
         for (s32 by = 0; by < kH; by += 4)
           for (s32 bx = 0; bx < kW; bx += 4) {
             Direction v = DirectionOf(bx, by);
             s32 rx = static_cast<s32>(((c * v.dx) >> 16) - ((s * v.dy) >> 16));
             s32 ry = static_cast<s32>(((s * v.dx) >> 16) + ((c * v.dy) >> 16));
             m.Put(bx, by, bx + 4, by + 4, kX + kW / 2 + rx, kY + kH / 2 + ry);
           }
       }},
      {63,
       [](Model& m) {
         auto st = ModelScatter();
         s64 c = Tab(A(m.p)), s = Tab(A(m.p) - 128), dist = S(m.p);
         for (s32 by = 0, k = 0; by < kH; by += 4, ++k)
           for (s32 bx = 0; bx < kW; bx += 4) {
             Direction v = DirectionOf(bx, by);
             s32 rx = static_cast<s32>(((c * v.dx) >> 16) - ((s * v.dy) >> 16));
             s32 ry = static_cast<s32>(((s * v.dx) >> 16) + ((c * v.dy) >> 16));
             s64 a = st[(52 * k + bx) & 255], b = st[(1 + 76 * k + bx) & 255];
             m.Put(bx, by, bx + 4, by + 4,
                   kX + kW / 2 + rx + static_cast<s32>((((a * v.ux * dist) >> 16) * c) >> 16),
                   kY + kH / 2 + ry + static_cast<s32>((((b * v.uy * dist) >> 16) * s) >> 16));
           }
       }},
      {65,
       [](Model& m) {
         auto st = ModelScatter();
         for (s32 by = 0; by < kH; by += 16)
           for (s32 bx = 0; bx < kW; bx += 16) {
             s32 r = st[(bx / 8 + 208 * (by / 16)) & 255];
             s32 v = std::min((((r >> 1) + m.p) >> 3) - 16, 16);
             if (v > 0) m.Put(bx, by, bx + 16, by + v, kX + bx, kY + by + 16 - v);
           }
       }},
      {66,
       [](Model& m) {
         auto st = ModelScatter();
         s32 div = (m.p >> 1) + 1;
         for (s32 by = 0; by < kH; by += 4)
           for (s32 bx = 0; bx < kW; bx += 4)
             m.InPlace(bx, by, bx + 4, by + 4, (st[(bx / 4 + 13 * (by / 4)) & 255] - 128) / div,
                       (st[(bx / 4 + 19 * (by / 4)) & 255] - 128) / div);
       }},
      {67,
       [](Model& m) {
         auto st = ModelScatter();
         for (s32 by = 0; by < kH; by += 4)
           for (s32 bx = 0; bx < kW; bx += 4)
             m.InPlace(bx, by, bx + 4, by + 4,
                       ((st[(bx / 4 + 13 * (by / 4)) & 255] - 128) * (256 - m.p)) >> 11,
                       (st[(bx / 4 + 19 * (by / 4)) & 255] * (256 - m.p)) >> 11);
       }},
      {71,
       [](Model& m) { m.Mask([&](s32 i, s32) { return StaggeredOpen(i, kW, 16, true, m.p); }); }},
      {74,
       [](Model& m) { m.Mask([&](s32 i, s32) { return StaggeredOpen(i, kW, 8, false, m.p); }); }},
      {76,
       [](Model& m) { m.Mask([&](s32, s32 j) { return StaggeredOpen(j, kH, 16, false, m.p); }); }},
      {79,
       [](Model& m) {
         s32 s = (kW * m.p) >> 8;
         m.Mask([&](s32 i, s32) { return i >= kW - s; });
         // The column left of the reveal smears from the destination's left edge.
         if (kW - s - 1 >= 0)
           for (s32 c = 0; c < kX + kW - s; ++c) m.Put(kW - s - 1, 0, kW - s, kH, c, kY);
       }},
      {82,
       [](Model& m) {
         s32 s = (kH * m.p) >> 8;
         m.Mask([&](s32, s32 j) { return j < s; });
         if (s < kH)
           for (s32 r = kY + s; r < kDstH; ++r) m.Put(0, s, kW, s + 1, kX, r);
       }},
      {22,
       [](Model& m) {
         s32 s = (kH * m.p) >> 8;
         const s32 shift[6] = {-(kW / 9), kW / 9, -(2 * kW / 9), 2 * kW / 9, -(kW / 3), kW / 3};
         m.InPlace(0, std::max(kH - s, 0), kW, kH);
         for (s32 k = 0; k < 6; ++k) m.InPlace(0, kH - s - 1 - k, kW, kH - s - k, shift[k]);
       }},
      {28,
       [](Model& m) {
         s32 big = static_cast<s32>(2 * std::sqrt(kW * kW / 4 + kH * kH));
         s32 d = (big * m.p) >> 8, r = (big * m.p) >> 9;
         m.Mask([&](s32 i, s32 row) {
           s32 j = kH - 1 - row;
           if (j >= r) return false;
           s32 c = static_cast<s32>(2 * std::sqrt(d * d / 4 - j * j));
           s32 l = std::max(kW / 2 - (c >> 1), 0);
           return i >= l && i < l + c;
         });
       }},
      {57,
       [](Model& m) {
         auto st = ModelScatter();
         s64 c = Tab(A(m.p)), s = Tab(A(m.p) - 128), dist = S(m.p);
         for (s32 by = 0, k = 0; by < kH; by += 2, ++k)
           for (s32 bx = 0; bx < kW; bx += 4) {
             Direction v = DirectionOf(bx, by);
             s64 a = st[(26 * k + bx) & 255], b = st[(1 + 38 * k + bx) & 255];
             m.InPlace(bx, by, bx + 4, by + 2,
                       static_cast<s32>((((a * v.ux * dist) >> 16) * c) >> 16),
                       static_cast<s32>((((b * v.uy * dist) >> 16) * s) >> 16));
           }
       }},
      {64,
       [](Model& m) {
         auto st = ModelScatter();
         for (s32 by = 0; by < kH; by += 8)
           for (s32 bx = 0; bx < kW; bx += 8) {
             s32 r = st[(bx / 8 + 104 * (by / 8)) & 255];
             s32 v = std::min((((r >> 1) + m.p) >> 4) - 8, 8);
             if (v > 0) m.Put(bx, by, bx + 8, by + v, kX + bx, kY + by + 8 - v);
           }
       }},
      {80,
       [](Model& m) {
         s32 s = (kW * m.p) >> 8;
         m.Mask([&](s32 i, s32) { return i < s; });
         if (s < kW)
           for (s32 c = kX + s; c < kDstW; ++c) m.Put(s, 0, s + 1, kH, c, kY);
       }},
      {81,
       [](Model& m) {
         s32 s = (kH * m.p) >> 8;
         m.Mask([&](s32, s32 j) { return j >= kH - s; });
         if (kH - s - 1 >= 0)
           for (s32 r = 0; r < kY + kH - s; ++r) m.Put(0, kH - s - 1, kW, kH - s, kX, r);
       }},
      {84,
       [](Model& m) {
         s32 cx = kW >> 1, cy = kH >> 1;
         s64 radius = (s64{std::max(cx, cy)} * 65536) / Tab(448);
         s32 c = static_cast<s32>((Tab(m.p >> 1) * radius) >> 16);
         s32 s = static_cast<s32>((Tab((m.p >> 1) - 128) * radius) >> 16);
         for (s32 i = 0; i < s; ++i) {
           s32 q = i * c / s;
           m.InPlace(cx + q, cy - i, cx + c, cy - i + 1);
           m.InPlace(cx - c, cy + i, cx - q, cy + i + 1);
           m.InPlace(cx - i, cy - c, cx - i + 1, cy - q);
           m.InPlace(cx + i, cy + q, cx + i + 1, cy + c);
         }
         if (s > c) {
           m.InPlace(cx + c, cy - s, 2 * cx, cy + 1);
           m.InPlace(0, cy, cx - c, cy + s + 1);
           m.InPlace(0, 0, cx + 1, cy - c);
           m.InPlace(cx, cy + c, 2 * cx + 1, 2 * cy);
         }
       }},
      {83,
       [](Model& m) {
         s32 cx = kW >> 1, cy = kH >> 1;
         s64 radius = (s64{std::max(cx, cy)} * 65536) / Tab(448);
         s32 c = static_cast<s32>((Tab(m.p >> 1) * radius) >> 16);
         s32 s = static_cast<s32>((Tab((m.p >> 1) - 128) * radius) >> 16);
         for (s32 i = 0; i < s; ++i) {
           s32 q = i * c / s;
           m.InPlace(cx + q, cy + i, cx + c, cy + i + 1);
           m.InPlace(cx - c, cy - i, cx - q, cy - i + 1);
           m.InPlace(cx - i, cy + q, cx - i + 1, cy + c);
           m.InPlace(cx + i, cy - c, cx + i + 1, cy - q);
         }
         if (s > c) {
           m.InPlace(cx + c, cy, 2 * cx, cy + s + 1);
           m.InPlace(0, cy - s, cx - c, cy + 1);
           m.InPlace(0, cy + c, cx + 1, 2 * cy);
           m.InPlace(cx, 0, 2 * cx + 1, cy - c);
         }
       }},
  };
  return models;
}

// The other members of the mask families, each from its own rule.
ModelStep MaskModel(std::function<bool(s32 i, s32 j, s32 p)> covered) {
  return [covered](Model& m) { m.Mask([&](s32 i, s32 j) { return covered(i, j, m.p); }); };
}
ModelStep RampedDissolve(std::function<s32(s32 bx, s32 by)> ramp) {
  return [ramp](Model& m) {
    for (s32 by = 0; by < kH; by += 2)
      for (s32 bx = 0; bx < kW; bx += 4)
        if (m.Byte() <= ramp(bx, by) + 2 * m.p - 256) m.InPlace(bx, by, bx + 4, by + 2);
  };
}
// The order of the cells of a 4 x 4 spiral, inwards and outwards. At namespace scope and indexed
// directly: the sanitizer build of GCC 12 got the lookup through function-local static tables
// chosen by a conditional wrong inside the lambda (every cell read as drawn).
constexpr s32 kModelSpiralIn[4][4] = {{0, 1, 2, 3}, {11, 12, 13, 4}, {10, 15, 14, 5}, {9, 8, 7, 6}};
constexpr s32 kModelSpiralOut[4][4] = {{6, 7, 8, 9}, {5, 0, 1, 10}, {4, 3, 2, 11}, {15, 14, 13, 12}};
ModelStep SpiralModel(bool outward, s32 side) {
  return MaskModel([outward, side](s32 i, s32 j, s32 p) {
    const s32 order = outward ? kModelSpiralOut[(j / side) % 4][(i / side) % 4]
                              : kModelSpiralIn[(j / side) % 4][(i / side) % 4];
    return order <= p >> 4;
  });
}
ModelStep RotateModel(s32 side) {
  return [side](Model& m) {
    s64 c = Tab(A(m.p)), s = Tab(A(m.p) - 128);
    for (s32 by = 0; by < kH; by += side)
      for (s32 bx = 0; bx < kW; bx += side) {
        Direction v = DirectionOf(bx, by);
        s32 rx = static_cast<s32>(((c * v.dx) >> 16) - ((s * v.dy) >> 16));
        s32 ry = static_cast<s32>(((s * v.dx) >> 16) + ((c * v.dy) >> 16));
        m.Put(bx, by, bx + side, by + side, kX + kW / 2 + rx, kY + kH / 2 + ry);
      }
  };
}
ModelStep WaveModel(s32 perRow, s32 phase, s32 amplitude) {
  return [=](Model& m) {
    for (s32 j = 0; j < kH; ++j)
      m.InPlace(0, j, kW, j + 1, (Tab(perRow * j + phase) * (255 - m.p) * amplitude) >> 16);
  };
}

const std::map<u32, ModelStep>& FamilyModels() {
  static const std::map<u32, ModelStep> models = {
      {8, RampedDissolve([](s32, s32 by) { return 256 * by / kH; })},
      {9, RampedDissolve([](s32 bx, s32) { return 256 * (kW - 1 - bx) / kW; })},
      {10, RampedDissolve([](s32 bx, s32) { return 256 * bx / kW; })},
      {12, MaskModel([](s32 i, s32 j, s32 p) { return i < (kW * p >> 8) && j < (kW * p >> 8); })},
      {14,
       MaskModel([](s32 i, s32 j, s32 p) { return i < (kW * p >> 8) && j >= kH - (kW * p >> 8); })},
      {15, MaskModel([](s32 i, s32 j, s32 p) {
         return i >= kW - (kW * p >> 8) && j >= kH - (kW * p >> 8);
       })},
      {17, MaskModel([](s32 i, s32 j, s32 p) {
         s32 s = (kH * p) >> 8;
         return i % 2 == 0 ? j < s : j >= std::max(kH - s - 1, 0);
       })},
      {19, MaskModel([](s32 i, s32 j, s32 p) {
         s32 s1 = (kH * p) >> 7, s2 = p >= 129 ? ((p - 128) * kH) >> 7 : -1;
         switch (i % 4) {
           case 0:
             return j < s1;
           case 2:
             return j >= std::max(kH - s1 - 1, 0);
           case 1:
             return s2 >= 0 && j < s2;
           default:
             return s2 >= 0 && j >= std::max(kH - s2 - 1, 0);
         }
       })},
      {24, WaveModel(1, 256, 2)},
      {25, WaveModel(8, 0, 1)},
      {29, MaskModel([](s32 i, s32 j, s32 p) {
         s32 big = static_cast<s32>(2 * std::sqrt(kH * kH / 4 + kW * kW));
         s32 d = (big * p) >> 8, r = (big * p) >> 9, k = j - kH / 2;
         if (r < 1 || k < -r || k >= r) return false;
         return i < std::min(static_cast<s32>(std::sqrt(d * d / 4 - k * k)), kW);
       })},
      {33, MaskModel([](s32 i, s32 j, s32 p) { return i % 8 < (p >> 5) && j % 8 < (p >> 5); })},
      {34, MaskModel([](s32 i, s32 j, s32 p) { return i % 16 < (p >> 4) && j % 16 < (p >> 4); })},
      {36, MaskModel([](s32 i, s32, s32 p) { return 7 - i % 8 <= p >> 5; })},
      {37, MaskModel([](s32 i, s32, s32 p) { return i % 16 <= p >> 4; })},
      {39, MaskModel([](s32, s32 j, s32 p) { return j % 8 <= p >> 5; })},
      {41, MaskModel([](s32, s32 j, s32 p) { return j % 16 <= p >> 4; })},
      {42, MaskModel([](s32, s32 j, s32 p) { return 15 - j % 16 <= p >> 4; })},
      {43, MaskModel([](s32 i, s32 j, s32 p) { return (i + j % 7) % 8 < (p >> 5); })},
      {46, SpiralModel(true, 1)},
      {47, SpiralModel(false, 2)},
      {48, SpiralModel(true, 2)},
      {49, SpiralModel(false, 4)},
      {51, SpiralModel(false, 8)},
      {52, SpiralModel(true, 8)},
      {60, RotateModel(2)},
      {62, RotateModel(8)},
      {72, MaskModel([](s32 i, s32, s32 p) { return StaggeredOpen(i, kW, 16, false, p); })},
      {73, MaskModel([](s32 i, s32, s32 p) { return StaggeredOpen(i, kW, 8, true, p); })},
      {75, MaskModel([](s32, s32 j, s32 p) { return StaggeredOpen(j, kH, 16, true, p); })},
      {77, MaskModel([](s32, s32 j, s32 p) { return StaggeredOpen(j, kH, 8, true, p); })},
      {78, MaskModel([](s32, s32 j, s32 p) { return StaggeredOpen(j, kH, 8, false, p); })},
  };
  return models;
}

class TransitionTest : public ::testing::Test {
 protected:
  TransitionTest() {
    std::mt19937 rng(7);
    MakeSurface(dst, kDstW, kDstH, 32, rng);
    MakeSurface(src, kW, kH, 32, rng);
    (void)ScatterTable();  // built before any seeding of the generator below
  }
  s32 Run(u32 effect, s32 p, s32 method) {
    SeedTransitionRandom(Model::kSeed);
    return RunTransition(effect, dst, src, kX, kY, p, method);
  }
  Surface dst;
  Surface src;
};

TEST_F(TransitionTest, EachModelledEffectDrawsItsStepWithCopy) {
  std::map<u32, ModelStep> all = Models();
  all.insert(FamilyModels().begin(), FamilyModels().end());
  for (const auto& [effect, model] : all) {
    for (s32 p : {1, 40, 128, 129, 200, 255}) {
      SCOPED_TRACE(testing::Message() << TransitionTable[effect].name << " p=" << p);
      std::mt19937 rng(effect * 1000 + static_cast<u32>(p));
      MakeSurface(dst, kDstW, kDstH, 32, rng);
      Model expected(dst, src, p);
      model(expected);
      EXPECT_EQ(Run(effect, p, 0), 0);
      EXPECT_TRUE(PictureOf(dst).px == expected.Out().px);
    }
  }
}

TEST_F(TransitionTest, TheContractHoldsForEveryEffect) {
  Surface plain, alpha;
  CopySurface(plain, dst);
  ASSERT_EQ(Copy(plain, src, Placement{kX, kY, std::nullopt}), BlitResult::Ok);
  CopySurface(alpha, dst);
  ASSERT_EQ(AlphaCopy(alpha, src, Placement{kX, kY, std::nullopt}), BlitResult::Ok);
  const std::vector<u8> before = Pixels(dst);
  for (u32 effect = 0; effect < kTransitionCount; ++effect) {
    SCOPED_TRACE(TransitionTable[effect].name);
    Surface saved;
    CopySurface(saved, dst);
    // Nothing below 1, whatever the method.
    for (s32 p : {0, -5}) {
      EXPECT_EQ(Run(effect, p, 0), 0);
      EXPECT_EQ(Pixels(dst), before);
    }
    // From 256 on, the plain copy or the alpha copy of the whole source.
    for (s32 p : {256, 300}) {
      CopySurface(dst, saved);
      EXPECT_EQ(Run(effect, p, 0), 0);
      EXPECT_EQ(Pixels(dst), Pixels(plain));
      CopySurface(dst, saved);
      EXPECT_EQ(Run(effect, p, 1), 0);
      EXPECT_EQ(Pixels(dst), Pixels(alpha));
    }
    // Another method draws no piece at any progress; only 53, 68, 69 and 70 do something else.
    if (effect != 53 && (effect < 68 || effect > 70)) {
      for (s32 p : {1, 128, 255, 256, 1000}) {
        CopySurface(dst, saved);
        EXPECT_EQ(Run(effect, p, 2), 0);
        EXPECT_EQ(Pixels(dst), before);
      }
    }
    CopySurface(dst, saved);
  }
  EXPECT_EQ(RunTransition(kTransitionCount, dst, src, 0, 0, 128, 0), kNoSuchTransition);
}

TEST_F(TransitionTest, AlphaMethodDrawsTheSamePiecesWithAlphaCopy) {
  // Mask effects with method 1: the covered pixels are those of an alpha copy, the rest unchanged.
  for (u32 effect : {16u, 35u, 45u, 71u}) {
    for (s32 p : {64, 255}) {
      SCOPED_TRACE(testing::Message() << TransitionTable[effect].name << " p=" << p);
      Surface saved, blended;
      CopySurface(saved, dst);
      CopySurface(blended, dst);
      ASSERT_EQ(AlphaCopy(blended, src, Placement{kX, kY, std::nullopt}), BlitResult::Ok);
      Model copied(dst, src, p);
      Models().at(effect)(copied);
      Picture before = PictureOf(saved), alpha = PictureOf(blended), expected = before;
      for (size_t i = 0; i < expected.px.size(); ++i)
        if (copied.Out().px[i] != before.px[i]) expected.px[i] = alpha.px[i];
      EXPECT_EQ(Run(effect, p, 1), 0);
      EXPECT_TRUE(PictureOf(dst).px == expected.px);
      CopySurface(dst, saved);
    }
  }
}

TEST_F(TransitionTest, CrossfadeMosaicAndNegativePassTheirOperationsBack) {
  Surface saved, expected;
  CopySurface(saved, dst);
  // Crossfade at 1 draws nothing; at 128 it blends 128 : 127.
  EXPECT_EQ(Run(53, 1, 0), 0);
  EXPECT_EQ(Pixels(dst), Pixels(saved));
  CopySurface(expected, saved);
  ASSERT_EQ(WeightedBlend(expected, src, {128, 128, 128}, {127, 127, 127},
                          Placement{kX, kY, std::nullopt}),
            BlitResult::Ok);
  EXPECT_EQ(Run(53, 128, 0), 0);
  EXPECT_EQ(Pixels(dst), Pixels(expected));
  EXPECT_EQ(Run(53, 128, 2), -1);
  // Mosaic at 100: the source, then blocks of ((255 - 100) >> 2) + 1 = 39 from the centre.
  CopySurface(dst, saved);
  CopySurface(expected, saved);
  ASSERT_EQ(Copy(expected, src, Placement{kX, kY, std::nullopt}), BlitResult::Ok);
  ASSERT_EQ(Mosaic(expected, 39, 0, Rect{kX, kY, kX + kW, kY + kH}), MosaicResult::Ok);
  EXPECT_EQ(Run(68, 100, 0), 0);
  EXPECT_EQ(Pixels(dst), Pixels(expected));
  // Negative: an 8-bit destination takes no rectangle, and the effect says so.
  Surface grey;
  std::mt19937 rng(3);
  MakeSurface(grey, kDstW, kDstH, 8, rng);
  EXPECT_EQ(RunTransition(70, grey, src, kX, kY, 10, 2),
            static_cast<s32>(NegativeResult::RectOn8Bit));
  // An empty source gives the blend's own failure.
  Surface empty;
  EXPECT_EQ(RunTransition(53, dst, empty, 0, 0, 100, 0), static_cast<s32>(BlitResult::Empty));
  EXPECT_EQ(RunTransition(6, dst, empty, 0, 0, 100, 0), 0);
}

TEST_F(TransitionTest, BulgedColumnsAreStretchedAboutTheMiddle) {
  // Each column i stretched to floor(f x h) rows at y - floor((f - 1) x (h / 2)), with
  // f = 1 + 2 T[256 i / w - 128] (256 - p) / 2^24: the stretch itself is the blitter's.
  for (s32 p : {1, 100, 255}) {
    SCOPED_TRACE(p);
    Surface expected;
    CopySurface(expected, dst);
    for (s32 i = 0; i < kW; ++i) {
      double f = 1.0 + 2.0 * Tab(256 * i / kW - 128) * (256 - p) / (256.0 * 65536.0);
      s32 shift = static_cast<s32>(std::floor((f - 1) * (kH / 2)));
      ScaledPlacement at{ScaledPlacement::Size{1, static_cast<s32>(std::floor(f * kH))}, kX + i,
                         kY - shift, Rect{i, 0, i + 1, kH}};
      ASSERT_EQ(StretchCopy(expected, src, at), BlitResult::Ok);
    }
    EXPECT_EQ(Run(3, p, 0), 0);
    EXPECT_EQ(Pixels(dst), Pixels(expected));
  }
}

TEST_F(TransitionTest, StaggeredBlindsOnAFullWidthSource) {
  // 640 wide in stripes of 16: 41 stripes, t = 57 x 128 / 256 = 28 at p = 128.
  Surface wide, target;
  Fill32(wide, 640, 2, 0xFFFFFFFF);
  Fill32(target, 640, 2, 0);
  EXPECT_EQ(RunTransition(71, target, wide, 0, 0, 128, 0), 0);
  auto open = [&](s32 c) { return Pixel32(target, c, 1) != 0; };
  for (s32 c = 0; c < 13 * 16; ++c) EXPECT_TRUE(open(c)) << c;
  for (s32 c = 13 * 16; c < 13 * 16 + 15; ++c) EXPECT_TRUE(open(c)) << c;
  EXPECT_FALSE(open(13 * 16 + 15));
  for (s32 c = 28 * 16; c < 640; ++c) EXPECT_FALSE(open(c)) << c;
}

TEST_F(TransitionTest, ScatterTableIsTheSameInEveryRun) {
  EXPECT_EQ(ScatterTable(), ModelScatter());
}

TEST_F(TransitionTest, EveryEffectStaysInsideTheDestination) {
  // Far off, partly off and on a tiny destination, at the progress values that move pieces most.
  Surface tiny;
  std::mt19937 rng(5);
  MakeSurface(tiny, 3, 2, 32, rng);
  for (u32 effect = 0; effect < kTransitionCount; ++effect) {
    for (s32 p : {1, 2, 128, 255}) {
      for (auto [x, y] : {std::pair{-40, -30}, std::pair{50, 30}, std::pair{-100000, 7},
                          std::pair{INT32_MAX, INT32_MIN}}) {
        (void)RunTransition(effect, dst, src, x, y, p, 0);
        (void)RunTransition(effect, tiny, src, x, y, p, 1);
        (void)RunTransition(effect, dst, tiny, x, y, p, 0);
      }
    }
  }
  SUCCEED();  // the sanitizer build and the surfaces' own bounds say the rest
}

// Function 149 as scripts call it.
class TransitionFunctionTest : public SystemCallTest {
 protected:
  TransitionFunctionTest() {
    run.graphics = &graphics;
    EXPECT_EQ(graphics.CreateScreen(16, 8), SurfaceCreateResult::Ok);
    graphics.CreateSlots(2);
    Fill32(*graphics.Slot(0), 4, 2, 0xFF112233);
    Fill32(*graphics.Screen(), 16, 8, 0);
  }
  ~TransitionFunctionTest() override { run.graphics = nullptr; }
  u32 Transition(u32 effect, u32 dst, u32 src, u32 p, u32 method = 0) {
    return Call(Fn::Transition, {effect, dst, src, p, method, 2, 1});
  }
  GraphicsSystem graphics;
};

TEST_F(TransitionFunctionTest, ResultCodes) {
  constexpr u32 kScreen = 0xFFFFFFFF, kMinusTwo = 0xFFFFFFFE;
  EXPECT_EQ(Transition(85, kScreen, 0, 256), 0xFFFFFFFFu);          // no such effect
  EXPECT_EQ(Transition(0xFFFFFFFF, kScreen, 0, 256), 0xFFFFFFFFu);  // -1 as unsigned
  EXPECT_EQ(Transition(0, 0, 0, 256), kMinusTwo);                   // equal slots
  EXPECT_EQ(Transition(0, kScreen, kScreen, 256), kMinusTwo);       // equal, both the screen
  EXPECT_EQ(Transition(0, kScreen, 2, 256), kMinusTwo);             // beyond the slots
  // Equal slots are found before the effect number is looked at.
  EXPECT_EQ(Transition(85, 1, 1, 256), kMinusTwo);
  EXPECT_EQ(Pixel32(*graphics.Screen(), 2, 1), 0u);
  EXPECT_EQ(Transition(35, kScreen, 0, 256), 0u);
  EXPECT_EQ(Pixel32(*graphics.Screen(), 2, 1), 0xFF112233u);
  EXPECT_EQ(Transition(0, kScreen, 1, 256), static_cast<u32>(BlitResult::Empty));  // empty source
  graphics.ReleaseScreen();
  EXPECT_EQ(Transition(0, kScreen, 0, 256), kMinusTwo);  // no screen
}

}  // namespace
}  // namespace orb::test
