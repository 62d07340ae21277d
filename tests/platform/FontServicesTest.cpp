#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "common/Encoding.h"
#include "platform/fonts/FreeTypeFonts.h"

namespace orb {
namespace {

constexpr const char* kGothicFile = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
constexpr const char* kPGothicFile = "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf";
constexpr const char* kLatinFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// The golden renderings hold for this exact file: IPAGothic 003.03 as Debian ships it.
constexpr uintmax_t kGothicBytes = 6235344;
constexpr u64 kGothicFnv = 0x0dc84137dc85334cull;  // FNV-1a 64 of the whole file

std::string Sjis(const char* utf8) { return *Utf8ToCp932(utf8); }
u32 Code(const char* utf8) {
  std::string s = Sjis(utf8);
  return s.size() == 1 ? static_cast<u8>(s[0]) : static_cast<u8>(s[0]) << 8 | static_cast<u8>(s[1]);
}
bool Exists(const char* path) { return std::filesystem::exists(path); }

u64 FileFnv(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  u64 h = 0xCBF29CE484222325ull;
  for (char c : data) h = (h ^ static_cast<u8>(c)) * 0x100000001B3ull;
  return h;
}

// Services over the two IPA gothic files alone, so what the machine has installed besides does
// not change the answers.
class IpaFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Exists(kGothicFile) || !Exists(kPGothicFile)) GTEST_SKIP() << "IPA gothic fonts absent";
  }
  static FontServicesOptions Files(std::vector<std::string> files) {
    FontServicesOptions options;
    options.fontFiles = std::move(files);
    return options;
  }
  std::unique_ptr<PlatformFont> Font(FreeTypeFontServices& services, const char* faceUtf8,
                                     s32 height = 24, s32 weight = 0, bool italic = false) {
    FontSpec spec;
    spec.faceSjis = Sjis(faceUtf8);
    spec.height = height;
    spec.weight = weight;
    spec.italic = italic;
    return services.CreateFont(spec);
  }
  FreeTypeFontServices services{Files({kGothicFile, kPGothicFile})};
};

TEST(FontAliasTableTest, PlayerEntriesParse) {
  struct Case {
    const char* text;
    std::vector<FontAlias> expected;
  } cases[] = {
      {"", {}},
      {"MS Gothic=VL Gothic", {{"MS Gothic", {"VL Gothic"}}}},
      {" ＭＳ 明朝 = IPAMincho , Noto Serif CJK JP ;MS UI Gothic=VL PGothic\n",
       {{"ＭＳ 明朝", {"IPAMincho", "Noto Serif CJK JP"}}, {"MS UI Gothic", {"VL PGothic"}}}},
      {"no equals sign;=no name;nothing after=; ,", {}},
      {"a=b\r\nc=d,,e", {{"a", {"b"}}, {"c", {"d", "e"}}}},
  };
  for (const Case& c : cases) {
    std::vector<FontAlias> parsed = ParseFontAliases(c.text);
    ASSERT_EQ(parsed.size(), c.expected.size()) << c.text;
    for (size_t i = 0; i < parsed.size(); ++i) {
      EXPECT_EQ(parsed[i].nameUtf8, c.expected[i].nameUtf8) << c.text;
      EXPECT_EQ(parsed[i].targetsUtf8, c.expected[i].targetsUtf8) << c.text;
    }
  }
  // Every Windows name, both spellings, is in the built-in table.
  for (const char* name : {"ＭＳ ゴシック", "ＭＳ Ｐゴシック", "ＭＳ 明朝", "ＭＳ Ｐ明朝", "MS Gothic",
                           "MS PGothic", "MS Mincho", "MS PMincho"}) {
    const auto& table = DefaultFontAliases();
    EXPECT_TRUE(std::any_of(table.begin(), table.end(),
                            [&](const FontAlias& a) { return a.nameUtf8 == name; }))
        << name;
  }
}

