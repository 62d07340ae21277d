#include "platform/fonts/FreeTypeFonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>

#include "common/Encoding.h"

namespace orb {

// ---------------------------------------------------------------------------------------------
// Aliases

const std::vector<FontAlias>& DefaultFontAliases() {
  static const std::vector<FontAlias> table = [] {
    // The default face ends in any Japanese face at all: start-up falls back to it, and a machine
    // with some Japanese face should show text rather than none.
    const std::vector<std::string> gothic = {"IPAGothic", "IPAexGothic", "Noto Sans Mono CJK JP",
                                             "VL Gothic", "TakaoGothic", kAnyJapaneseFace};
    const std::vector<std::string> pgothic = {"IPAPGothic", "IPAexGothic", "Noto Sans CJK JP",
                                              "VL PGothic", "TakaoPGothic"};
    const std::vector<std::string> mincho = {"IPAMincho", "IPAexMincho", "Noto Serif CJK JP",
                                             "TakaoMincho"};
    const std::vector<std::string> pmincho = {"IPAPMincho", "IPAexMincho", "Noto Serif CJK JP",
                                              "TakaoPMincho"};
    return std::vector<FontAlias>{
        {"ＭＳ ゴシック", gothic, true},     {"MS Gothic", gothic, false},
        {"ＭＳ Ｐゴシック", pgothic, true},  {"MS PGothic", pgothic, false},
        {"ＭＳ 明朝", mincho, true},         {"MS Mincho", mincho, false},
        {"ＭＳ Ｐ明朝", pmincho, true},      {"MS PMincho", pmincho, false},
    };
  }();
  return table;
}

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Face names match as Windows matches them: ASCII letters without regard to case.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::vector<FontAlias> ParseFontAliases(std::string_view text) {
  std::vector<FontAlias> aliases;
  while (!text.empty()) {
    size_t end = text.find_first_of(";\n");
    std::string_view entry = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    FontAlias alias;
    alias.nameUtf8 = std::string(Trim(entry.substr(0, equals)));
    std::string_view targets = entry.substr(equals + 1);
    while (!targets.empty()) {
      size_t comma = targets.find(',');
      std::string_view target = Trim(targets.substr(0, comma));
      if (!target.empty()) alias.targetsUtf8.emplace_back(target);
      targets.remove_prefix(comma == std::string_view::npos ? targets.size() : comma + 1);
    }
    if (!alias.nameUtf8.empty() && !alias.targetsUtf8.empty()) aliases.push_back(std::move(alias));
  }
  return aliases;
}

// ---------------------------------------------------------------------------------------------
// The glyph cache

namespace {

struct GlyphKey {
  u64 font = 0;
  u32 code = 0;
  GlyphFormat format = GlyphFormat::Bitmap;
  GlyphTransform transform;
  bool operator==(const GlyphKey& o) const {
    return font == o.font && code == o.code && format == o.format &&
           transform.m11 == o.transform.m11 && transform.m12 == o.transform.m12 &&
           transform.m21 == o.transform.m21 && transform.m22 == o.transform.m22;
  }
};

struct GlyphKeyHash {
  size_t operator()(const GlyphKey& k) const {
    u64 h = k.font * 0x9E3779B97F4A7C15ull;
    auto mix = [&h](u64 v) { h = (h ^ v) * 0x100000001B3ull; };
    mix(k.code);
    mix(static_cast<u64>(k.format));
    mix(static_cast<u32>(k.transform.m11));
    mix(static_cast<u32>(k.transform.m12));
    mix(static_cast<u32>(k.transform.m21));
    mix(static_cast<u32>(k.transform.m22));
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

// A rendered glyph as the platform answers it: an error, or metrics and the padded bitmap.
struct Glyph {
  bool error = false;
  GlyphMetrics metrics;
  std::vector<u8> bits;
};

// Least recently used glyphs go first once the bitmaps (and a fixed charge per entry for the
// bookkeeping) pass the limit. The newest entry always stays, whatever its size.
class GlyphCache {
 public:
  explicit GlyphCache(size_t limit) : m_limit(limit) {}

  const Glyph* Find(const GlyphKey& key) {
    auto it = m_index.find(key);
    if (it == m_index.end()) return nullptr;
    m_order.splice(m_order.begin(), m_order, it->second);
    return &it->second->second;
  }

  const Glyph* Insert(const GlyphKey& key, Glyph glyph) {
    m_bytes += Charge(glyph);
    m_order.emplace_front(key, std::move(glyph));
    m_index[key] = m_order.begin();
    while (m_bytes > m_limit && m_order.size() > 1) {
      auto& last = m_order.back();
      m_bytes -= Charge(last.second);
      m_index.erase(last.first);
      m_order.pop_back();
    }
    return &m_order.front().second;
  }

  void Clear() {
    m_index.clear();
    m_order.clear();
    m_bytes = 0;
  }
  size_t Bytes() const { return m_bytes; }
  size_t Count() const { return m_order.size(); }

 private:
  static size_t Charge(const Glyph& glyph) { return glyph.bits.capacity() + 128; }

  size_t m_limit;
  size_t m_bytes = 0;
  std::list<std::pair<GlyphKey, Glyph>> m_order;
  std::unordered_map<GlyphKey, std::list<std::pair<GlyphKey, Glyph>>::iterator, GlyphKeyHash>
      m_index;
};

// One installed face file (or one face of a collection) as fontconfig reports it.
struct FaceEntry {
  std::string file;
  int index = 0;
  std::vector<std::string> familiesUtf8;
  std::string displaySjis;  // the Japanese family name when there is one
  bool outline = false;     // TrueType or CFF outlines
  bool japanese = false;
  int weight = FC_WEIGHT_REGULAR;
  int slant = FC_SLANT_ROMAN;
};

bool HasFamily(const FaceEntry& face, std::string_view nameUtf8) {
  for (const std::string& family : face.familiesUtf8)
    if (SameName(family, nameUtf8)) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The services' shared state

struct FreeTypeFontServices::Impl {
  std::mutex lock;
  FT_Library library = nullptr;
  std::vector<FaceEntry> faces;  // in enumeration order
  std::vector<FontAlias> aliases;
  GlyphCache cache;
  std::map<std::string, u64> fontKeys;

  // CP932 to UTF-32 for glyph codes, opened once: a descriptor per glyph would cost more than a
  // cached glyph. Used under lock only.
  iconv_t toUtf32 = reinterpret_cast<iconv_t>(-1);

  explicit Impl(size_t cacheBytes) : cache(cacheBytes) {
    toUtf32 = iconv_open("UTF-32LE", "CP932");
  }
  ~Impl() {
    if (toUtf32 != reinterpret_cast<iconv_t>(-1)) iconv_close(toUtf32);
    if (library) FT_Done_FreeType(library);
  }

  u64 FontKey(const std::string& description) {
    auto [it, added] = fontKeys.emplace(description, fontKeys.size() + 1);
    (void)added;
    return it->second;
  }

  // The family an installed face or an alias of one names; empty when neither.
  std::string ResolveFamily(std::string_view nameUtf8) const {
    for (const FaceEntry& face : faces)
      if (HasFamily(face, nameUtf8)) return std::string(nameUtf8);
    for (const FontAlias& alias : aliases) {
      if (!SameName(alias.nameUtf8, nameUtf8)) continue;
      for (const std::string& target : alias.targetsUtf8)
        for (const FaceEntry& face : faces)
          if (face.outline && face.japanese &&
              (target == kAnyJapaneseFace || HasFamily(face, target)))
            return target == kAnyJapaneseFace ? face.familiesUtf8.front() : target;
      return {};
    }
    return {};
  }

  // The face of the family closest to the weight and slant; outline faces first.
  const FaceEntry* BestFace(std::string_view familyUtf8, bool bold, bool italic) const {
    const FaceEntry* best = nullptr;
    int bestScore = 0;
    int wantWeight = bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
    for (const FaceEntry& face : faces) {
      if (!HasFamily(face, familyUtf8)) continue;
      int score = std::abs(face.weight - wantWeight) + ((face.slant != FC_SLANT_ROMAN) != italic ? 1000 : 0) +
                  (face.outline ? 0 : 100000);
      if (!best || score < bestScore) {
        best = &face;
        bestScore = score;
      }
    }
    return best;
  }
};

namespace {

void LoadCatalogue(FreeTypeFontServices::Impl& impl, const std::vector<std::string>& files) {
  FcConfig* config = nullptr;
  if (files.empty()) {
    config = FcInitLoadConfigAndFonts();
  } else {
    config = FcConfigCreate();
    for (const std::string& file : files)
      FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()));
  }
  if (!config) return;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_FILE, FC_INDEX, FC_OUTLINE,
                                          FC_FONTFORMAT, FC_LANG, FC_WEIGHT, FC_SLANT, nullptr);
  FcFontSet* set = FcFontList(config, pattern, objects);
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcPattern* font = set->fonts[i];
      FaceEntry entry;
      FcChar8* file = nullptr;
      if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
      entry.file = reinterpret_cast<const char*>(file);
      FcPatternGetInteger(font, FC_INDEX, 0, &entry.index);
      FcBool outline = FcFalse;
      FcPatternGetBool(font, FC_OUTLINE, 0, &outline);
      FcChar8* format = nullptr;
      bool outlineFormat = FcPatternGetString(font, FC_FONTFORMAT, 0, &format) == FcResultMatch &&
                           (std::strcmp(reinterpret_cast<const char*>(format), "TrueType") == 0 ||
                            std::strcmp(reinterpret_cast<const char*>(format), "CFF") == 0);
      entry.outline = outline && outlineFormat;
      FcLangSet* langs = nullptr;
      entry.japanese = FcPatternGetLangSet(font, FC_LANG, 0, &langs) == FcResultMatch &&
                       FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual;
      FcPatternGetInteger(font, FC_WEIGHT, 0, &entry.weight);
      FcPatternGetInteger(font, FC_SLANT, 0, &entry.slant);
      std::string japaneseName;
      FcChar8* family = nullptr;
      for (int n = 0; FcPatternGetString(font, FC_FAMILY, n, &family) == FcResultMatch; ++n) {
        entry.familiesUtf8.emplace_back(reinterpret_cast<const char*>(family));
        FcChar8* lang = nullptr;
        if (japaneseName.empty() &&
            FcPatternGetString(font, FC_FAMILYLANG, n, &lang) == FcResultMatch &&
            std::strcmp(reinterpret_cast<const char*>(lang), "ja") == 0)
          japaneseName = entry.familiesUtf8.back();
      }
      // The name shown is the Japanese one when the font has it; a name Shift-JIS cannot hold is
      // passed over for the next.
      std::vector<std::string> candidates;
      if (!japaneseName.empty()) candidates.push_back(japaneseName);
      candidates.insert(candidates.end(), entry.familiesUtf8.begin(), entry.familiesUtf8.end());
      for (const std::string& name : candidates) {
        if (auto sjis = Utf8ToCp932(name); sjis && !sjis->empty()) {
          entry.displaySjis = *sjis;
          break;
        }
      }
      if (entry.displaySjis.empty()) continue;
      impl.faces.push_back(std::move(entry));
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  // fontconfig's order depends on its cache; this one depends only on what is installed.
  std::stable_sort(impl.faces.begin(), impl.faces.end(), [](const FaceEntry& a, const FaceEntry& b) {
    if (a.displaySjis != b.displaySjis) return a.displaySjis < b.displaySjis;
    if (a.outline != b.outline) return a.outline;
    int da = std::abs(a.weight - FC_WEIGHT_REGULAR), db = std::abs(b.weight - FC_WEIGHT_REGULAR);
    if (da != db) return da < db;
    if (a.slant != b.slant) return a.slant < b.slant;
    if (a.file != b.file) return a.file < b.file;
    return a.index < b.index;
  });
}

// A character code as games pass it to the code point of the font's character map. Malformed
// codes (a lead byte alone, a lead byte that is none, a trail byte out of range) are errors; a
// well-formed code that CP932 does not map gives nullopt, and the face's missing-glyph box.
struct CodePoint {
  bool malformed = false;
  std::optional<char32_t> value;
};

CodePoint SjisCodeToUnicode(u32 code, iconv_t toUtf32) {
  char bytes[2];
  size_t length = 1;
  if (code > 0xFFFF) return {true, std::nullopt};
  if (code > 0xFF) {
    u8 lead = static_cast<u8>(code >> 8), trail = static_cast<u8>(code);
    if (!IsSjisLeadByte(lead) || trail < 0x40 || trail == 0x7F || trail > 0xFC) return {true, std::nullopt};
    bytes[0] = static_cast<char>(lead);
    bytes[1] = static_cast<char>(trail);
    length = 2;
  } else {
    if (IsSjisLeadByte(static_cast<u8>(code))) return {true, std::nullopt};
    bytes[0] = static_cast<char>(code);
  }
  if (toUtf32 == reinterpret_cast<iconv_t>(-1)) return {};
  iconv(toUtf32, nullptr, nullptr, nullptr, nullptr);
  unsigned char out[8];
  char* in = bytes;
  char* outPtr = reinterpret_cast<char*>(out);
  size_t inLeft = length, outLeft = sizeof out;
  if (iconv(toUtf32, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0 ||
      sizeof out - outLeft < 4)
    return {};
  return {false, static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24)};
}

s32 RoundDiv(s64 numerator, s64 denominator) {
  if (denominator == 0) return 0;
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  s64 half = denominator / 2;
  return static_cast<s32>(numerator >= 0 ? (numerator + half) / denominator
                                         : -((-numerator + half) / denominator));
}

s16 ClampS16(s64 v) { return static_cast<s16>(std::clamp<s64>(v, -32768, 32767)); }

// The largest glyph bitmap rendered: a 512-pixel cell's glyphs fit with room to spare.
constexpr s64 kMaxGlyphSide = 4096;
constexpr s64 kMaxGlyphPixels = s64{1} << 22;

// Synthesised italic leans the outline right by this much per pixel of height (about 12 degrees).
constexpr FT_Fixed kItalicShear = 0x0366A;

// One opened face at the font's size.
struct SizedFace {
  FT_Face face = nullptr;
  bool emboldenSynth = false;
  bool italicSynth = false;
  s32 cellHeight = 0;
  s32 ascent = 0;
  s32 descent = 0;
  s32 underlineTop = 0;  // below the baseline, in pixels
  s32 underlineThickness = 1;
  s32 strikeoutTop = 0;  // above the baseline
  s32 strikeoutThickness = 1;

