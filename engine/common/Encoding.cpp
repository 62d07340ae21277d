/*
 * Converts text between CP932 and UTF-8 through iconv: the strict functions give the whole text or
 * nothing, and the lossy one falls back to converting character by character.
 */
#include "common/Encoding.h"

#include <cerrno>
#include <iconv.h>

namespace orb {
namespace {

// iconv descriptors are not thread-safe, so each conversion opens its own. Conversions happen at
// the edges (paths, messages), never per pixel or per instruction.
std::optional<std::string> Convert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // A one-byte half-width katakana grows to three UTF-8 bytes, so 4 input bytes get 20 bytes of
  // room.
  std::string out(in.size() * 3 + 8, '\0');
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  bool ok = true;
  while (inLeft > 0) {
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        // iconv has already moved both pointers past what it converted, and resize may move the
        // buffer, so the write position is rebuilt from its offset.
        size_t used = static_cast<size_t>(outPtr - out.data());
        out.resize(out.size() * 2);
        outPtr = out.data() + used;
        outLeft = out.size() - used;
        continue;
      }
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(outPtr - out.data()));
  return out;
}

}  // namespace

std::optional<std::string> Cp932ToUtf8(std::string_view cp932) {
  return Convert("UTF-8", "CP932", cp932);
}

std::optional<std::string> Utf8ToCp932(std::string_view utf8) {
  return Convert("CP932", "UTF-8", utf8);
}

std::string Cp932ToUtf8Lossy(std::string_view cp932) {
  if (auto whole = Cp932ToUtf8(cp932)) return *whole;
  std::string out;
  for (size_t i = 0; i < cp932.size();) {
    // A lead byte that ends the text is taken alone; a pair that fails gives one U+FFFD for both
    // bytes.
    size_t len = (IsSjisLeadByte(static_cast<u8>(cp932[i])) && i + 1 < cp932.size()) ? 2 : 1;
    if (auto piece = Cp932ToUtf8(cp932.substr(i, len))) {
      out += *piece;
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += len;
  }
  return out;
}

}  // namespace orb