TEST(GreyLevelTest, CoverageMapsToTheNearestLevel) {
  struct Case {
    u8 coverage;
    u32 maxLevel;
    u8 level;
  } cases[] = {
      {0, 4, 0},    {1, 4, 0},    {31, 4, 0},   {32, 4, 1},   {127, 4, 2},  {255, 4, 4},
      {0, 16, 0},   {7, 16, 0},   {8, 16, 1},   {128, 16, 8}, {247, 16, 15}, {248, 16, 16},
      {255, 16, 16}, {1, 64, 0},  {2, 64, 1},   {128, 64, 32}, {253, 64, 63}, {254, 64, 64}, {255, 64, 64},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CoverageToLevel(c.coverage, c.maxLevel), c.level)
        << int(c.coverage) << " of " << c.maxLevel;
}

TEST_F(IpaFonts, EnumerationGivesJapaneseNamesInShiftJisOncePerFamily) {
  std::vector<FontFaceInfo> faces = services.EnumerateFaces(kShiftJisCharset, std::nullopt);
  // The Japanese family names, and the Windows names that stand for installed faces in their
  // Japanese spelling, byte-ordered (the space before "P" sorts first, Ｐ before ゴ).
  std::vector<std::string> names;
  for (const FontFaceInfo& face : faces) {
    names.push_back(face.nameSjis);
    EXPECT_TRUE(face.trueType);
    EXPECT_EQ(face.charset, kShiftJisCharset);
  }
  EXPECT_EQ(names, (std::vector<std::string>{Sjis("IPA Pゴシック"), Sjis("IPAゴシック"),
                                             Sjis("ＭＳ Ｐゴシック"), Sjis("ＭＳ ゴシック")}));
  EXPECT_EQ(services.EnumerateFaces(kDefaultCharset, std::nullopt).size(), 4u);

  // By name: the Japanese and the English family name, the latter in any letter case.
  for (const char* name : {"IPAゴシック", "IPAGothic", "ipagothic"}) {
    std::vector<FontFaceInfo> one = services.EnumerateFaces(kDefaultCharset, Sjis(name));
    ASSERT_EQ(one.size(), 1u) << name;
    EXPECT_EQ(one[0].nameSjis, Sjis(name));
    EXPECT_TRUE(one[0].trueType);
  }
  for (const char* name : {"No Such Face", "IPAゴシ", ""})
    EXPECT_TRUE(services.EnumerateFaces(kDefaultCharset, Sjis(name)).empty()) << name;
  // A lead byte without its trail is no name.
  EXPECT_TRUE(services.EnumerateFaces(kDefaultCharset, std::string("\x82")).empty());
}

TEST_F(IpaFonts, WindowsNamesAnswerAsTheFreeFacesOfTheirKind) {
  for (const char* name : {"ＭＳ ゴシック", "MS Gothic", "ＭＳ Ｐゴシック", "ms pgothic"}) {
    std::vector<FontFaceInfo> one = services.EnumerateFaces(kShiftJisCharset, Sjis(name));
    ASSERT_EQ(one.size(), 1u) << name;
    EXPECT_EQ(one[0].nameSjis, Sjis(name));
    EXPECT_TRUE(one[0].trueType);
    EXPECT_EQ(one[0].charset, kShiftJisCharset);
  }
  // No mincho face is known here: the mincho names answer nothing rather than another kind.
  EXPECT_TRUE(services.EnumerateFaces(kShiftJisCharset, Sjis("ＭＳ 明朝")).empty());
  EXPECT_EQ(Font(services, "MS PMincho"), nullptr);

  // Fixed against proportional: "ｉ" is as wide as "Ｗ" in the fixed face only.
  auto fixed = Font(services, "ＭＳ ゴシック");
  auto proportional = Font(services, "ＭＳ Ｐゴシック");
  ASSERT_TRUE(fixed && proportional);
  EXPECT_EQ(fixed->Extent(Sjis("ｉ")).width, fixed->Extent(Sjis("Ｗ")).width);
  EXPECT_LT(proportional->Extent(Sjis("ｉ")).width, proportional->Extent(Sjis("Ｗ")).width);
  auto direct = Font(services, "IPAPGothic");
  EXPECT_EQ(proportional->Extent(Sjis("ｉＷあ")).width, direct->Extent(Sjis("ｉＷあ")).width);

  // With none of its named faces installed, the default face is still any Japanese face; the
  // other names stay unanswered.
  FreeTypeFontServices proportionalOnly(Files({kPGothicFile}));
  auto anyFace = Font(proportionalOnly, "ＭＳ ゴシック");
  ASSERT_TRUE(anyFace);
  EXPECT_EQ(anyFace->Extent(Sjis("ｉＷ")).width, direct->Extent(Sjis("ｉＷ")).width);
  EXPECT_EQ(proportionalOnly.EnumerateFaces(kShiftJisCharset, Sjis("MS Gothic")).size(), 1u);
  EXPECT_EQ(Font(proportionalOnly, "ＭＳ 明朝"), nullptr);

  // The player's entries come first and may add names or redirect built-in ones.
  FontServicesOptions options = Files({kGothicFile, kPGothicFile});
  options.extraAliases = ParseFontAliases("ＭＳ 明朝=IPAGothic;ＭＳ ゴシック=IPAPGothic");
  FreeTypeFontServices player(std::move(options));
  EXPECT_EQ(player.EnumerateFaces(kShiftJisCharset, Sjis("ＭＳ 明朝")).size(), 1u);
  // Listed once each, the redirected name included.
  std::vector<FontFaceInfo> listed = player.EnumerateFaces(kShiftJisCharset, std::nullopt);
  EXPECT_EQ(listed.size(), 5u);
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                          [&](const FontFaceInfo& f) { return f.nameSjis == Sjis("ＭＳ ゴシック"); }),
            1);
  auto redirected = Font(player, "ＭＳ ゴシック");
  ASSERT_TRUE(redirected);
  EXPECT_EQ(redirected->Extent(Sjis("ｉＷ")).width, direct->Extent(Sjis("ｉＷ")).width);
}