  ~SizedFace() {
    if (face) FT_Done_Face(face);
  }
};

// Sizes the face so that its Windows cell (usWinAscent + usWinDescent, or the hhea ascender and
// descender) is height pixels tall; a negative height is the em height, as Windows reads it.
bool OpenSized(FT_Library library, const FaceEntry& entry, s32 height, bool bold, bool italic,
               SizedFace& out) {
  if (FT_New_Face(library, entry.file.c_str(), entry.index, &out.face) != 0) {
    out.face = nullptr;
    return false;
  }
  FT_Face face = out.face;
  if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) return false;
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return false;
  s64 upem = face->units_per_EM;
  s64 ascentUnits = face->ascender, descentUnits = -face->descender;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    ascentUnits = os2->usWinAscent;
    descentUnits = os2->usWinDescent;
  }
  s64 cellUnits = ascentUnits + descentUnits;
  if (cellUnits <= 0) return false;
  s64 ppem26;
  if (height > 0) {
    ppem26 = RoundDiv(static_cast<s64>(height) * 64 * upem, cellUnits);
    out.cellHeight = height;
    out.ascent = RoundDiv(ascentUnits * height, cellUnits);
  } else {
    s64 em = -static_cast<s64>(height);
    ppem26 = em * 64;
    out.cellHeight = RoundDiv(cellUnits * em, upem);
    out.ascent = RoundDiv(ascentUnits * em, upem);
  }
  out.descent = out.cellHeight - out.ascent;
  if (ppem26 < 1) ppem26 = 1;
  if (FT_Set_Char_Size(face, 0, ppem26, 72, 72) != 0) return false;
  auto toPixels = [&](s64 units) { return RoundDiv(units * ppem26, upem * 64); };
  out.underlineTop = std::max<s32>(1, toPixels(-face->underline_position));
  out.underlineThickness = std::max<s32>(1, toPixels(face->underline_thickness));
  if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
    out.strikeoutTop = toPixels(os2->yStrikeoutPosition + os2->yStrikeoutSize);
    out.strikeoutThickness = std::max<s32>(1, toPixels(os2->yStrikeoutSize));
  } else {
    out.strikeoutTop = out.ascent / 3 + 1;
    out.strikeoutThickness = out.underlineThickness;
  }
  out.emboldenSynth = bold && entry.weight < FC_WEIGHT_DEMIBOLD;
  out.italicSynth = italic && entry.slant == FC_SLANT_ROMAN;
  return true;
}

