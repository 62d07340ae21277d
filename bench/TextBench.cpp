// A page of 400 Japanese characters at size 24 drawn with DrawGlyphText onto a 640 x 480 screen,
// and the platform font's glyph bitmaps for the same page alone, next to FreeType rendering the
// same glyphs without a cache (load + render per glyph), which is what asking the platform for
// every glyph every time costs:
//   warm   every glyph already cached;
//   cold   the first use of each glyph (the cache emptied before each page);
//   hit    one cached glyph.
// The argument is the format: 0 two-level, 2 17-level grey (the message text's two settings).

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <string>
#include <vector>

#include "common/Encoding.h"
#include "graphics/Surface.h"
#include "platform/fonts/FreeTypeFonts.h"
#include "text/TextFont.h"

namespace orb {
namespace {

constexpr const char* kGothicFile = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
constexpr s32 kHeight = 24;

// Hiragana, katakana, then the first kanji of JIS level 1: 400 distinct characters.
std::vector<u32> PageCodes() {
  std::vector<u32> codes;
  for (u32 c = 0x829F; c <= 0x82F1; ++c) codes.push_back(c);
  for (u32 c = 0x8340; c <= 0x8396; ++c)
    if (c != 0x837F) codes.push_back(c);
  for (u32 lead = 0x88; codes.size() < 400; ++lead)
    for (u32 trail = lead == 0x88 ? 0x9F : 0x40; trail <= 0xFC && codes.size() < 400; ++trail)
      if (trail != 0x7F) codes.push_back(lead << 8 | trail);
  return codes;
}

GlyphFormat FormatOf(int64_t arg) { return arg == 0 ? GlyphFormat::Bitmap : GlyphFormat::Grey17; }

struct PlatformPage {
  PlatformPage() {
    FontServicesOptions options;
    if (std::filesystem::exists(kGothicFile)) options.fontFiles = {kGothicFile};
    services = std::make_unique<FreeTypeFontServices>(std::move(options));
    FontSpec spec;
    spec.faceSjis = *Utf8ToCp932("ＭＳ ゴシック");
    spec.height = kHeight;
    font = services->CreateFont(spec);
  }
  // Every glyph of the page into one buffer, as a drawing loop fetches them.
  u64 Page(GlyphFormat format) {
    u64 bytes = 0;
    GlyphMetrics metrics;
    for (u32 code : codes) {
      u32 size = font->GlyphBitmap(code, format, {}, metrics, buffer);
      bytes += size + metrics.blackBoxX;
    }
    return bytes;
  }
  std::unique_ptr<FreeTypeFontServices> services;
  std::unique_ptr<PlatformFont> font;
  std::vector<u32> codes = PageCodes();
  std::vector<u8> buffer = std::vector<u8>(16384);
};

void BM_PlatformPageWarm(benchmark::State& state) {
  PlatformPage page;
  if (!page.font) return state.SkipWithError("no Japanese face");
  GlyphFormat format = FormatOf(state.range(0));
  page.Page(format);
  for (auto _ : state) benchmark::DoNotOptimize(page.Page(format));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(page.codes.size()));
}
BENCHMARK(BM_PlatformPageWarm)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_PlatformPageCold(benchmark::State& state) {
  PlatformPage page;
  if (!page.font) return state.SkipWithError("no Japanese face");
  GlyphFormat format = FormatOf(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    page.services->ClearGlyphCache();
    state.ResumeTiming();
    benchmark::DoNotOptimize(page.Page(format));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(page.codes.size()));
}
BENCHMARK(BM_PlatformPageCold)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_PlatformGlyphHit(benchmark::State& state) {
  PlatformPage page;
  if (!page.font) return state.SkipWithError("no Japanese face");
  GlyphFormat format = FormatOf(state.range(0));
  GlyphMetrics metrics;
  page.font->GlyphBitmap(0x8CBE, format, {}, metrics, page.buffer);
  for (auto _ : state)
    benchmark::DoNotOptimize(page.font->GlyphBitmap(0x8CBE, format, {}, metrics, page.buffer));
}
BENCHMARK(BM_PlatformGlyphHit)->Arg(0)->Arg(2);

// The page as a game draws it: DrawGlyphText with the message font, 20 lines of 20 characters.
struct DrawnPage {
  DrawnPage() {
    FontServicesOptions options;
    if (std::filesystem::exists(kGothicFile)) options.fontFiles = {kGothicFile};
    services = std::make_unique<FreeTypeFontServices>(std::move(options));
    font.description.size = kHeight;
    ok = font.SetFaceName(*services, *Utf8ToCp932("ＭＳ ゴシック")) == FontResult::Ok &&
         screen.Create(640, 480, 32, SurfaceStorage::Section) == SurfaceCreateResult::Ok;
    std::vector<u32> codes = PageCodes();
    for (size_t i = 0; i < codes.size(); ++i) {
      if (i > 0 && i % 20 == 0) text.push_back('\n');
      text.push_back(static_cast<char>(codes[i] >> 8));
      text.push_back(static_cast<char>(codes[i]));
    }
  }
  std::unique_ptr<FreeTypeFontServices> services;
  TextFont font;
  Surface screen;
  std::string text;
  bool ok = false;
};

void BM_DrawGlyphTextPageWarm(benchmark::State& state) {
  DrawnPage page;
  if (!page.ok) return state.SkipWithError("no Japanese face");
  const u32 level = static_cast<u32>(state.range(0));
  DrawGlyphText(page.font, page.screen, 8, 8, page.text, level);
  for (auto _ : state)
    benchmark::DoNotOptimize(DrawGlyphText(page.font, page.screen, 8, 8, page.text, level));
  state.SetItemsProcessed(state.iterations() * 400);
}
BENCHMARK(BM_DrawGlyphTextPageWarm)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_DrawGlyphTextPageCold(benchmark::State& state) {
  DrawnPage page;
  if (!page.ok) return state.SkipWithError("no Japanese face");
  const u32 level = static_cast<u32>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    page.services->ClearGlyphCache();
    state.ResumeTiming();
    benchmark::DoNotOptimize(DrawGlyphText(page.font, page.screen, 8, 8, page.text, level));
  }
  state.SetItemsProcessed(state.iterations() * 400);
}
BENCHMARK(BM_DrawGlyphTextPageCold)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

// FreeType alone: the face at the same size, each glyph loaded and rendered on every use.
void BM_FreeTypeUncachedPage(benchmark::State& state) {
  if (!std::filesystem::exists(kGothicFile)) return state.SkipWithError("IPAGothic absent");
  FT_Library library;
  FT_Face face;
  FT_Init_FreeType(&library);
  FT_New_Face(library, kGothicFile, 0, &face);
  FT_Set_Pixel_Sizes(face, 0, 22);  // the em of a 24-pixel IPAGothic cell
  bool mono = state.range(0) == 0;
  std::vector<char32_t> text;
  for (u32 code : PageCodes()) {
    char bytes[2] = {static_cast<char>(code >> 8), static_cast<char>(code)};
    std::string utf8 = Cp932ToUtf8Lossy(std::string_view(bytes, 2));
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    text.push_back(((s[0] & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F));
  }
  std::vector<FT_UInt> indices;
  for (char32_t c : text) indices.push_back(FT_Get_Char_Index(face, c));
  for (auto _ : state) {
    u64 bytes = 0;
    for (FT_UInt index : indices) {
      FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL));
      FT_Render_Glyph(face->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL);
      bytes += face->glyph->bitmap.rows;
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(indices.size()));
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeUncachedPage)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orb

BENCHMARK_MAIN();
