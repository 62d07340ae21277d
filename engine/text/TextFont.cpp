#include "text/TextFont.h"

namespace orb {

FontResult TextFont::RecreateFont(FontServices& /*fonts*/) {
  return FontResult::CreateFailed;
}

u32 DrawGlyphText(TextFont& /*font*/, Surface& /*surface*/, s32 /*x*/, s32 /*y*/,
                  std::string_view /*textSjis*/, u32 /*level*/) {
  return 2;
}

u32 DrawMessageSpan(TextFont& /*font*/, Surface& /*surface*/, s32 /*lineStartX*/, s32& /*penX*/,
                    s32& /*penY*/, std::string_view /*span*/, bool /*antiAlias*/) {
  return 2;
}

}  // namespace orb