u32 LevelsOf(GlyphFormat format) {
  switch (format) {
    case GlyphFormat::Grey5: return 4;
    case GlyphFormat::Grey17: return 16;
    case GlyphFormat::Grey65: return 64;
    case GlyphFormat::Bitmap: break;
  }
  return 1;
}

u32 RowBytes(GlyphFormat format, u32 width) {
  return format == GlyphFormat::Bitmap ? (width + 31) / 32 * 4 : (width + 3) & ~3u;
}

// Renders glyph index of face in the format under the transform. The transform is a Windows
// MAT2: x' = m11 x + m21 y, y' = m12 x + m22 y, in the font's y-up space. The cell increment is
// given in screen direction (y grows downwards), so a pen moves by it as it stands.
Glyph RenderGlyph(SizedFace& sized, FT_UInt index, GlyphFormat format, const GlyphTransform& t) {
  Glyph glyph;
  FT_Face face = sized.face;
  FT_Int32 flags = FT_LOAD_NO_BITMAP | (format == GlyphFormat::Bitmap ? FT_LOAD_TARGET_MONO
                                                                      : FT_LOAD_TARGET_NORMAL);
  if (FT_Load_Glyph(face, index, flags) != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
    glyph.error = true;
    return glyph;
  }
  FT_GlyphSlot slot = face->glyph;
  FT_Vector advance = slot->advance;
  if (sized.emboldenSynth) {
    // As Windows thickens a face without a bold style: one pixel wider, one pixel more advance.
    FT_Outline_EmboldenXY(&slot->outline, 64, 0);
    advance.x += 64;
  }
  if (sized.italicSynth) {
    FT_Matrix shear{0x10000, kItalicShear, 0, 0x10000};
    FT_Outline_Transform(&slot->outline, &shear);
  }
  bool identity = t.m11 == 0x10000 && t.m12 == 0 && t.m21 == 0 && t.m22 == 0x10000;
  if (!identity) {
    FT_Matrix matrix{t.m11, t.m21, t.m12, t.m22};
    FT_Outline_Transform(&slot->outline, &matrix);
    FT_Vector_Transform(&advance, &matrix);
  }
  glyph.metrics.cellIncX = ClampS16(RoundDiv(advance.x, 64));
  glyph.metrics.cellIncY = ClampS16(-RoundDiv(advance.y, 64));
  if (slot->outline.n_points == 0) return glyph;  // a space: nothing to draw, only the advance
  // A wild transform would have FreeType allocate a bitmap of up to 32767 x 32767 pixels; no
  // glyph buffer takes anything near kMaxGlyphPixels, so such a glyph is refused before rendering.
  FT_BBox box;
  FT_Outline_Get_CBox(&slot->outline, &box);
  s64 boxWidth = (static_cast<s64>(box.xMax) - box.xMin) / 64 + 2;
  s64 boxHeight = (static_cast<s64>(box.yMax) - box.yMin) / 64 + 2;
  if (boxWidth > kMaxGlyphSide || boxHeight > kMaxGlyphSide ||
      boxWidth * boxHeight > kMaxGlyphPixels) {
    glyph.error = true;
    return glyph;
  }
  if (FT_Render_Glyph(slot, format == GlyphFormat::Bitmap ? FT_RENDER_MODE_MONO
                                                          : FT_RENDER_MODE_NORMAL) != 0) {
    glyph.error = true;
    return glyph;
  }
  const FT_Bitmap& bitmap = slot->bitmap;
  if (bitmap.width == 0 || bitmap.rows == 0) return glyph;
  glyph.metrics.blackBoxX = bitmap.width;
  glyph.metrics.blackBoxY = bitmap.rows;
  glyph.metrics.originX = slot->bitmap_left;
  glyph.metrics.originY = slot->bitmap_top;
  u32 rowBytes = RowBytes(format, bitmap.width);
  glyph.bits.assign(static_cast<size_t>(rowBytes) * bitmap.rows, 0);
  u32 levels = LevelsOf(format);
  s32 pitch = bitmap.pitch;
  for (u32 row = 0; row < bitmap.rows; ++row) {
    const unsigned char* src =
        pitch >= 0 ? bitmap.buffer + static_cast<size_t>(row) * pitch
                   : bitmap.buffer + static_cast<size_t>(bitmap.rows - 1 - row) * static_cast<size_t>(-pitch);
    u8* dst = glyph.bits.data() + static_cast<size_t>(row) * rowBytes;
    if (format == GlyphFormat::Bitmap) {
      std::memcpy(dst, src, (bitmap.width + 7) / 8);
    } else {
      for (u32 x = 0; x < bitmap.width; ++x) dst[x] = CoverageToLevel(src[x], levels);
    }
  }
  return glyph;
}

