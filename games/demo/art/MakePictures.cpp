// Draws the demo's pictures and writes them as PNG files, which the build encodes to OLG:
//
//   MakePictures OUT_DIR
//
// Everything is drawn from code so the demo carries no binary art. Only integer arithmetic,
// + - * / and sqrt are used (all exact or correctly rounded in IEEE arithmetic), and the stars
// come from a fixed LCG, so every build writes the same bytes and the screenshots the end-to-end
// tests compare stay stable.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PngFile.h"

namespace {

struct Colour {
  double r = 0, g = 0, b = 0;
};

Colour Mix(Colour a, Colour b, double t) {
  return Colour{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

double Clamp01(double v) {
  return std::clamp(v, 0.0, 1.0);
}

// t in [0, 1] eased at both ends, for soft edges.
double Smooth(double t) {
  t = Clamp01(t);
  return t * t * (3 - 2 * t);
}

class Canvas {
 public:
  Canvas(int width, int height, bool alpha)
      : m_width(width),
        m_height(height),
        m_alpha(alpha),
        m_pixels(static_cast<size_t>(width) * height * 4, 0.0) {}

  int Width() const { return m_width; }
  int Height() const { return m_height; }

  // Colour channels 0..255, alpha 0..1 (the pixel's own coverage in pictures with alpha).
  void Set(int x, int y, Colour c, double a = 1.0) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return;
    double* p = At(x, y);
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = a;
  }

  // Paints c over the pixel with coverage a (the "over" operator; with alpha pictures the
  // pixel's own alpha grows accordingly).
  void Blend(int x, int y, Colour c, double a) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height || a <= 0) return;
    a = std::min(a, 1.0);
    double* p = At(x, y);
    if (!m_alpha) {
      p[0] += (c.r - p[0]) * a;
      p[1] += (c.g - p[1]) * a;
      p[2] += (c.b - p[2]) * a;
      return;
    }
    double out = a + p[3] * (1 - a);
    if (out <= 0) return;
    for (int i = 0; i < 3; ++i) {
      double src = i == 0 ? c.r : i == 1 ? c.g : c.b;
      p[i] = (src * a + p[i] * p[3] * (1 - a)) / out;
    }
    p[3] = out;
  }

  // Adds light, for glows on opaque pictures.
  void AddLight(int x, int y, Colour c, double a) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height || a <= 0) return;
    double* p = At(x, y);
    p[0] = std::min(255.0, p[0] + c.r * a);
    p[1] = std::min(255.0, p[1] + c.g * a);
    p[2] = std::min(255.0, p[2] + c.b * a);
  }

  Colour Get(int x, int y) const {
    const double* p = &m_pixels[(static_cast<size_t>(y) * m_width + x) * 4];
    return Colour{p[0], p[1], p[2]};
  }

  bool Write(const std::string& path, std::string& error) const {
    const int channels = m_alpha ? 4 : 3;
    std::vector<orb::u8> bytes(static_cast<size_t>(m_width) * m_height * channels);
    for (size_t i = 0, n = static_cast<size_t>(m_width) * m_height; i < n; ++i) {
      for (int c = 0; c < channels; ++c) {
        double v = c == 3 ? m_pixels[i * 4 + 3] * 255 : m_pixels[i * 4 + c];
        bytes[i * channels + c] = static_cast<orb::u8>(std::clamp(v + 0.5, 0.0, 255.0));
      }
    }
    orb::PngPicture picture;
    picture.width = m_width;
    picture.height = m_height;
    picture.format = m_alpha ? orb::PngPixelFormat::Rgba : orb::PngPixelFormat::Rgb;
    picture.pixels = bytes.data();
    picture.stride = static_cast<size_t>(m_width) * channels;
    return orb::WritePngFile(path, picture, &error);
  }

 private:
  double* At(int x, int y) { return &m_pixels[(static_cast<size_t>(y) * m_width + x) * 4]; }

  int m_width;
  int m_height;
  bool m_alpha;
  std::vector<double> m_pixels;  // r, g, b 0..255 and alpha 0..1 per pixel
};

