#include "FakeFonts.h"
#include "SystemCallFixture.h"
#include "bindings/TextFunctions.h"
#include "graphics/SurfaceTable.h"
#include "settings/ShellSettings.h"
#include "text/TextSystem.h"

namespace orb::test {
namespace {

constexpr u32 kScreen = 0xFFFFFFFF;  // slot -1
constexpr u32 kNotFound = 0xFFFFFFFF;

class TextFunctionsTest : public SystemCallTest {
 protected:
  TextFunctionsTest() {
    FakeFace& face = fonts.AddFace(std::string(kDefaultFaceSjis));
    face.glyphs['A'] = FakeGlyph::Box({"##", "##"}, 1, 12, 8);
    text.fonts = &fonts;
    EXPECT_EQ(text.currentFont.SetFaceName(fonts, kDefaultFaceSjis), FontResult::Ok);
    EXPECT_EQ(graphics.CreateScreen(64, 48), SurfaceCreateResult::Ok);
    graphics.CreateSlots(2);
    run.graphics = &graphics;
    run.settings = &settings;
    run.text = &text;
  }
  ~TextFunctionsTest() override {
    run.graphics = nullptr;
    run.settings = nullptr;
    run.text = nullptr;
  }

  u32 Face() { return Put(kDefaultFaceSjis); }
  FontDescription& Description() { return text.currentFont.description; }