// Calls each Shift-JIS character of one line with its code; a lead byte at the very end is no
// character and ends the walk.
template <typename F>
void ForEachCode(std::string_view text, F&& f) {
  for (size_t i = 0; i < text.size(); ++i) {
    u8 c = static_cast<u8>(text[i]);
    if (IsSjisLeadByte(c)) {
      if (i + 1 >= text.size()) return;
      f(static_cast<u32>(c) << 8 | static_cast<u8>(text[++i]));
    } else {
      f(c);
    }
  }
}

bool TargetUsable(const TextTarget& target) {
  if (!target.pixels || target.width <= 0 || target.height <= 0) return false;
  u64 bytesPerPixel = target.bitsPerPixel == 32 ? 4 : 1;
  return target.pitch >= static_cast<u64>(target.width) * bytesPerPixel;
}

void FillRect(const TextTarget& target, s64 left, s64 top, s64 right, s64 bottom, u32 colour) {
  left = std::max<s64>(left, 0);
  top = std::max<s64>(top, 0);
  right = std::min<s64>(right, target.width);
  bottom = std::min<s64>(bottom, target.height);
  for (s64 y = top; y < bottom; ++y)
    for (s64 x = left; x < right; ++x) PutTextPixel(target, static_cast<s32>(x), static_cast<s32>(y), colour);
}

