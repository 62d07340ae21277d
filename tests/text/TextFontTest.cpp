#include <climits>
#include <string>
#include <vector>

#include "TextTestSupport.h"
#include "common/Encoding.h"
#include "settings/Settings.h"
#include "text/FontList.h"

namespace orb::test {
namespace {

// "ＭＳ 明朝"
constexpr std::string_view kMincho = "\x82\x6C\x82\x72\x20\x96\xBE\x92\xA9";

TEST_F(GlyphTest, RecreateFontResultsAndWhatEachKeeps) {
  PlatformFont* original = font.platformFont.get();

  font.description.faceName = "missing";
  EXPECT_EQ(font.RecreateFont(fonts), FontResult::NotInstalled);
  EXPECT_EQ(font.platformFont.get(), original);

  // Only the first face of the name is looked at: a bitmap face there keeps the old font too.
  fonts.AddFace("Bitmap", false);
  fonts.AddFace("Bitmap", true);
  font.description.faceName = "Bitmap";
  EXPECT_EQ(font.RecreateFont(fonts), FontResult::NotInstalled);
  EXPECT_EQ(font.platformFont.get(), original);

  font.description.faceName.reset();
  EXPECT_EQ(font.RecreateFont(fonts), FontResult::NoFaceName);
  EXPECT_EQ(font.platformFont.get(), original);

  font.description.faceName = std::string(kDefaultFaceSjis);
  fonts.refuseCreate = true;
  EXPECT_EQ(font.RecreateFont(fonts), FontResult::CreateFailed);
  EXPECT_EQ(font.platformFont, nullptr);
  TextSize size;
  EXPECT_FALSE(MeasureText(font, "A", size));

  fonts.refuseCreate = false;
  font.description.cellHeight = 99;
  EXPECT_EQ(font.RecreateFont(fonts), FontResult::Ok);
  EXPECT_EQ(font.description.cellHeight, 0);  // asked again at the next draw
  ASSERT_EQ(DrawGlyphText(font, surface, 0, 0, "A", 0), 0u);
  EXPECT_EQ(font.description.cellHeight, 16);
  EXPECT_EQ(font.description.descent, 4);
}

TEST_F(GlyphTest, SettersReplaceOnlyTheirFieldsAndTakeTheLowestBit) {
  font.description.flags = 0x7F;
  ASSERT_EQ(font.SetFont(fonts, 20, 2, 3, 0, 1, kDefaultFaceSjis), FontResult::Ok);
  EXPECT_EQ(font.description.flags, 0x70 | font_flag::kItalic | font_flag::kStrikeout);
  const FontSpec& spec = fonts.log->created.back();
  EXPECT_EQ(spec.height, 20);
  EXPECT_EQ(spec.weight, 0);
  EXPECT_TRUE(spec.italic);
  EXPECT_FALSE(spec.underline);
  EXPECT_TRUE(spec.strikeout);
  EXPECT_EQ(spec.charset, kShiftJisCharset);

  ASSERT_EQ(font.SetStyle(fonts, 1, 0, 1, 0), FontResult::Ok);
  EXPECT_EQ(fonts.log->created.back().weight, 700);
  EXPECT_EQ(font.description.flags, 0x70 | font_flag::kBold | font_flag::kUnderline);

  const size_t created = fonts.log->created.size();
  EXPECT_EQ(font.SetFont(fonts, 30, 0, 0, 0, 0, std::nullopt), FontResult::MissingArgument);
  EXPECT_EQ(font.SetFaceName(fonts, std::nullopt), FontResult::MissingArgument);
  EXPECT_EQ(font.description.size, 20);
  EXPECT_EQ(fonts.log->created.size(), created);

  EXPECT_FALSE(font.CopyDescription(nullptr));
  EXPECT_EQ(font.AssignDescription(fonts, nullptr), FontResult::MissingArgument);
  FontDescription copy;
  ASSERT_TRUE(font.CopyDescription(&copy));
  copy.size = 24;
  copy.faceName = "missing";
  EXPECT_EQ(font.AssignDescription(fonts, &copy), FontResult::NotInstalled);
  EXPECT_EQ(font.description.faceName, "missing");
}

TEST_F(GlyphTest, SizesAreCappedForThePlatform) {
  struct Case {
    s32 size;
    s32 height;
  };
  const Case cases[] = {{24, 24},
                        {0, kDefaultFontSize},
                        {-20, 20},
                        {100000, kMaxFontSize},
                        {INT_MIN, kMaxFontSize},
                        {INT_MAX, kMaxFontSize}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(font.SetSize(fonts, c.size), FontResult::Ok);
    EXPECT_EQ(fonts.log->created.back().height, c.height);
    EXPECT_EQ(font.description.size, c.size);  // the script's value is kept
  }
  // Supersampled temporaries of a huge size stay at the cap as well.
  EXPECT_EQ(DrawTextMasked(fonts, font, surface, 0, 0, "A", true), 0u);
  EXPECT_EQ(fonts.log->created.back().height, kMaxFontSize);
}

TEST(FontFilterTest, NamesTable) {
  struct Case {
    const char* name;
    bool trueType;
    bool listed;
  };
  const Case cases[] = {
      {"\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E", true, true},  // ＭＳ ゴシック
      {"\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E", false, false},  // bitmap face
      {"\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E", true,
       false},                                                 // ＭＳ Ｐゴシック
      {"\x83\x81\x83\x43\x83\x8A\x83\x49 UI", true, false},    // メイリオ UI
      {"IPA\x83\x53\x83\x56\x83\x62\x83\x4E", true, false},    // the byte P
      {"Arial", true, false},                                  // no two-byte character
      {"@\x82\x6C\x82\x72\x20\x96\xBE\x92\xA9", true, false},  // vertical
      {"$\x82\x6C\x82\x72", true, false},
      {"\x83\x50\x83\x50", true, true},    // ケケ: a second byte 'P' is no P
      {"\x82\x74I \x83\x50", true, true},  // ＵI: only a one-byte U counts
      {"U \x83\x50I", true, true},
      {"Arial\x82", true, false},  // a lone lead byte is no two-byte character
      {"", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Cp932ToUtf8Lossy(c.name));
    EXPECT_EQ(FontFilter(FontFaceInfo{c.name, c.trueType, kShiftJisCharset}), c.listed);
  }
}

TEST(FontListTest, CountFirstThenFindAndName) {
  FakeFontServices fonts;
  fonts.AddFace(std::string(kDefaultFaceSjis));
  fonts.AddFace("Arial");
  fonts.AddFace(std::string(kDefaultFaceSjis), true, 0);  // another character set
  fonts.AddFace(std::string(kMincho));
  FontList list;
  std::string name;
  EXPECT_EQ(list.FindFont(fonts, kDefaultFaceSjis), -1);
  EXPECT_FALSE(list.FontNameAt(fonts, 0, &name));

  EXPECT_EQ(list.CountFonts(fonts), 2u);
  EXPECT_EQ(list.FindFont(fonts, kDefaultFaceSjis), 0);
  EXPECT_EQ(list.FindFont(fonts, kMincho), 1);
  EXPECT_EQ(list.FindFont(fonts, "Arial"), -1);
  ASSERT_TRUE(list.FontNameAt(fonts, 1, &name));
  EXPECT_EQ(name, kMincho);
  EXPECT_FALSE(list.FontNameAt(fonts, 2, &name));
  EXPECT_FALSE(list.FontNameAt(fonts, -1, &name));
  EXPECT_FALSE(list.FontNameAt(fonts, 0, nullptr));

  // The count is kept once it is not 0: a face installed later stays out of reach.
  fonts.AddFace("\x83\x50");
  EXPECT_EQ(list.CountFonts(fonts), 2u);
  EXPECT_EQ(list.FindFont(fonts, "\x83\x50"), -1);
  EXPECT_EQ(FontListNames(fonts).size(), 3u);
}

TEST(FontListTest, NoFacesIsCountedAgainAndColumnWidthRule) {
  FakeFontServices fonts;
  FontList list;
  EXPECT_EQ(list.CountFonts(fonts), 0u);
  fonts.AddFace(std::string(kMincho));
  EXPECT_EQ(list.CountFonts(fonts), 1u);

  const std::vector<s32> widths{10, 40};
  EXPECT_EQ(FontListColumnWidth(widths, 30), 46);
  EXPECT_EQ(FontListColumnWidth(widths, 46), 46);
  EXPECT_EQ(FontListColumnWidth(widths, 50), 50);
  EXPECT_EQ(FontListColumnWidth({}, 20), 20);
}

TEST(FontStartupTest, StoredFaceFallbackAndAntiAliasProbe) {
  EXPECT_EQ(Utf8ToCp932(kDefaultFontName), std::string(kDefaultFaceSjis));
  struct Case {
    const char* what;
    std::string stored;
    bool defaultInstalled;
    bool greyRefused;
    FontResult result;
    std::string storedAfter;
    bool antiAliasCleared;
  };
  const std::string gothic(kDefaultFaceSjis);
  const Case cases[] = {
      {"none stored", "", true, false, FontResult::Ok, "", false},
      {"stored and installed", std::string(kMincho), true, false, FontResult::Ok,
       std::string(kMincho), false},
      {"stored face missing", "gone", true, false, FontResult::Ok, gothic, false},
      {"grey refused", "", true, true, FontResult::Ok, "", true},
      // Without any font the probe cannot be asked, so the player's setting stays.
      {"no font at all", "gone", false, true, FontResult::NotInstalled, gothic, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFontServices fonts;
    fonts.AddFace(std::string(kMincho));
    if (c.defaultInstalled) {
      FakeGlyph& dot = fonts.AddFace(gothic).glyphs['.'];
      dot = FakeGlyph::Box({"#"}, 0, 1, 4);
      dot.refusesGrey = c.greyRefused;
    }
    TextFont font;
    std::string stored = c.stored;
    u8 optionFlags2 = 0x13;
    u16 featureFlags = 0xFFFC;
    FontStartupReport report = SetUpMessageFont(fonts, font, stored, optionFlags2, featureFlags);
    EXPECT_EQ(report.result, c.result);
    EXPECT_EQ(stored, c.storedAfter);
    EXPECT_EQ(report.storedFaceReplaced, c.storedAfter != c.stored);
    EXPECT_EQ(report.antiAliasRefused, c.antiAliasCleared);
    EXPECT_EQ(optionFlags2, c.antiAliasCleared ? 0x03 : 0x13);
    EXPECT_EQ(featureFlags, c.antiAliasCleared ? 0xFEFC : 0xFFFC);
  }
}

}  // namespace
}  // namespace orb::test