// ---- The pixel font: 5 x 7 cells, '#' set ----

struct Glyph {
  char letter;
  const char* rows[7];
};

constexpr Glyph kFont[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'/', {"....#", "....#", "...#.", "..#..", ".#...", "#....", "#...."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
};

const Glyph* FindGlyph(char letter) {
  for (const Glyph& glyph : kFont) {
    if (glyph.letter == letter) return &glyph;
  }
  return nullptr;  // a space, or a letter the font lacks: left blank
}

bool GlyphCell(const Glyph& glyph, int column, int row) {
  return glyph.rows[row][column] == '#';
}

// Cells are 6 units wide (5 and a gap) and 7 high.
int TextWidth(std::string_view text, int scale) {
  return static_cast<int>(text.size()) * 6 * scale - scale;
}

// The shade of a text cell: its colour at row fraction t (0 top, 1 bottom).
using Shade = Colour (*)(double t);

// Text whose set cells are scale x scale blocks; a shadow of the same shape, offset, lies below.
void DrawText(Canvas& canvas, std::string_view text, int left, int top, int scale, Shade shade,
              int shadowOffset, Colour shadow, double shadowCoverage) {
  for (int pass = 0; pass < 2; ++pass) {
    const int offset = pass == 0 ? shadowOffset : 0;
    if (pass == 0 && shadowOffset == 0) continue;
    for (size_t i = 0; i < text.size(); ++i) {
      const Glyph* glyph = FindGlyph(text[i]);
      if (!glyph) continue;
      const int glyphLeft = left + static_cast<int>(i) * 6 * scale;
      for (int row = 0; row < 7; ++row) {
        for (int column = 0; column < 5; ++column) {
          if (!GlyphCell(*glyph, column, row)) continue;
          for (int y = 0; y < scale; ++y) {
            for (int x = 0; x < scale; ++x) {
              int px = glyphLeft + column * scale + x + offset;
              int py = top + row * scale + y + offset;
              if (pass == 0) {
                canvas.Blend(px, py, shadow, shadowCoverage);
              } else {
                canvas.Blend(px, py, shade((row * scale + y + 0.5) / (7.0 * scale)), 1.0);
              }
            }
          }
        }
      }
    }
  }
}

void DrawTextCentred(Canvas& canvas, std::string_view text, int top, int scale, Shade shade,
                     int shadowOffset, Colour shadow, double shadowCoverage) {
  DrawText(canvas, text, (canvas.Width() - TextWidth(text, scale)) / 2, top, scale, shade,
           shadowOffset, shadow, shadowCoverage);
}

Colour GoldShade(double t) {
  // Pale gold at the top of each letter to a deep amber at its foot, with a bright band.
  Colour top{255, 244, 190}, middle{255, 200, 80}, bottom{214, 110, 30};
  Colour c = t < 0.5 ? Mix(top, middle, t * 2) : Mix(middle, bottom, (t - 0.5) * 2);
  return t > 0.18 && t < 0.26 ? Mix(c, Colour{255, 255, 240}, 0.6) : c;
}
Colour PaleShade(double t) {
  return Mix(Colour{250, 246, 226}, Colour{214, 206, 176}, t);
}
Colour DigitShade(double t) {
  return Mix(Colour{255, 240, 176}, Colour{255, 180, 72}, t);
}

// ---- Scenery ----

// A small LCG; the sky's stars come from it, always the same ones.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : m_state(seed) {}
  uint32_t Next() {
    m_state = m_state * 1664525u + 1013904223u;
    return m_state >> 8;
  }
  int Below(int limit) { return static_cast<int>(Next() % static_cast<uint32_t>(limit)); }

 private:
  uint32_t m_state;
};