class FreeTypeFont final : public PlatformFont {
 public:
  FreeTypeFont(std::shared_ptr<FreeTypeFontServices::Impl> impl, u64 key, const FontSpec& spec,
               std::unique_ptr<SizedFace> primary, const FaceEntry* primaryEntry)
      : m_impl(std::move(impl)), m_key(key), m_spec(spec), m_primary(std::move(primary)),
        m_primaryEntry(primaryEntry) {}

  ~FreeTypeFont() override {
    std::lock_guard hold(m_impl->lock);
    m_primary.reset();
    m_fallbacks.clear();
  }

  TextMetrics Metrics() override {
    return {m_primary->cellHeight, m_primary->ascent, m_primary->descent};
  }

  u32 GlyphSize(u32 code, GlyphFormat format, const GlyphTransform& transform,
                GlyphMetrics& metrics) override {
    std::lock_guard hold(m_impl->lock);
    const Glyph* glyph = Find(code, format, transform);
    if (glyph->error) return kGlyphError;
    metrics = glyph->metrics;
    return static_cast<u32>(glyph->bits.size());
  }

  u32 GlyphBitmap(u32 code, GlyphFormat format, const GlyphTransform& transform,
                  GlyphMetrics& metrics, std::span<u8> buffer) override {
    std::lock_guard hold(m_impl->lock);
    const Glyph* glyph = Find(code, format, transform);
    if (glyph->error || glyph->bits.size() > buffer.size()) return kGlyphError;
    metrics = glyph->metrics;
    if (!glyph->bits.empty()) std::memcpy(buffer.data(), glyph->bits.data(), glyph->bits.size());
    return static_cast<u32>(glyph->bits.size());
  }