TEST_F(IpaFonts, HeightIsTheCellAndBadSizesAreTamed) {
  struct Case {
    s32 requested;
    s32 cell;  // 0: larger than the em height asked for
  } cases[] = {{24, 24}, {7, 7}, {0, 16}, {100000, kMaxFontHeight}, {-24, 0}};
  for (const Case& c : cases) {
    auto font = Font(services, "IPAGothic", c.requested);
    ASSERT_TRUE(font) << c.requested;
    TextMetrics m = font->Metrics();
    if (c.cell) EXPECT_EQ(m.height, c.cell) << c.requested;
    else EXPECT_GT(m.height, -c.requested) << c.requested;
    EXPECT_EQ(m.ascent + m.descent, m.height) << c.requested;
    EXPECT_GT(m.ascent, m.descent) << c.requested;
    EXPECT_EQ(font->Extent(Sjis("あ")).height, m.height);
  }
  auto huge = Font(services, "IPAGothic", -100000);
  ASSERT_TRUE(huge);
  EXPECT_LT(huge->Metrics().height, 2 * kMaxFontHeight);
  // A face that does not exist, or a name that is not Shift-JIS, is refused.
  EXPECT_EQ(Font(services, "Nonexistent Face"), nullptr);
  FontSpec broken;
  broken.faceSjis = "\x82";
  EXPECT_EQ(services.CreateFont(broken), nullptr);
  broken.faceSjis.clear();
  EXPECT_EQ(services.CreateFont(broken), nullptr);
}