void NightSky(Canvas& canvas, Colour top, Colour horizon, int horizonY, uint32_t seed, int stars) {
  for (int y = 0; y < canvas.Height(); ++y) {
    Colour c = Mix(top, horizon, Clamp01(static_cast<double>(y) / horizonY));
    for (int x = 0; x < canvas.Width(); ++x) canvas.Set(x, y, c);
  }
  Lcg random(seed);
  for (int i = 0; i < stars; ++i) {
    int x = random.Below(canvas.Width()), y = random.Below(horizonY);
    double brightness = 0.35 + random.Below(65) / 100.0;
    canvas.Blend(x, y, Colour{255, 250, 230}, brightness);
    if (random.Below(8) == 0) {
      // The brighter few get a small cross.
      for (int d = -1; d <= 1; d += 2) {
        canvas.Blend(x + d, y, Colour{220, 230, 255}, brightness * 0.45);
        canvas.Blend(x, y + d, Colour{220, 230, 255}, brightness * 0.45);
      }
    }
  }
}

void SoftDisc(Canvas& canvas, double cx, double cy, double radius, Colour c, double coverage) {
  for (int y = static_cast<int>(cy - radius - 2); y <= static_cast<int>(cy + radius + 2); ++y) {
    for (int x = static_cast<int>(cx - radius - 2); x <= static_cast<int>(cx + radius + 2); ++x) {
      double d = std::sqrt((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy));
      canvas.Blend(x, y, c, coverage * Clamp01(radius + 0.5 - d));
    }
  }
}

void Halo(Canvas& canvas, double cx, double cy, double radius, Colour c, double strength) {
  for (int y = static_cast<int>(cy - radius); y <= static_cast<int>(cy + radius); ++y) {
    for (int x = static_cast<int>(cx - radius); x <= static_cast<int>(cx + radius); ++x) {
      double d = std::sqrt((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy));
      double t = 1 - d / radius;
      if (t > 0) canvas.AddLight(x, y, c, strength * t * t);
    }
  }
}

void Moon(Canvas& canvas, double cx, double cy, double radius) {
  Halo(canvas, cx, cy, radius * 3.2, Colour{90, 96, 140}, 0.5);
  SoftDisc(canvas, cx, cy, radius, Colour{250, 244, 214}, 1.0);
  // A few darker maria.
  SoftDisc(canvas, cx - radius * 0.35, cy - radius * 0.2, radius * 0.28, Colour{222, 214, 186},
           0.8);
  SoftDisc(canvas, cx + radius * 0.25, cy + radius * 0.3, radius * 0.2, Colour{226, 218, 190}, 0.8);
}

// A smooth hump made of parabolas: the ridge height at x, for layered hills.
double Ridge(int x, int period, int phase, double height) {
  int p = ((x + phase) % period + period) % period;
  double t = 2.0 * p / period - 1.0;  // -1..1 across one hill
  return height * (1 - t * t);
}

void Hills(Canvas& canvas, int baseY, int period, int phase, double height, Colour c) {
  for (int x = 0; x < canvas.Width(); ++x) {
    double top = baseY - Ridge(x, period, phase, height) -
                 Ridge(x, period / 3 + 7, phase * 2 + 11, height * 0.25);
    for (int y = static_cast<int>(top); y < canvas.Height(); ++y) {
      canvas.Blend(x, y, c, y == static_cast<int>(top) ? 1 - (top - y) : 1.0);
    }
  }
}

// A paper lantern painted into the scenery: body, ribs, caps and a warm halo.
void PaintedLantern(Canvas& canvas, double cx, double cy, double scale) {
  Halo(canvas, cx, cy, 46 * scale, Colour{255, 150, 60}, 0.55);
  const double rx = 13 * scale, ry = 17 * scale;
  for (int y = static_cast<int>(cy - ry - 1); y <= static_cast<int>(cy + ry + 1); ++y) {
    for (int x = static_cast<int>(cx - rx - 1); x <= static_cast<int>(cx + rx + 1); ++x) {
      double nx = (x + 0.5 - cx) / rx, ny = (y + 0.5 - cy) / ry;
      double d = std::sqrt(nx * nx + ny * ny);
      if (d > 1.05) continue;
      Colour body = Mix(Colour{255, 224, 140}, Colour{226, 70, 36}, Clamp01(d * 1.1));
      canvas.Blend(x, y, body, Clamp01((1 - d) * rx));
    }
  }
  const double capWidth = 8 * scale, capHeight = 3 * scale;
  for (int y = 0; y < static_cast<int>(capHeight + 0.5); ++y) {
    for (int x = static_cast<int>(cx - capWidth); x < static_cast<int>(cx + capWidth); ++x) {
      canvas.Set(x, static_cast<int>(cy - ry) - y, Colour{70, 36, 26});
      canvas.Set(x, static_cast<int>(cy + ry) + y - 1, Colour{70, 36, 26});
    }
  }
}