  TextExtent Extent(std::string_view textSjis) override {
    std::lock_guard hold(m_impl->lock);
    s64 width = 0;
    ForEachCode(textSjis, [&](u32 code) {
      const Glyph* glyph = Find(code, GlyphFormat::Bitmap, GlyphTransform{});
      if (!glyph->error) width += glyph->metrics.cellIncX;
    });
    return {static_cast<s32>(std::clamp<s64>(width, 0, INT32_MAX)), m_primary->cellHeight};
  }

  bool DrawText(const TextTarget& target, s32 x, s32 y, std::string_view textSjis,
                const TextOutput& output) override {
    if (!TargetUsable(target)) return false;
    std::lock_guard hold(m_impl->lock);
    const s64 cell = m_primary->cellHeight;
    const s64 baseline = static_cast<s64>(y) + m_primary->ascent;
    if (output.opaqueBackground) {
      s64 width = 0;
      ForEachCode(textSjis, [&](u32 code) {
        const Glyph* glyph = Find(code, GlyphFormat::Bitmap, GlyphTransform{});
        if (!glyph->error) width += glyph->metrics.cellIncX;
      });
      FillRect(target, x, y, static_cast<s64>(x) + width, y + cell, output.backgroundColour);
    }
    s64 pen = x;
    ForEachCode(textSjis, [&](u32 code) {
      const Glyph* glyph = Find(code, GlyphFormat::Bitmap, GlyphTransform{});
      if (glyph->error) return;
      const GlyphMetrics& m = glyph->metrics;
      s64 left = pen + m.originX, top = baseline - m.originY;
      u32 rowBytes = RowBytes(GlyphFormat::Bitmap, m.blackBoxX);
      for (u32 row = 0; row < m.blackBoxY && !glyph->bits.empty(); ++row) {
        s64 py = top + row;
        if (py < 0 || py >= target.height) continue;
        const u8* bits = glyph->bits.data() + static_cast<size_t>(row) * rowBytes;
        for (u32 column = 0; column < m.blackBoxX; ++column) {
          s64 px = left + column;
          if (px < 0 || px >= target.width) continue;
          if (bits[column >> 3] & (0x80 >> (column & 7)))
            PutTextPixel(target, static_cast<s32>(px), static_cast<s32>(py), output.colour);
        }
      }
      pen += m.cellIncX;
    });
    if (m_spec.underline) {
      s64 top = baseline + m_primary->underlineTop;
      FillRect(target, x, top, pen, top + m_primary->underlineThickness, output.colour);
    }
    if (m_spec.strikeout) {
      s64 top = baseline - m_primary->strikeoutTop;
      FillRect(target, x, top, pen, top + m_primary->strikeoutThickness, output.colour);
    }
    return true;
  }

