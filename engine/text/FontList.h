#pragma once

// The faces the player may choose the message font from: installed outline faces over the
// Shift-JIS character set whose names pass FontFilter, in the platform's order.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/Types.h"
#include "text/FontServices.h"

namespace orb {

// True for an outline face whose name is Japanese and not a vertical ("@"), proportional ("P",
// "Ｐ") or user-interface ("UI") variant.
bool FontFilter(const FontFaceInfo& face);

class FontList {
 public:
  // Counts the passing faces. A non-zero count is kept for the rest of the run; 0 is counted
  // again next time.
  u32 CountFonts(FontServices& fonts);
  // The position of the face of that name (byte comparison), or -1. Fails before CountFonts
  // has counted, and at positions at or beyond its count.
  s32 FindFont(FontServices& fonts, std::string_view nameSjis);
  // The name at a 0-based position below the cached count; false otherwise or without a
  // destination.
  bool FontNameAt(FontServices& fonts, s32 position, std::string* destination);

  u32 CachedCount() const { return m_count; }

 private:
  u32 m_count = 0;
};

// What the font dialog's list shows: every passing face, in enumeration order.
std::vector<std::string> FontListNames(FontServices& fonts);

// The width of the list's single column: the widest text plus 6 when that exceeds the minimum,
// else the minimum. The dialog measures each name with its own string-width query and passes its
// list's client width minus 16 as the minimum.
s32 FontListColumnWidth(std::span<const s32> textWidths, s32 minimumWidth);

}  // namespace orb