// ---- The pictures ----

Canvas Title() {
  Canvas c(640, 480, false);
  NightSky(c, Colour{6, 8, 30}, Colour{58, 34, 84}, 400, 2026, 260);
  Moon(c, 520, 86, 30);
  Hills(c, 430, 360, 40, 46, Colour{26, 22, 52});
  Hills(c, 456, 250, 170, 30, Colour{14, 12, 30});
  const struct {
    double x, y, scale;
  } lanterns[] = {{82, 250, 1.0},  {150, 330, 0.7}, {560, 270, 0.9}, {470, 352, 0.6},
                  {300, 392, 0.5}, {40, 380, 0.55}, {610, 400, 0.5}};
  for (const auto& l : lanterns) PaintedLantern(c, l.x, l.y, l.scale);
  DrawTextCentred(c, "ORB DEMO", 120, 11, GoldShade, 6, Colour{20, 6, 30}, 0.85);
  DrawTextCentred(c, "A NIGHT OF LANTERNS", 222, 3, PaleShade, 2, Colour{10, 4, 20}, 0.8);
  DrawTextCentred(c, "CLICK OR PRESS ENTER", 300, 3, PaleShade, 2, Colour{10, 4, 20}, 0.8);
  return c;
}

Canvas Background() {
  Canvas c(640, 480, false);
  NightSky(c, Colour{10, 14, 44}, Colour{84, 52, 96}, 300, 7, 200);
  Moon(c, 112, 70, 22);
  Hills(c, 300, 420, 120, 60, Colour{34, 30, 66});
  Hills(c, 322, 300, 10, 34, Colour{22, 20, 46});
  // The lake: darker water whose horizontal streaks mirror the moon and the sky.
  for (int y = 322; y < 456; ++y) {
    double depth = (y - 322) / 134.0;
    Colour water = Mix(Colour{40, 34, 78}, Colour{8, 10, 30}, depth);
    for (int x = 0; x < 640; ++x) c.Set(x, y, water);
    if (y % 5 == 0 || y % 7 == 0) {
      int half = 18 + (y * 37) % 23;
      for (int x = 112 - half; x < 112 + half; ++x) {
        c.Blend(x, y, Colour{230, 222, 190}, 0.5 * (1 - depth) * (1 - std::abs(x - 112.0) / half));
      }
    }
  }
  // The shore in front, and the strip at the foot that holds the help line.
  for (int y = 440; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      c.Set(x, y,
            y < 456 ? Mix(Colour{30, 24, 28}, Colour{18, 14, 20}, (y - 440) / 16.0)
                    : Colour{8, 6, 16});
    }
  }
  for (int x = 0; x < 640; ++x) c.Set(x, 456, Colour{120, 90, 60});
  DrawTextCentred(c, "ARROWS MOVE  CLICK PLACES  WHEEL SIZES  ESC ENDS", 462, 2, PaleShade, 0,
                  Colour{}, 0);
  DrawText(c, "SIZE", 530, 12, 2, PaleShade, 1, Colour{0, 0, 0}, 0.8);
  return c;
}

