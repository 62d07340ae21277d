#pragma once

// The font services on FreeType (outlines, bitmaps) and fontconfig (which faces are installed).
// Windowed and headless runs use the same services, so text renders the same in both. Nothing here
// exposes a FreeType or fontconfig type: the engine sees only FontServices.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/FontServices.h"

namespace orb {

// A Windows face name that games ask for, and the installed families (UTF-8, first installed one
// wins) that stand in for it.
struct FontAlias {
  std::string nameUtf8;
  std::vector<std::string> targetsUtf8;
  // Listed among the installed faces (under nameUtf8) when one of its targets is installed. The
  // ASCII spellings of the built-in names are not: Japanese Windows lists its faces by their
  // Japanese names.
  bool listed = true;
};

// As an alias target: the first installed Japanese outline face, whatever its name.
inline constexpr const char* kAnyJapaneseFace = "*";

// The built-in table (docs/text.md, "Fonts"): the four Japanese Windows faces in their Japanese and
// ASCII spellings, each to free faces of the same kind (gothic or mincho, fixed or proportional).
const std::vector<FontAlias>& DefaultFontAliases();

// The player's additions, as kept in the settings store's "FontAliases" value (UTF-8 here):
// entries separated by ';' or line breaks, each "name=target,target,...". Blanks around names are
// dropped; an entry without '=' or without a target is ignored.
std::vector<FontAlias> ParseFontAliases(std::string_view textUtf8);

// FreeType's coverage 0..255 as one of the grey levels 0..maxLevel (4, 16 or 64): the nearest,
// (coverage * maxLevel + 127) / 255, so only no coverage is 0 and only full coverage is maxLevel.
constexpr u8 CoverageToLevel(u8 coverage, u32 maxLevel) {
  return static_cast<u8>((coverage * maxLevel + 127) / 255);
}

// Cell heights beyond this (either sign) are clamped to it.
inline constexpr s32 kMaxFontHeight = 512;

struct FontServicesOptions {
  // Searched before the built-in table, so the player can redirect a built-in name.
  std::vector<FontAlias> extraAliases;
  // What the glyph bitmaps kept between requests may take, in bytes.
  size_t glyphCacheBytes = 8u << 20;
  // Empty: the system's fontconfig set. Otherwise only these font files are known (tests).
  std::vector<std::string> fontFiles;
};

class FreeTypeFontServices : public FontServices {
 public:
  explicit FreeTypeFontServices(FontServicesOptions options = {});
  ~FreeTypeFontServices() override;

  std::vector<FontFaceInfo> EnumerateFaces(u8 charset,
                                           std::optional<std::string_view> nameSjis) override;
  std::unique_ptr<PlatformFont> CreateFont(const FontSpec& spec) override;

  // False when FreeType could not start.
  bool Ready() const;
  // Whether any outline face covering Japanese is installed; without one game text cannot show.
  bool HasJapaneseFace() const;
  // The glyph cache's use, for tests and benchmarks.
  size_t CachedGlyphBytes() const;
  size_t CachedGlyphs() const;
  void ClearGlyphCache();

  struct Impl;

 private:
  std::shared_ptr<Impl> m_impl;
};

// The packages that bring Japanese faces, for the start-up message when there are none.
inline constexpr const char* kJapaneseFontPackages = "fonts-ipafont-gothic fonts-ipafont-mincho";

}  // namespace orb