  FakeFontServices fonts;
  TextSystem text;
  GraphicsSystem graphics;
  ShellSettings settings;
};

TEST_F(TextFunctionsTest, FontChangesPassTheirArgumentsAndResults) {
  EXPECT_EQ(Call(Fn::SetFont, {20, 0x101, 0, 0, 0, Face()}), 0u);  // bytes: 0x101 is 1
  EXPECT_EQ(fonts.log->created.back().height, 20);
  EXPECT_EQ(fonts.log->created.back().weight, 700);
  EXPECT_EQ(Call(Fn::SetFont, {20, 0, 0, 0, 0, 0}), 4u);
  EXPECT_EQ(Call(Fn::SetFontSize, {static_cast<u32>(-24)}), 0u);
  EXPECT_EQ(fonts.log->created.back().height, 24);
  EXPECT_EQ(Call(Fn::SetFontStyle, {0, 1, 1, 0}), 0u);
  EXPECT_EQ(Description().flags & font_flag::kStyleBits,
            font_flag::kItalic | font_flag::kUnderline);
  EXPECT_EQ(Call(Fn::SetFontName, {0}), 4u);
  EXPECT_EQ(Call(Fn::SetFontName, {Put("missing")}), 2u);
  EXPECT_EQ(Call(Fn::SetFontSize, {16}), 2u);  // the missing face stays the requested one

  EXPECT_EQ(Call(Fn::SetTextColors, {1, 2, 3, 1, 4, 5, 0x106}), 0u);
  EXPECT_EQ(Description().textColour, (Rgb{1, 2, 3}));
  EXPECT_EQ(Description().shadowColour, (Rgb{4, 5, 6}));
  EXPECT_TRUE(Description().Has(font_flag::kShadow));
  EXPECT_EQ(Call(Fn::SetTextBackground, {0, 7, 8, 9}), 0u);
  EXPECT_FALSE(Description().Has(font_flag::kTransparentBackground));
  EXPECT_EQ(Description().backgroundColour, (Rgb{7, 8, 9}));
  EXPECT_EQ(Call(Fn::SetTextColors, {1, 2, 3, 2, 4, 5, 6}), 0u);  // only the lowest bit counts
  EXPECT_FALSE(Description().Has(font_flag::kShadow));
  EXPECT_EQ(Call(Fn::SetTextSpacing, {1, static_cast<u32>(-2), 3}), 0u);
  EXPECT_TRUE(Description().Has(font_flag::kFixedPitch));
  EXPECT_EQ(Description().characterSpacing, -2);
  EXPECT_EQ(Description().lineSpacing, 3);
}

TEST_F(TextFunctionsTest, StoredFaceAndFontList) {
  // Names longer than the store holds are cut after the last whole character that fits.
  std::string longName;
  for (int i = 0; i < 16; ++i) longName += "\x83\x50";  // 32 bytes
  EXPECT_EQ(Call(Fn::SetUserFontName, {Put(longName)}), 0u);
  EXPECT_EQ(settings.settings.FontName, longName.substr(0, 30));
  u32 buffer = Buffer(64);
  EXPECT_EQ(Call(Fn::GetUserFontName, {buffer}), 0u);
  EXPECT_EQ(Text(buffer), longName.substr(0, 30));
  EXPECT_EQ(Call(Fn::UseUserFont), 2u);
  EXPECT_EQ(Call(Fn::SetUserFontName, {Face()}), 0u);
  EXPECT_EQ(Call(Fn::UseUserFont), 0u);

  EXPECT_EQ(Call(Fn::FindFont, {Face()}), kNotFound);  // before the first count
  EXPECT_EQ(Call(Fn::GetFontName, {0, buffer}), 0u);
  EXPECT_EQ(Call(Fn::CountFonts), 1u);
  EXPECT_EQ(Call(Fn::FindFont, {Face()}), 0u);
  EXPECT_EQ(Call(Fn::FindFont, {0}), kNotFound);
  EXPECT_EQ(Call(Fn::GetFontName, {0, buffer}), 1u);
  EXPECT_EQ(Text(buffer), kDefaultFaceSjis);
  EXPECT_EQ(Call(Fn::GetFontName, {1, buffer}), 0u);
  EXPECT_EQ(Call(Fn::GetFontName, {0, 0}), 0u);
}

TEST_F(TextFunctionsTest, MeasureAndDrawStrings) {
  u32 cells = Buffer(8);
  EXPECT_EQ(Call(Fn::MeasureText, {Put("AA\nA"), cells, cells + 4}), 0u);
  EXPECT_EQ(Word(cells), 16u);
  EXPECT_EQ(Word(cells + 4), 32u);
  EXPECT_EQ(Call(Fn::MeasureText, {0, cells, cells + 4}), 0u);
  EXPECT_EQ(Word(cells), 0u);

  EXPECT_EQ(Call(Fn::DrawString, {kScreen, 1, 2, Put("A")}), 1u);
  EXPECT_EQ(fonts.log->draws.back().x, 1);
  EXPECT_EQ(Call(Fn::DrawString, {0, 1, 2, Put("A")}), 0u);  // an empty slot
  EXPECT_EQ(Call(Fn::DrawString, {kScreen, 1, 2, 0}), 0u);
  EXPECT_EQ(Call(Fn::DrawStringFormat, {kScreen, 0, 0, Put("%d!"), 42}), 1u);
  EXPECT_EQ(fonts.log->draws.back().text, "42!");

  EXPECT_EQ(Call(Fn::DrawStringMasked, {9, 0, 0, Put("A"), 1}), 5u);
  EXPECT_EQ(Call(Fn::DrawStringMasked, {kScreen, 0, 0, Put("A"), 1}), 0u);
  EXPECT_EQ(Call(Fn::DrawStringMasked, {kScreen, 0, 0, 0, 1}), 1u);
  EXPECT_EQ(Call(Fn::DrawGlyphString, {9, 0, 0, Put("A"), 0}), 3u);
  EXPECT_EQ(Call(Fn::DrawGlyphString, {kScreen, 0, 0, Put("A"), 2}), 0u);
  EXPECT_EQ(Call(Fn::DrawGlyphString, {kScreen, 0, 0, 0, 2}), 1u);
  EXPECT_EQ(Call(Fn::DrawGlyphString, {0, 0, 0, Put("A"), 2}), 1u);  // no pixels

  EXPECT_EQ(Call(Fn::DrawTextToImage, {2, Put("A"), 1, 1}), 5u);
  EXPECT_EQ(Call(Fn::DrawTextToImage, {0x10001, Put("A"), 1, 0}), 0u);  // u16: slot 1
  EXPECT_EQ(graphics.Slot(1)->width, 8);
  EXPECT_EQ(graphics.Slot(1)->storage, SurfaceStorage::Memory);
  EXPECT_EQ(Call(Fn::DrawTextToImage, {0, 0, 1, 0}), 4u);
}

TEST_F(TextFunctionsTest, WithoutTextSystemNothingChanges) {
  run.text = nullptr;
  EXPECT_EQ(Call(Fn::SetFont, {20, 0, 0, 0, 0, Face()}), 3u);
  EXPECT_EQ(Call(Fn::SetTextColors, {1, 2, 3, 1, 4, 5, 6}), 0u);
  EXPECT_EQ(Call(Fn::CountFonts), 0u);
  EXPECT_EQ(Call(Fn::DrawGlyphString, {kScreen, 0, 0, Put("A"), 0}), 2u);
  EXPECT_EQ(Call(Fn::DrawStringMasked, {kScreen, 0, 0, Put("A"), 0}), 2u);
  EXPECT_EQ(Call(Fn::DrawString, {kScreen, 0, 0, Put("A")}), 0u);
  EXPECT_EQ(Call(Fn::DrawTextToImage, {0, Put("A"), 1, 0}), 4u);
  EXPECT_EQ(Description().textColour, (Rgb{255, 255, 255}));
}

TEST_F(TextFunctionsTest, StartUpUsesTheStoredFaceAndTheSettingsLock) {
  settings.settings.FontName = "gone";
  FontStartupReport report = StartUpMessageFont(text, settings);
  EXPECT_EQ(report.result, FontResult::Ok);
  EXPECT_TRUE(report.storedFaceReplaced);
  EXPECT_EQ(settings.settings.FontName, kDefaultFaceSjis);
  EXPECT_EQ(settings.settings.OptionFlags2 & kOptionAntiAliasedText, kOptionAntiAliasedText);
}

}  // namespace
}  // namespace orb::test