// A floating paper lantern with soft edges: the sprite drawn in alpha mode.
Canvas Lantern() {
  Canvas c(40, 56, true);
  const double cx = 20, cy = 29, rx = 17, ry = 21;
  // A faint halo first, so the edge fades rather than stops.
  for (int y = 0; y < c.Height(); ++y) {
    for (int x = 0; x < c.Width(); ++x) {
      double nx = (x + 0.5 - cx) / (rx + 3), ny = (y + 0.5 - cy) / (ry + 6);
      double d = std::sqrt(nx * nx + ny * ny);
      c.Blend(x, y, Colour{255, 170, 80}, 0.35 * Smooth(1 - d) * 2);
    }
  }
  for (int y = 0; y < c.Height(); ++y) {
    for (int x = 0; x < c.Width(); ++x) {
      double nx = (x + 0.5 - cx) / rx, ny = (y + 0.5 - cy) / ry;
      double d = std::sqrt(nx * nx + ny * ny);
      if (d > 1.1) continue;
      Colour body = Mix(Colour{255, 236, 160}, Colour{220, 60, 34}, Clamp01(d * d * 1.15));
      // Ribs of the paper, darker every fifth row, fading toward the lit centre.
      if ((y - 8) % 5 == 0) body = Mix(body, Colour{150, 40, 24}, 0.35 + 0.3 * Clamp01(d));
      c.Blend(x, y, body, Clamp01((1 - d) * rx * 0.8));
    }
  }
  for (int y = 0; y < 5; ++y) {
    for (int x = 12; x < 28; ++x) {
      c.Set(x, 4 + y, Colour{74, 40, 28});
      c.Set(x, 49 + y, Colour{74, 40, 28});
    }
  }
  for (int y = 0; y < 4; ++y) c.Set(20, y, Colour{60, 40, 30});  // the hanging string
  // A tassel under the lantern.
  c.Blend(19, 54, Colour{200, 50, 40}, 0.8);
  c.Blend(20, 55, Colour{200, 50, 40}, 0.6);
  return c;
}

// Warm light on black: drawn in add mode, so black adds nothing and the centre brightens.
Canvas Glow() {
  Canvas c(96, 96, false);
  for (int y = 0; y < 96; ++y) {
    for (int x = 0; x < 96; ++x) {
      double dx = x + 0.5 - 48, dy = y + 0.5 - 48;
      double t = Clamp01(1 - std::sqrt(dx * dx + dy * dy) / 48);
      double k = t * t * t;
      c.Set(x, y, Colour{200 * k, 116 * k, 40 * k});
    }
  }
  return c;
}

// The player's card: opaque, drawn in copy mode.
Canvas Card() {
  Canvas c(56, 80, false);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 56; ++x) {
      bool border = x < 3 || y < 3 || x >= 53 || y >= 77;
      bool inner = x == 6 || y == 6 || x == 49 || y == 73;
      Colour paper = Mix(Colour{250, 240, 214}, Colour{226, 210, 176}, y / 80.0);
      c.Set(x, y, border ? Colour{120, 30, 36} : inner ? Colour{196, 150, 90} : paper);
    }
  }
  // The orb on the card, with a highlight.
  SoftDisc(c, 28, 40, 15, Colour{200, 40, 40}, 1.0);
  SoftDisc(c, 28, 40, 11, Colour{236, 80, 60}, 1.0);
  SoftDisc(c, 23, 35, 4, Colour{255, 220, 200}, 0.9);
  DrawText(
      c, "O", 10, 10, 1,
      [](double) {
        return Colour{120, 30, 36};
      },
      0, Colour{}, 0);
  DrawText(
      c, "O", 41, 63, 1,
      [](double) {
        return Colour{120, 30, 36};
      },
      0, Colour{}, 0);
  return c;
}

// Ten digits, 12 x 16 each in one row, with a dark outline: a digit sprite shows one of them by
// moving its source offset.
Canvas Digits() {
  constexpr int kCellWidth = 12, kCellHeight = 16;
  Canvas c(kCellWidth * 10, kCellHeight, true);
  for (int digit = 0; digit < 10; ++digit) {
    const std::string text(1, static_cast<char>('0' + digit));
    const int left = digit * kCellWidth + 1, top = 1;
    // The outline: the glyph drawn dark at the eight neighbouring offsets.
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0) continue;
        DrawText(
            c, text, left + dx, top + dy, 2,
            [](double) {
              return Colour{24, 10, 20};
            },
            0, Colour{}, 0);
      }
    }
    DrawText(c, text, left, top, 2, DigitShade, 0, Colour{}, 0);
  }
  return c;
}