 private:
  // The cached glyph, rendered on a miss. Valid until the next call.
  const Glyph* Find(u32 code, GlyphFormat format, const GlyphTransform& transform) {
    GlyphKey key{m_key, code, format, transform};
    if (const Glyph* hit = m_impl->cache.Find(key)) return hit;
    return m_impl->cache.Insert(key, Render(code, format, transform));
  }

  Glyph Render(u32 code, GlyphFormat format, const GlyphTransform& transform) {
    CodePoint point = SjisCodeToUnicode(code, m_impl->toUtf32);
    if (point.malformed) return Glyph{true, {}, {}};
    if (point.value) {
      if (FT_UInt index = FT_Get_Char_Index(m_primary->face, *point.value))
        return RenderGlyph(*m_primary, index, format, transform);
      if (SizedFace* fallback = FallbackFor(*point.value)) {
        return RenderGlyph(*fallback, FT_Get_Char_Index(fallback->face, *point.value), format,
                           transform);
      }
    }
    // Nothing installed has the character: the face's own missing-glyph box, as Windows draws it.
    return RenderGlyph(*m_primary, 0, format, transform);
  }

  // The first other Japanese outline face that has the character, opened at this font's size.
  SizedFace* FallbackFor(char32_t codePoint) {
    if (!m_fallbacksListed) {
      m_fallbacksListed = true;
      std::vector<std::string> seen{m_primaryEntry->displaySjis};
      for (const FaceEntry& face : m_impl->faces) {
        if (!face.outline || !face.japanese) continue;
        if (std::find(seen.begin(), seen.end(), face.displaySjis) != seen.end()) continue;
        seen.push_back(face.displaySjis);
        m_fallbackEntries.push_back(&face);
      }
      m_fallbacks.resize(m_fallbackEntries.size());
    }
    for (size_t i = 0; i < m_fallbackEntries.size(); ++i) {
      if (!m_fallbacks[i]) {
        m_fallbacks[i] = std::make_unique<SizedFace>();
        if (!OpenSized(m_impl->library, *m_fallbackEntries[i], m_spec.height, m_spec.weight >= 600,
                       m_spec.italic, *m_fallbacks[i])) {
          if (m_fallbacks[i]->face) FT_Done_Face(m_fallbacks[i]->face);
          m_fallbacks[i]->face = nullptr;
        }
      }
      if (m_fallbacks[i]->face && FT_Get_Char_Index(m_fallbacks[i]->face, codePoint) != 0)
        return m_fallbacks[i].get();
    }
    return nullptr;
  }

