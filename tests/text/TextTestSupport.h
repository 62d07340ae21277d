#pragma once

// A current font on the fake face "ＭＳ ゴシック" (base height 16, descent 4, so ascent 12) with a
// few glyphs, and a 32-bit surface to draw on.

#include <gtest/gtest.h>

#include "FakeFonts.h"
#include "graphics/Surface.h"
#include "text/FontStartup.h"
#include "text/TextFont.h"

namespace orb::test {

// Two-byte codes of the glyphs below.
inline constexpr u32 kWideA = 0x8260;  // "Ａ"
inline constexpr const char* kWideAText = "\x82\x60";

class GlyphTest : public ::testing::Test {
 protected:
  GlyphTest() {
    FakeFace& face = fonts.AddFace(std::string(kDefaultFaceSjis));
    // "A": a 2 x 2 block whose top is the cell's top, one pixel right of the pen.
    face.glyphs['A'] = FakeGlyph::Box({"##", "##"}, 1, 12, 8);
    // "Ａ": 3 x 3 at the pen, advancing by 16.
    face.glyphs[kWideA] = FakeGlyph::Box({"###", "###", "###"}, 0, 12, 16);
    // "g": one pixel of 3/8 coverage at the cell's top-left corner.
    face.glyphs['g'] = FakeGlyph::Box({"3"}, 0, 12, 4);
    // " ": no bitmap at all.
    face.glyphs[' '] = FakeGlyph::Box({}, 0, 0, 5);
    font.description.faceName = std::string(kDefaultFaceSjis);
    EXPECT_EQ(font.RecreateFont(fonts), FontResult::Ok);
    EXPECT_EQ(surface.Create(64, 64, 32, SurfaceStorage::Memory), SurfaceCreateResult::Ok);
  }

  FakeFace& Face() { return *fonts.faces.front(); }
  // B, G, R, X of a 32-bit pixel as 0xXXRRGGBB.
  u32 Pixel(s32 x, s32 y, const Surface& s) const {
    const u8* p = s.Row(y) + 4 * x;
    return static_cast<u32>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24;
  }
  u32 Pixel(s32 x, s32 y) const { return Pixel(x, y, surface); }

  FakeFontServices fonts;
  TextFont font;
  Surface surface;
};

}  // namespace orb::test
