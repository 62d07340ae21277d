#include "text/FontStartup.h"

namespace orb {

FontStartupReport SetUpMessageFont(FontServices& fonts, TextFont& font, std::string& storedFaceSjis,
                                   u8& optionFlags2, u16& featureFlags) {
  FontStartupReport report;
  std::string face = storedFaceSjis.empty() ? std::string(kDefaultFaceSjis) : storedFaceSjis;
  report.result = font.SetFaceName(fonts, face);
  if (report.result != FontResult::Ok) {
    storedFaceSjis = std::string(kDefaultFaceSjis);
    report.storedFaceReplaced = true;
    report.result = font.SetFaceName(fonts, storedFaceSjis);
  }
  // A platform that cannot draw grey glyphs answers the probe with its error value; then the
  // option is neither used nor offered.
  if (font.platformFont) {
    GlyphMetrics metrics;
    if (font.platformFont->GlyphSize('.', GlyphFormat::Grey17, GlyphTransform{}, metrics) ==
        kGlyphError) {
      optionFlags2 = static_cast<u8>(optionFlags2 & ~kOptionAntiAliasedText);
      featureFlags = static_cast<u16>(featureFlags & ~kFeatureAntiAliasOption);
      report.antiAliasRefused = true;
    }
  }
  return report;
}

}  // namespace orb