// FreeType's own hinted advances at the size the cell height gives.
s32 FreeTypeAdvances(const char* file, s32 cellHeight, const std::u32string& text) {
  FT_Library library;
  FT_Init_FreeType(&library);
  FT_Face face;
  EXPECT_EQ(FT_New_Face(library, file, 0, &face), 0);
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  s64 cellUnits = os2->usWinAscent + os2->usWinDescent;
  s64 ppem26 = (static_cast<s64>(cellHeight) * 64 * face->units_per_EM + cellUnits / 2) / cellUnits;
  FT_Set_Char_Size(face, 0, ppem26, 72, 72);
  s32 width = 0;
  for (char32_t c : text) {
    FT_Load_Char(face, c, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO);
    width += static_cast<s32>((face->glyph->advance.x + 32) >> 6);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return width;
}

TEST_F(IpaFonts, LineExtentIsFreeTypesAdvances) {
  const char* line = "吾輩は猫である。名前はまだ無い。Orb 1.0 ｶﾀｶﾅ!";
  const std::u32string codePoints =
      U"吾輩は猫である。名前はまだ無い。Orb 1.0 ｶﾀｶﾅ!";
  for (s32 height : {12, 16, 24, 31}) {
    auto gothic = Font(services, "IPAGothic", height);
    auto pgothic = Font(services, "IPAPGothic", height);
    EXPECT_EQ(gothic->Extent(Sjis(line)).width, FreeTypeAdvances(kGothicFile, height, codePoints))
        << height;
    EXPECT_EQ(pgothic->Extent(Sjis(line)).width, FreeTypeAdvances(kPGothicFile, height, codePoints))
        << height;
  }
  // A lead byte at the end is no character; the extent is that of what precedes it.
  auto font = Font(services, "IPAGothic");
  EXPECT_EQ(font->Extent(Sjis("あい") + "\x82").width, font->Extent(Sjis("あい")).width);
  EXPECT_EQ(font->Extent("").width, 0);
}

TEST_F(IpaFonts, GlyphRequestsAnswerSizesMetricsAndErrors) {
  auto font = Font(services, "IPAGothic");
  ASSERT_TRUE(font);
  GlyphMetrics m;
  // A space: no bitmap, only its advance.
  EXPECT_EQ(font->GlyphSize(' ', GlyphFormat::Grey17, {}, m), 0u);
  EXPECT_EQ(m.blackBoxX, 0u);
  EXPECT_GT(m.cellIncX, 0);
  // Sizes follow the row rules of each format.
  for (GlyphFormat format :
       {GlyphFormat::Bitmap, GlyphFormat::Grey5, GlyphFormat::Grey17, GlyphFormat::Grey65}) {
    u32 size = font->GlyphSize(Code("漢"), format, {}, m);
    u32 rowBytes = format == GlyphFormat::Bitmap ? (m.blackBoxX + 31) / 32 * 4 : (m.blackBoxX + 3) & ~3u;
    EXPECT_EQ(size, rowBytes * m.blackBoxY);
    // A full-width character of the fixed face is one em, twice a half-width one; the em is less
    // than the cell, which holds the accents above and the descenders below.
    EXPECT_EQ(m.cellIncX, 2 * font->Extent("A").width);
    EXPECT_LT(m.cellIncX, 24);
    EXPECT_EQ(m.cellIncY, 0);
    EXPECT_GT(m.originY, 0);
    std::vector<u8> buffer(size);
    GlyphMetrics fetched;
    EXPECT_EQ(font->GlyphBitmap(Code("漢"), format, {}, fetched, buffer), size);
    EXPECT_EQ(fetched.blackBoxX, m.blackBoxX);
    if (size) {
      std::vector<u8> small(size - 1);
      EXPECT_EQ(font->GlyphBitmap(Code("漢"), format, {}, fetched, small), kGlyphError);
    }
  }
  // Malformed codes are errors; a well-formed code nothing maps still draws the missing-glyph box.
  for (u32 bad : {0x82u, 0xE0u, 0x8220u, 0x827Fu, 0x82FDu, 0x4142u, 0x10000u, 0xFFFFFFFFu})
    EXPECT_EQ(font->GlyphSize(bad, GlyphFormat::Grey17, {}, m), kGlyphError) << std::hex << bad;
  EXPECT_NE(font->GlyphSize(0x85A0, GlyphFormat::Bitmap, {}, m), kGlyphError);
  // A transform that blows the glyph up beyond any bitmap is refused, not rendered; one that
  // flattens it leaves at most a dot.
  EXPECT_EQ(font->GlyphSize(Code("漢"), GlyphFormat::Grey65, {0x7FFFFFFF, 0, 0, 0x7FFFFFFF}, m),
            kGlyphError);
  EXPECT_LE(font->GlyphSize(Code("漢"), GlyphFormat::Bitmap, {0, 0, 0, 0}, m), 4u);
}

TEST_F(IpaFonts, GreyGlyphsSpanTheirLevels) {
  auto font = Font(services, "IPAGothic", 32);
  struct Case {
    GlyphFormat format;
    u8 top;
  } cases[] = {{GlyphFormat::Grey5, 4}, {GlyphFormat::Grey17, 16}, {GlyphFormat::Grey65, 64}};
  for (const Case& c : cases) {
    GlyphMetrics m;
    std::vector<u8> bits(16384);
    u32 size = font->GlyphBitmap(Code("■"), c.format, {}, m, bits);
    ASSERT_NE(size, kGlyphError);
    bits.resize(size);
    // A solid square is fully covered inside and uncovered in the padding.
    EXPECT_EQ(*std::max_element(bits.begin(), bits.end()), c.top);
    u32 rowBytes = (m.blackBoxX + 3) & ~3u;
    EXPECT_EQ(bits[(m.blackBoxY / 2) * rowBytes + m.blackBoxX / 2], c.top);
    for (u32 x = m.blackBoxX; x < rowBytes; ++x) EXPECT_EQ(bits[x], 0);
  }
}

TEST_F(IpaFonts, StylesAreSynthesisedAsWindowsWould) {
  auto regular = Font(services, "IPAGothic");
  auto bold = Font(services, "IPAGothic", 24, 700);
  auto italic = Font(services, "IPAGothic", 24, 0, true);
  GlyphMetrics r, b, i;
  regular->GlyphSize(Code("H"), GlyphFormat::Grey17, {}, r);
  bold->GlyphSize(Code("H"), GlyphFormat::Grey17, {}, b);
  italic->GlyphSize(Code("H"), GlyphFormat::Grey17, {}, i);
  EXPECT_EQ(b.cellIncX, r.cellIncX + 1);
  EXPECT_GE(b.blackBoxX, r.blackBoxX + 1);
  EXPECT_EQ(i.cellIncX, r.cellIncX);
  EXPECT_GT(i.blackBoxX, r.blackBoxX + 2);  // tall strokes lean over several pixels
  EXPECT_EQ(i.originX, r.originX);         // leaning about the baseline
  EXPECT_EQ(bold->Extent("ll").width, regular->Extent("ll").width + 2);

  // A quarter turn: the black box turns with the outline, the advance points up the screen.
  GlyphMetrics turned;
  GlyphTransform quarter{0, 0x10000, -0x10000, 0};
  regular->GlyphSize(Code("一"), GlyphFormat::Bitmap, {}, r);
  regular->GlyphSize(Code("一"), GlyphFormat::Bitmap, quarter, turned);
  EXPECT_EQ(turned.blackBoxX, r.blackBoxY);
  EXPECT_EQ(turned.blackBoxY, r.blackBoxX);
  EXPECT_EQ(turned.cellIncX, 0);
  EXPECT_EQ(turned.cellIncY, -r.cellIncX);
}

// An 8-bit target with a guard band right of each row and below the last.
struct Canvas {
  Canvas(s32 w, s32 h, u8 bpp = 8) : width(w), height(h), bytes(bpp == 32 ? 4 : 1) {
    pitch = static_cast<u32>(w * bytes + 16);
    pixels.assign(static_cast<size_t>(pitch) * (h + 2), 0xAA);
    for (s32 y = 0; y < h; ++y) std::fill_n(&pixels[y * pitch], w * bytes, 0);
    target = {pixels.data(), w, h, pitch, static_cast<u8>(bytes == 4 ? 32 : 8)};
  }
  u8& At(s32 x, s32 y) { return pixels[static_cast<size_t>(y) * pitch + x * bytes]; }
  bool GuardsIntact() const {
    for (s32 y = 0; y < height + 2; ++y)
      for (u32 x = (y < height ? width * bytes : 0); x < pitch; ++x)
        if (pixels[static_cast<size_t>(y) * pitch + x] != 0xAA) return false;
    return true;
  }
  s32 width, height, bytes;
  u32 pitch;
  std::vector<u8> pixels;
  TextTarget target;
};

TEST_F(IpaFonts, TextOutputDrawsClipsAndPaintsBackgrounds) {
  auto font = Font(services, "IPAGothic");
  // Everywhere around and across the edges, nothing is written outside the target.
  for (auto [x, y] : {std::pair{-30, -10}, {50, 10}, {-5, 20}, {60, -23}, {1000, 0}, {0, -1000}}) {
    Canvas canvas(64, 32);
    EXPECT_TRUE(font->DrawText(canvas.target, x, y, Sjis("漢字かな") + "\x82", {0xFF0000, true, 0x400000}));
    EXPECT_TRUE(canvas.GuardsIntact()) << x << "," << y;
  }
  Canvas none(4, 4);
  none.target.pixels = nullptr;
  EXPECT_FALSE(font->DrawText(none.target, 0, 0, "a", {}));
  Canvas narrow(4, 4);
  narrow.target.pitch = 3;
  EXPECT_FALSE(font->DrawText(narrow.target, 0, 0, "a", {}));

  // 32 bits: the colour as B, G, R and the fourth byte 0; the opaque cell in the background.
  Canvas deep(40, 24, 32);
  ASSERT_TRUE(font->DrawText(deep.target, 0, 0, Sjis("■"), {0x123456, true, 0x0A0B0C}));
  u8* centre = &deep.At(12, 12);
  EXPECT_EQ(centre[0], 0x56);
  EXPECT_EQ(centre[1], 0x34);
  EXPECT_EQ(centre[2], 0x12);
  EXPECT_EQ(centre[3], 0);
  u8* corner = &deep.At(0, 0);
  EXPECT_EQ(corner[0], 0x0C);
  EXPECT_EQ(corner[2], 0x0A);
  EXPECT_EQ(deep.At(30, 0), 0);  // beyond the text's cells
  EXPECT_TRUE(deep.GuardsIntact());
}

TEST_F(IpaFonts, ArbitraryBytesAndCodesNeverReachOutsideTheirBuffers) {
  FontSpec spec;
  spec.faceSjis = Sjis("IPAGothic");
  spec.height = 13;
  spec.weight = 700;
  spec.italic = spec.underline = spec.strikeout = true;
  auto font = services.CreateFont(spec);
  ASSERT_TRUE(font);
  u32 seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int round = 0; round < 200; ++round) {
    std::string text(next() % 12, '\0');
    for (char& c : text) c = static_cast<char>(next());
    Canvas canvas(48, 20, round % 2 ? 32 : 8);
    s32 x = static_cast<s32>(next() % 80) - 30, y = static_cast<s32>(next() % 40) - 20;
    EXPECT_TRUE(font->DrawText(canvas.target, x, y, text, {0xFFFFFF, round % 3 == 0, 0x101010}));
    EXPECT_TRUE(canvas.GuardsIntact()) << round;
    EXPECT_GE(font->Extent(text).width, 0);
    GlyphMetrics m;
    std::vector<u8> buffer(next() % 600);
    u32 code = next() % 0x10000;
    u32 size = font->GlyphBitmap(code, static_cast<GlyphFormat>(next() % 4), {}, m, buffer);
    EXPECT_TRUE(size == kGlyphError || size <= buffer.size());
  }
}