  std::shared_ptr<FreeTypeFontServices::Impl> m_impl;
  u64 m_key;
  FontSpec m_spec;
  std::unique_ptr<SizedFace> m_primary;
  const FaceEntry* m_primaryEntry;
  bool m_fallbacksListed = false;
  std::vector<const FaceEntry*> m_fallbackEntries;
  std::vector<std::unique_ptr<SizedFace>> m_fallbacks;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The services

FreeTypeFontServices::FreeTypeFontServices(FontServicesOptions options)
    : m_impl(std::make_shared<Impl>(options.glyphCacheBytes)) {
  if (FT_Init_FreeType(&m_impl->library) != 0) {
    m_impl->library = nullptr;
    return;
  }
  m_impl->aliases = std::move(options.extraAliases);
  const std::vector<FontAlias>& builtIn = DefaultFontAliases();
  m_impl->aliases.insert(m_impl->aliases.end(), builtIn.begin(), builtIn.end());
  LoadCatalogue(*m_impl, options.fontFiles);
}

FreeTypeFontServices::~FreeTypeFontServices() = default;

bool FreeTypeFontServices::Ready() const { return m_impl->library != nullptr; }

bool FreeTypeFontServices::HasJapaneseFace() const {
  return std::any_of(m_impl->faces.begin(), m_impl->faces.end(),
                     [](const FaceEntry& face) { return face.outline && face.japanese; });
}

size_t FreeTypeFontServices::CachedGlyphBytes() const {
  std::lock_guard hold(m_impl->lock);
  return m_impl->cache.Bytes();
}

size_t FreeTypeFontServices::CachedGlyphs() const {
  std::lock_guard hold(m_impl->lock);
  return m_impl->cache.Count();
}

void FreeTypeFontServices::ClearGlyphCache() {
  std::lock_guard hold(m_impl->lock);
  m_impl->cache.Clear();
}

std::vector<FontFaceInfo> FreeTypeFontServices::EnumerateFaces(
    u8 charset, std::optional<std::string_view> nameSjis) {
  std::vector<FontFaceInfo> result;
  if (!Ready()) return result;
  // Only the Japanese set narrows the faces; every other set stands for all of them.
  bool japaneseOnly = charset == kShiftJisCharset;
  auto info = [](const FaceEntry& face, std::string name) {
    return FontFaceInfo{std::move(name), face.outline,
                        face.japanese ? kShiftJisCharset : kDefaultCharset};
  };
  if (nameSjis) {
    std::optional<std::string> nameUtf8 = Cp932ToUtf8(*nameSjis);
    if (!nameUtf8 || nameUtf8->empty()) return result;
    std::string family = m_impl->ResolveFamily(*nameUtf8);
    if (family.empty()) return result;
    const FaceEntry* face = m_impl->BestFace(family, false, false);
    if (face && (!japaneseOnly || face->japanese)) result.push_back(info(*face, std::string(*nameSjis)));
    return result;
  }
  for (const FaceEntry& face : m_impl->faces) {
    if (japaneseOnly && !face.japanese) continue;
    // One answer per family, as the first (best) of its faces.
    if (!result.empty() && result.back().nameSjis == face.displaySjis) continue;
    result.push_back(info(face, face.displaySjis));
  }
  // The Windows names stand among the faces, as on the system the games were made for, when they
  // stand for an installed face; a real face of that name is listed once. The player's entries come
  // first in the table, so a redirected built-in name is listed once too.
  std::vector<std::string> names;
  for (const FontFaceInfo& face : result) names.push_back(face.nameSjis);
  for (const FontAlias& alias : m_impl->aliases) {
    if (!alias.listed) continue;
    if (std::any_of(m_impl->faces.begin(), m_impl->faces.end(),
                    [&](const FaceEntry& face) { return HasFamily(face, alias.nameUtf8); }))
      continue;
    std::optional<std::string> nameSjis = Utf8ToCp932(alias.nameUtf8);
    if (!nameSjis || nameSjis->empty()) continue;
    if (std::find(names.begin(), names.end(), *nameSjis) != names.end()) continue;
    std::string family = m_impl->ResolveFamily(alias.nameUtf8);
    if (family.empty()) continue;
    names.push_back(*nameSjis);
    result.push_back(FontFaceInfo{*nameSjis, true, kShiftJisCharset});
  }
  std::stable_sort(result.begin(), result.end(), [](const FontFaceInfo& a, const FontFaceInfo& b) {
    return a.nameSjis < b.nameSjis;
  });
  return result;
}

std::unique_ptr<PlatformFont> FreeTypeFontServices::CreateFont(const FontSpec& spec) {
  if (!Ready()) return nullptr;
  std::optional<std::string> nameUtf8 = Cp932ToUtf8(spec.faceSjis);
  if (!nameUtf8 || nameUtf8->empty()) return nullptr;
  FontSpec sized = spec;
  // 0 asks for the default height, as Windows reads it; beyond the cap nothing is legible anyway
  // and the bitmaps would only grow.
  if (sized.height == 0) sized.height = 16;
  sized.height = std::clamp(sized.height, -kMaxFontHeight, kMaxFontHeight);
  bool bold = sized.weight >= 600;
  std::lock_guard hold(m_impl->lock);
  std::string family = m_impl->ResolveFamily(*nameUtf8);
  if (family.empty()) return nullptr;
  const FaceEntry* entry = m_impl->BestFace(family, bold, sized.italic);
  if (!entry || !entry->outline) return nullptr;
  auto face = std::make_unique<SizedFace>();
  if (!OpenSized(m_impl->library, *entry, sized.height, bold, sized.italic, *face)) return nullptr;
  std::string description = entry->file + '\n' + std::to_string(entry->index) + '\n' +
                            std::to_string(sized.height) + '\n' + (bold ? "b" : "") +
                            (sized.italic ? "i" : "");
  u64 key = m_impl->FontKey(description);
  return std::make_unique<FreeTypeFont>(m_impl, key, sized, std::move(face), entry);
}

}  // namespace orb
