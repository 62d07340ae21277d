#pragma once

// The message font's start-up steps: the player's stored face or the default one, a fallback to
// the default that rewrites the stored face, and the probe for anti-aliased glyphs.

#include <string>

#include "common/Types.h"
#include "text/FontServices.h"
#include "text/TextFont.h"

namespace orb {

// "ＭＳ ゴシック" in Shift-JIS: the face used when none is stored or the stored one cannot be used.
inline constexpr std::string_view kDefaultFaceSjis =
    "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";

// OptionFlags2 bit 4: text is drawn anti-aliased.
inline constexpr u8 kOptionAntiAliasedText = 0x10;
// FeatureFlags bit 8: the font dialog offers the anti-alias option.
inline constexpr u16 kFeatureAntiAliasOption = 0x0100;

struct FontStartupReport {
  FontResult result = FontResult::CreateFailed;  // of the last SetFaceName
  bool storedFaceReplaced = false;               // storedFaceSjis now holds the default face
  bool antiAliasRefused = false;                 // the probe cleared both anti-alias bits
};

// Gives font its face: storedFaceSjis, or the default when it is empty; when that fails,
// storedFaceSjis becomes the default and it is tried once more. Then asks the platform for the
// 17-level grey bitmap of "."; a refusal clears kOptionAntiAliasedText in optionFlags2 and
// kFeatureAntiAliasOption in featureFlags. Without any font the probe is not made and the
// settings stay as they are.
FontStartupReport SetUpMessageFont(FontServices& fonts, TextFont& font, std::string& storedFaceSjis,
                                   u8& optionFlags2, u16& featureFlags);

}  // namespace orb