TEST_F(IpaFonts, UnderlineAndStrikeoutSpanTheLine) {
  FontSpec spec;
  spec.faceSjis = Sjis("IPAGothic");
  spec.height = 24;
  auto plain = services.CreateFont(spec);
  spec.underline = spec.strikeout = true;
  auto lined = services.CreateFont(spec);
  EXPECT_EQ(plain->Extent("  ").width, lined->Extent("  ").width);
  Canvas canvas(40, 24);
  ASSERT_TRUE(lined->DrawText(canvas.target, 0, 0, "  ", {0xFF0000, false, 0}));
  s32 width = lined->Extent("  ").width;
  std::vector<s32> fullRows;
  for (s32 y = 0; y < 24; ++y) {
    s32 lit = 0;
    for (s32 x = 0; x < 40; ++x) lit += canvas.At(x, y) == 0xFF;
    if (lit) {
      EXPECT_EQ(lit, width) << y;
      fullRows.push_back(y);
    }
  }
  // One line under the baseline, one through the middle of the letters.
  s32 ascent = lined->Metrics().ascent;
  ASSERT_FALSE(fullRows.empty());
  EXPECT_GE(fullRows.back(), ascent);
  EXPECT_LT(fullRows.front(), ascent);
}

TEST_F(IpaFonts, MissingCharactersComeFromAnotherJapaneseFace) {
  if (!Exists(kLatinFile)) GTEST_SKIP() << "DejaVu Sans absent";
  FreeTypeFontServices mixed(Files({kLatinFile, kGothicFile}));
  FreeTypeFontServices alone(Files({kGothicFile}));
  auto latin = Font(mixed, "DejaVu Sans");
  auto gothic = Font(alone, "IPAGothic");
  ASSERT_TRUE(latin && gothic);
  std::vector<u8> a(16384), b(16384);
  GlyphMetrics ma, mb;
  u32 sa = latin->GlyphBitmap(Code("あ"), GlyphFormat::Grey65, {}, ma, a);
  u32 sb = gothic->GlyphBitmap(Code("あ"), GlyphFormat::Grey65, {}, mb, b);
  ASSERT_NE(sa, kGlyphError);
  EXPECT_EQ(sa, sb);
  EXPECT_EQ(ma.cellIncX, mb.cellIncX);
  EXPECT_EQ(ma.originY, mb.originY);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + sa, b.begin()));
  // The face's own characters stay its own.
  latin->GlyphSize('A', GlyphFormat::Grey65, {}, ma);
  gothic->GlyphSize('A', GlyphFormat::Grey65, {}, mb);
  EXPECT_NE(ma.cellIncX, mb.cellIncX);
  // DejaVu covers no Japanese: it is not in the Shift-JIS enumeration, only in the default one.
  // (IPAGothic and "ＭＳ ゴシック" for it, without and with DejaVu Sans.)
  EXPECT_EQ(mixed.EnumerateFaces(kShiftJisCharset, std::nullopt).size(), 2u);
  EXPECT_EQ(mixed.EnumerateFaces(kDefaultCharset, std::nullopt).size(), 3u);
}

