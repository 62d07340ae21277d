#include "text/FontList.h"

#include <algorithm>

#include "common/Encoding.h"

namespace orb {

bool FontFilter(const FontFaceInfo& face) {
  if (!face.trueType) return false;
  const std::string& name = face.nameSjis;
  if (name.empty() || name[0] == '@' || name[0] == '$') return false;
  bool twoByte = false;
  for (size_t i = 0; i < name.size();) {
    u8 c = static_cast<u8>(name[i]);
    if (IsSjisLeadByte(c)) {
      // A lead byte without its second byte is no character of the name.
      if (i + 1 >= name.size()) break;
      if (c == 0x82 && static_cast<u8>(name[i + 1]) == 0x6F) return false;  // full-width P
      twoByte = true;
      i += 2;
      continue;
    }
    if (c == 'P') return false;
    if (c == 'U' && i + 1 < name.size() && name[i + 1] == 'I') return false;
    ++i;
  }
  return twoByte;
}

namespace {

std::vector<FontFaceInfo> ShiftJisFaces(FontServices& fonts) {
  return fonts.EnumerateFaces(kShiftJisCharset, std::nullopt);
}

}  // namespace

u32 FontList::CountFonts(FontServices& fonts) {
  if (m_count != 0) return m_count;
  u32 count = 0;
  for (const FontFaceInfo& face : ShiftJisFaces(fonts)) {
    if (FontFilter(face)) ++count;
  }
  m_count = count;
  return count;
}

s32 FontList::FindFont(FontServices& fonts, std::string_view nameSjis) {
  if (m_count == 0) return -1;
  u32 position = 0;
  for (const FontFaceInfo& face : ShiftJisFaces(fonts)) {
    if (!FontFilter(face)) continue;
    if (position >= m_count) return -1;
    if (face.nameSjis == nameSjis) return static_cast<s32>(position);
    ++position;
  }
  return -1;
}

bool FontList::FontNameAt(FontServices& fonts, s32 position, std::string* destination) {
  if (!destination || position < 0 || static_cast<u32>(position) >= m_count) return false;
  s32 at = 0;
  for (const FontFaceInfo& face : ShiftJisFaces(fonts)) {
    if (!FontFilter(face)) continue;
    if (at == position) {
      *destination = face.nameSjis;
      return true;
    }
    ++at;
  }
  // Faces were removed since they were counted.
  return false;
}

std::vector<std::string> FontListNames(FontServices& fonts) {
  std::vector<std::string> names;
  for (const FontFaceInfo& face : ShiftJisFaces(fonts)) {
    if (FontFilter(face)) names.push_back(face.nameSjis);
  }
  return names;
}

s32 FontListColumnWidth(std::span<const s32> textWidths, s32 minimumWidth) {
  s32 widest = 0;
  for (s32 width : textWidths) widest = std::max(widest, width);
  s32 wanted = widest + 6;
  return wanted > minimumWidth ? wanted : minimumWidth;
}

}  // namespace orb