// The rule of the rule transition into the scene: an 8-bit grey picture whose level says when each
// pixel turns over (0 first). A diagonal sweep from the top left, rippled in bands so the edge
// shows as it moves. Integers only, so every build writes the same bytes.
bool WriteRule(const std::string& path, std::string& error) {
  constexpr int kWidth = 640;
  constexpr int kHeight = 480;
  std::vector<orb::u8> levels(static_cast<size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int sweep = (x * 3 + y * 4) * 215 / (kWidth * 3 + kHeight * 4);
      const int band = (x + 2 * y) % 64;
      const int ripple = (band < 32 ? band : 63 - band) * 40 / 31;
      levels[static_cast<size_t>(y) * kWidth + x] = static_cast<orb::u8>(sweep + ripple);
    }
  }
  std::vector<orb::PngColour> greys(256);
  for (int i = 0; i < 256; ++i) greys[i] = {static_cast<orb::u8>(i), static_cast<orb::u8>(i),
                                            static_cast<orb::u8>(i)};
  orb::PngPicture picture;
  picture.width = kWidth;
  picture.height = kHeight;
  picture.format = orb::PngPixelFormat::Indexed;
  picture.pixels = levels.data();
  picture.stride = kWidth;
  picture.palette = greys;
  return orb::WritePngFile(path, picture, &error);
}

// The animation's pictures are 8-bit, as the player draws them: one palette for all of them, 0-127
// the night from the top of the sky down to the hills, 128-191 the lanterns' paper from dark red to
// pale gold, 192-223 the hills, 224-255 white for stars, the moon and the eyes.
std::vector<orb::PngColour> AnimationPalette() {
  std::vector<orb::PngColour> colours(256);
  for (int i = 0; i < 128; ++i)
    colours[i] = {static_cast<orb::u8>(10 + i * 60 / 127), static_cast<orb::u8>(8 + i * 30 / 127),
                  static_cast<orb::u8>(40 + i * 70 / 127)};
  for (int i = 0; i < 64; ++i)
    colours[128 + i] = {static_cast<orb::u8>(120 + i * 135 / 63),
                        static_cast<orb::u8>(30 + i * 180 / 63), static_cast<orb::u8>(20 + i * 90 / 63)};
  for (int i = 0; i < 32; ++i)
    colours[192 + i] = {static_cast<orb::u8>(20 + i), static_cast<orb::u8>(16 + i),
                        static_cast<orb::u8>(40 + i)};
  for (int i = 0; i < 32; ++i) {
    const orb::u8 v = static_cast<orb::u8>(200 + i * 55 / 31);
    colours[224 + i] = {v, v, static_cast<orb::u8>(v - i / 4)};
  }
  return colours;
}

struct Indexed {
  int width;
  int height;
  std::vector<orb::u8> pixels;
  orb::u8& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  void Ellipse(int cx, int cy, int rx, int ry, orb::u8 inner, orb::u8 outer) {
    for (int y = std::max(0, cy - ry); y <= std::min(height - 1, cy + ry); ++y)
      for (int x = std::max(0, cx - rx); x <= std::min(width - 1, cx + rx); ++x) {
        const int dx = x - cx, dy = y - cy;
        const int d = dx * dx * ry * ry + dy * dy * rx * rx, r = rx * rx * ry * ry;
        if (d <= r) At(x, y) = static_cast<orb::u8>(inner - (inner - outer) * (d / (r / 16 + 1)) / 16);
      }
  }
};