TEST_F(IpaFonts, GlyphCacheAnswersRepeatsAndStaysInItsBounds) {
  auto font = Font(services, "IPAGothic");
  GlyphMetrics m;
  font->GlyphSize(Code("猫"), GlyphFormat::Grey17, {}, m);
  size_t after = services.CachedGlyphs();
  font->GlyphSize(Code("猫"), GlyphFormat::Grey17, {}, m);
  auto again = Font(services, "IPAGothic");  // the same font made anew shares the glyphs
  again->GlyphSize(Code("猫"), GlyphFormat::Grey17, {}, m);
  EXPECT_EQ(services.CachedGlyphs(), after);
  // Another format, transform or size is another glyph.
  font->GlyphSize(Code("猫"), GlyphFormat::Grey65, {}, m);
  font->GlyphSize(Code("猫"), GlyphFormat::Grey17, {0x10000, 0, 0x4000, 0x10000}, m);
  Font(services, "IPAGothic", 25)->GlyphSize(Code("猫"), GlyphFormat::Grey17, {}, m);
  EXPECT_EQ(services.CachedGlyphs(), after + 3);

  FontServicesOptions options = Files({kGothicFile});
  options.glyphCacheBytes = 4096;
  FreeTypeFontServices small(std::move(options));
  auto font2 = Font(small, "IPAGothic", 40);
  std::vector<u8> first(16384), later(16384);
  u32 size = font2->GlyphBitmap(Code("あ"), GlyphFormat::Grey65, {}, m, first);
  for (const char* c : {"い", "う", "え", "お", "か", "き", "く", "け", "こ"})
    font2->GlyphSize(Code(c), GlyphFormat::Grey65, {}, m);
  EXPECT_LE(small.CachedGlyphBytes(), 4096u + 4096u);
  // An evicted glyph comes back the same.
  EXPECT_EQ(font2->GlyphBitmap(Code("あ"), GlyphFormat::Grey65, {}, m, later), size);
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + size, later.begin()));
}

TEST(BitmapFontTest, BitmapOnlyFacesAreNoOutlineFaces) {
  std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("orb-bitmap-" + std::to_string(::getpid()) + ".bdf");
  {
    std::ofstream out(file);
    out << "STARTFONT 2.1\nFONT -orb-OrbBitmapTest-medium-r-normal--8-80-75-75-c-80-iso10646-1\n"
           "SIZE 8 75 75\nFONTBOUNDINGBOX 8 8 0 0\nSTARTPROPERTIES 4\nFAMILY_NAME \"OrbBitmapTest\"\n"
           "FONT_ASCENT 8\nFONT_DESCENT 0\nCHARSET_REGISTRY \"ISO10646\"\nENDPROPERTIES\nCHARS 1\n"
           "STARTCHAR A\nENCODING 65\nSWIDTH 500 0\nDWIDTH 8 0\nBBX 8 8 0 0\nBITMAP\n"
           "FF\nFF\nFF\nFF\nFF\nFF\nFF\nFF\nENDCHAR\nENDFONT\n";
  }
  FontServicesOptions options;
  options.fontFiles = {file.string()};
  FreeTypeFontServices services(std::move(options));
  std::vector<FontFaceInfo> faces = services.EnumerateFaces(kDefaultCharset, std::string("OrbBitmapTest"));
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_FALSE(faces[0].trueType);
  EXPECT_TRUE(services.EnumerateFaces(kShiftJisCharset, std::nullopt).empty());
  EXPECT_FALSE(services.HasJapaneseFace());
  FontSpec spec;
  spec.faceSjis = "OrbBitmapTest";
  spec.height = 8;
  EXPECT_EQ(services.CreateFont(spec), nullptr);
  std::filesystem::remove(file);
}