// Sky, stars, the moon and rolling hills, for a picture of any width (the pan's is two screens).
Indexed Night(int width, int height) {
  Indexed p{width, height, std::vector<orb::u8>(static_cast<size_t>(width) * height)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.At(x, y) = static_cast<orb::u8>(y * 127 / (height - 1));
  orb::u32 seed = 2026;
  for (int i = 0; i < width / 6; ++i) {
    seed = seed * 1103515245 + 12345;
    const int x = static_cast<int>((seed >> 8) % static_cast<orb::u32>(width));
    seed = seed * 1103515245 + 12345;
    const int y = static_cast<int>((seed >> 8) % static_cast<orb::u32>(height * 2 / 3));
    p.At(x, y) = static_cast<orb::u8>(232 + (seed >> 20) % 24);
  }
  p.Ellipse(width - 180, 70, 26, 26, 255, 236);
  for (int x = 0; x < width; ++x) {
    const int t = x % 320 - 160;
    const int top = height - 90 + t * t / 640;
    for (int y = std::max(0, top); y < height; ++y) p.At(x, y) = static_cast<orb::u8>(200 + (y - top) / 8 % 24);
  }
  return p;
}

// Three lanterns at a sway phase of -1, 0 or 1.
Indexed Lanterns(int phase) {
  Indexed p = Night(640, 400);
  const int places[3][2] = {{160, 170}, {330, 120}, {500, 190}};
  for (const auto& place : places) {
    const int x = place[0] + phase * 6, y = place[1] - phase * 2;
    p.Ellipse(x, y, 24, 32, 191, 150);
    for (int k = -20; k <= 20; k += 10) p.Ellipse(x + k / 4, y + k, 22, 1, 140, 140);
    p.Ellipse(x, y - 34, 10, 3, 198, 198);
    p.Ellipse(x, y + 34, 10, 3, 198, 198);
  }
  return p;
}

// Eyes open (0), half shut (1) and shut (2) on the key colour of their top-left pixel.
Indexed Eyes(int shut) {
  Indexed p{48, 24, std::vector<orb::u8>(48 * 24, 0)};
  for (int side = 0; side < 2; ++side) {
    const int cx = 12 + side * 24;
    if (shut == 2) {
      for (int x = cx - 8; x <= cx + 8; ++x) p.At(x, 12) = p.At(x, 13) = 198;
      continue;
    }
    p.Ellipse(cx, 12, 9, shut ? 4 : 8, 255, 240);
    p.Ellipse(cx, 12, 3, shut ? 2 : 4, 193, 193);
  }
  return p;
}

bool WriteIndexed(const std::string& path, const Indexed& picture, std::string& error) {
  static const std::vector<orb::PngColour> palette = AnimationPalette();
  orb::PngPicture png;
  png.width = picture.width;
  png.height = picture.height;
  png.format = orb::PngPixelFormat::Indexed;
  png.pixels = picture.pixels.data();
  png.stride = static_cast<size_t>(picture.width);
  png.palette = palette;
  return orb::WritePngFile(path, png, &error);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: MakePictures OUT_DIR\n");
    return 1;
  }
  const std::string folder = argv[1];
  const struct {
    const char* name;
    Canvas (*make)();
  } pictures[] = {{"TITLE", Title}, {"BACK", Background}, {"LANTERN", Lantern},
                  {"GLOW", Glow},   {"CARD", Card},       {"DIGITS", Digits}};
  for (const auto& picture : pictures) {
    std::string path = folder + "/" + picture.name + ".png";
    std::string error;
    if (!picture.make().Write(path, error)) {
      std::fprintf(stderr, "MakePictures: cannot write %s: %s\n", path.c_str(), error.c_str());
      return 2;
    }
  }
  std::string path = folder + "/RULE.png";
  std::string error;
  if (!WriteRule(path, error)) {
    std::fprintf(stderr, "MakePictures: cannot write %s: %s\n", path.c_str(), error.c_str());
    return 2;
  }
  const struct {
    const char* name;
    Indexed picture;
  } animation[] = {{"LANT0", Lanterns(-1)}, {"LANT1", Lanterns(0)}, {"LANT2", Lanterns(1)},
                   {"EYE0", Eyes(0)},       {"EYE1", Eyes(1)},       {"EYE2", Eyes(2)},
                   {"WIDE", Night(1280, 400)}};
  for (const auto& picture : animation) {
    path = folder + "/" + picture.name + ".png";
    if (!WriteIndexed(path, picture.picture, error)) {
      std::fprintf(stderr, "MakePictures: cannot write %s: %s\n", path.c_str(), error.c_str());
      return 2;
    }
  }
  return 0;
}