// The glyphs of one line in every level, and the two-level text output, as text.
std::string Render(PlatformFont& font, const std::string& line) {
  std::ostringstream out;
  for (GlyphFormat format :
       {GlyphFormat::Bitmap, GlyphFormat::Grey5, GlyphFormat::Grey17, GlyphFormat::Grey65}) {
    out << "format " << static_cast<int>(format) << "\n";
    for (size_t i = 0; i < line.size(); ++i) {
      u32 code = static_cast<u8>(line[i]);
      if (IsSjisLeadByte(static_cast<u8>(code))) code = code << 8 | static_cast<u8>(line[++i]);
      GlyphMetrics m;
      std::vector<u8> bits(16384);
      u32 size = font.GlyphBitmap(code, format, {}, m, bits);
      char head[128];
      std::snprintf(head, sizeof head, "glyph %04X size %u box %ux%u origin %d,%d inc %d,%d\n", code,
                    size, m.blackBoxX, m.blackBoxY, m.originX, m.originY, m.cellIncX, m.cellIncY);
      out << head;
      if (size == kGlyphError || m.blackBoxY == 0) continue;
      u32 rowBytes = size / m.blackBoxY;
      for (u32 y = 0; y < m.blackBoxY; ++y) {
        for (u32 x = 0; x < rowBytes; ++x) {
          char hex[4];
          std::snprintf(hex, sizeof hex, "%02x", bits[y * rowBytes + x]);
          out << hex;
        }
        out << "\n";
      }
    }
  }
  TextExtent extent = font.Extent(line);
  Canvas canvas(extent.width, extent.height);
  font.DrawText(canvas.target, 0, 0, line, {0xFF0000, false, 0});
  out << "text " << extent.width << "x" << extent.height << "\n";
  for (s32 y = 0; y < extent.height; ++y) {
    for (s32 x = 0; x < extent.width; ++x) out << (canvas.At(x, y) ? '#' : '.');
    out << "\n";
  }
  return out.str();
}

TEST_F(IpaFonts, GoldenRenderingOfAJapaneseLine) {
  std::error_code ec;
  if (std::filesystem::file_size(kGothicFile, ec) != kGothicBytes || FileFnv(kGothicFile) != kGothicFnv)
    GTEST_SKIP() << "not the IPAGothic file the golden rendering was made with";
  auto font = Font(services, "ＭＳ ゴシック", 24);
  ASSERT_TRUE(font);
  std::string rendered = Render(*font, Sjis("月夜の庭で、Orbは歌う。"));
  std::string path = std::string(ORB_FONT_GOLDEN_DIR) + "/ipag-24.txt";
  if (std::getenv("ORB_UPDATE_FONT_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << rendered;
  }
  std::ifstream in(path, std::ios::binary);
  std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rendered, golden) << "ORB_UPDATE_FONT_GOLDEN=1 rewrites " << path;
}

}  // namespace
}  // namespace orb
