/*
 * Converts string literal bodies between the UTF-8 of assembler source and the Shift-JIS bytes
 * they stand for, and sorts byte blocks into text or raw hex. DecodeLiteral gathers ordinary
 * characters into a run, converts the run through the codec, and splits the result around variable
 * references. EncodeLiteral goes the other way one character at a time, falling back to \x escapes
 * where the codec's round trip would not restore the same bytes. Both borrow a Cp932Codec from the
 * caller, whose open iconv descriptors and character cache change with use, so one codec must not
 * serve two threads at once.
 */
#include "AsmText.h"

#include <iconv.h>

#include <cerrno>

#include "common/Encoding.h"

namespace orb::assembler {
namespace {

// iconv_open reports failure with this value rather than null, so a null test would not catch it.
const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Goes by the lead byte alone. A stray continuation byte (0x80 to 0xBF) counts as 1, so loops that
// step by this length move forward even on malformed input.
size_t Utf8Length(u8 c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// The range takes in ASCII letters, the backslash (0x5C) and both braces, which is why a two-byte
// character has to be consumed as a pair and its second byte never examined by itself.
bool IsTrailByte(u8 c) {
  return c >= 0x40 && c <= 0xFC && c != 0x7F;
}
bool IsKatakana(u8 c) {
  return c >= 0xA1 && c <= 0xDF;
}

}  // namespace

// A failed open is not reported here; it shows up later as an empty result from Convert.
Cp932Codec::Cp932Codec()
    : m_toCp932(iconv_open("CP932", "UTF-8")), m_toUtf8(iconv_open("UTF-8", "CP932")) {}

Cp932Codec::~Cp932Codec() {
  if (m_toCp932 != kNoDescriptor) iconv_close(static_cast<iconv_t>(m_toCp932));
  if (m_toUtf8 != kNoDescriptor) iconv_close(static_cast<iconv_t>(m_toUtf8));
}

std::optional<std::string> Cp932Codec::ToCp932(std::string_view utf8) {
  return Convert(m_toCp932, utf8);
}

std::optional<std::string> Cp932Codec::ToUtf8(std::string_view cp932) {
  return Convert(m_toUtf8, cp932);
}

// The argument must hold at least one byte. The cache key packs the bytes high first, so 0x82 0xA0
// becomes 0x82A0. The returned reference stays valid as the cache grows, because unordered_map
// does not move its elements on a rehash.
const std::optional<std::string>& Cp932Codec::RoundTripCharacter(std::string_view sjis) {
  u16 code = static_cast<u16>(sjis.size() == 1
                                  ? static_cast<u8>(sjis[0])
                                  : (static_cast<u8>(sjis[0]) << 8) | static_cast<u8>(sjis[1]));
  // A character that fails the round trip keeps its empty entry, so the failure is remembered too
  // and not tried again.
  auto [it, inserted] = m_characters.try_emplace(code);
  if (inserted) {
    auto utf8 = ToUtf8(sjis);
    if (utf8) {
      auto back = ToCp932(*utf8);
      if (back && *back == sjis) it->second = std::move(utf8);
    }
  }
  return it->second;
}

// Gives an empty optional for a failed descriptor and for malformed, incomplete or unmappable
// input; partial output is dropped. Empty input gives an empty string, which is a success.
std::optional<std::string> Cp932Codec::Convert(void* descriptor, std::string_view in) {
  if (descriptor == kNoDescriptor) return std::nullopt;
  iconv_t cd = static_cast<iconv_t>(descriptor);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset the shift state of a failed call
  std::string out(in.size() * 4 + 8, '\0');
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
      // Only a full output buffer can be recovered from. iconv has already advanced the pointers
      // past what it converted, so the next call resumes there.
      if (errno != E2BIG) return std::nullopt;
      // Resizing may move the buffer, so the write position is saved as an offset and the pointer
      // rebuilt from it.
      size_t used = static_cast<size_t>(outPtr - out.data());
      out.resize(out.size() * 2);
      outPtr = out.data() + used;
      outLeft = out.size() - used;
    }
  }
  out.resize(static_cast<size_t>(outPtr - out.data()));
  return out;
}

bool DecodeLiteral(std::string_view body, ReferenceMode mode, Cp932Codec& codec,
                   std::vector<TextPiece>& pieces, TextError& error) {
  pieces.clear();
  // The last piece is always a byte piece, which lets flush and rawByte append to pieces.back()
  // without checking. On failure the pieces decoded so far remain in the vector.
  pieces.emplace_back();
  std::string run;      // UTF-8 waiting for conversion
  size_t runStart = 0;  // byte index of the run's first character
  // Counts the bytes that are not UTF-8 continuation bytes, turning a byte index into the
  // character offset that errors and references carry.
  auto characterOffset = [&](size_t byteIndex) {
    u32 n = 0;
    for (size_t i = 0; i < byteIndex && i < body.size(); ++i)
      if ((static_cast<u8>(body[i]) & 0xC0) != 0x80) ++n;
    return n;
  };
  auto fail = [&](size_t at, std::string what) {
    error = {characterOffset(at), std::move(what)};
    return false;
  };
  // Must run before an escape byte or a reference is added, or the waiting text would land after
  // it. The run is an unbroken slice of the body, so runStart + i is a position in the body.
  auto flush = [&]() {
    if (run.empty()) return true;
    auto converted = codec.ToCp932(run);
    if (!converted) {
      // Find the character that has no Shift-JIS form, to name it.
      for (size_t i = 0; i < run.size();) {
        size_t n = Utf8Length(static_cast<u8>(run[i]));
        std::string_view ch = std::string_view(run).substr(i, n);
        if (!codec.ToCp932(ch))
          return fail(runStart + i, "the character " + std::string(ch) + " has no Shift-JIS form");
        i += n;
      }
      return fail(runStart, "the text is not valid UTF-8");
    }
    auto& bytes = pieces.back().bytes;
    bytes.insert(bytes.end(), converted->begin(), converted->end());
    run.clear();
    return true;
  };
  auto rawByte = [&](u8 b) { pieces.back().bytes.push_back(b); };

  for (size_t i = 0; i < body.size();) {
    char c = body[i];
    if (c == '\\') {
      if (!flush()) return false;
      if (i + 1 >= body.size()) return fail(i, "a backslash ends the string; write \\\\ for one");
      char e = body[i + 1];
      switch (e) {
        case 'n':
          rawByte('\n');
          i += 2;
          break;
        case 't':
          rawByte('\t');
          i += 2;
          break;
        case 'r':
          rawByte('\r');
          i += 2;
          break;
        case '0':
          rawByte(0);
          i += 2;
          break;
        case '\\':
          rawByte('\\');
          i += 2;
          break;
        case '"':
          rawByte('"');
          i += 2;
          break;
        case '\'':
          rawByte('\'');
          i += 2;
          break;
        case '{':
          rawByte('{');
          i += 2;
          break;
        case '}':
          rawByte('}');
          i += 2;
          break;
        case 'x': {
          // The length test comes first so that both digits exist before they are read. For \x41
          // the value is 4 * 16 + 1 = 65.
          if (i + 3 >= body.size() || HexDigit(body[i + 2]) < 0 || HexDigit(body[i + 3]) < 0)
            return fail(i, "\\x needs two hexadecimal digits");
          rawByte(static_cast<u8>(HexDigit(body[i + 2]) * 16 + HexDigit(body[i + 3])));
          i += 4;
          break;
        }
        default:
          return fail(i, std::string("unknown escape \\") + e);
      }
      runStart = i;
      continue;
    }
    if (mode == ReferenceMode::References && c == '{') {
      if (!flush()) return false;
      // The first closing brace ends the reference; escapes inside it are not interpreted. For
      // {ab} at index 0, close is 3, the reference is "ab" and its offset is 1.
      size_t close = body.find('}', i + 1);
      if (close == std::string_view::npos)
        return fail(i, "the variable reference is not closed with }; write \\{ for a brace");
      TextPiece ref;
      ref.isReference = true;
      ref.reference = std::string(body.substr(i + 1, close - i - 1));
      ref.referenceOffset = characterOffset(i + 1);
      pieces.push_back(std::move(ref));
      // Opens a byte piece for what follows, even if nothing does, so a body that is just one
      // reference yields three pieces.
      pieces.emplace_back();
      i = close + 1;
      runStart = i;
      continue;
    }
    if (mode == ReferenceMode::References && c == '%') {
      return fail(i,
                  "a % in message text starts a variable reference: write {name} for a "
                  "reference or \\x25 for the byte itself");
    }
    if (run.empty()) runStart = i;
    // substr clamps at the end of the body, so a character cut short there reaches the converter
    // incomplete and is refused by it.
    size_t n = Utf8Length(static_cast<u8>(c));
    run.append(body.substr(i, n));
    i += n;
  }
  return flush();
}

std::string EncodeLiteral(std::span<const u8> bytes, ReferenceMode mode, Cp932Codec& codec) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  auto escapeByte = [&](u8 b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  };
  // A character is written as itself only if converting it back gives the same bytes.
  auto roundTrips = [&](std::string_view sjis, std::string& utf8) {
    const auto& u = codec.RoundTripCharacter(sjis);
    if (!u) return false;
    utf8 = *u;
    return true;
  };
  // The backslash and quote tests, and those for braces and percent in References mode, must
  // precede the printable range, which would otherwise write them bare.
  for (size_t i = 0; i < bytes.size();) {
    u8 b = bytes[i];
    if (b == '\n') {
      out += "\\n";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\\') {
      out += "\\\\";
    } else if (b == '"') {
      out += "\\\"";
    } else if (mode == ReferenceMode::References && (b == '{' || b == '}')) {
      out += '\\';
      out += static_cast<char>(b);
    } else if (mode == ReferenceMode::References && b == '%') {
      // DecodeLiteral refuses a bare percent in this mode and has no short escape for it, so it
      // goes out as \x25.
      escapeByte(b);
    } else if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else if (IsSjisLeadByte(b) && i + 1 < bytes.size() && IsTrailByte(bytes[i + 1])) {
      std::string utf8;
      std::string_view sjis(reinterpret_cast<const char*>(bytes.data() + i), 2);
      if (roundTrips(sjis, utf8)) {
        out += utf8;
      } else {
        escapeByte(b);
        escapeByte(bytes[i + 1]);
      }
      // Steps over both bytes, so a second byte of 0x5C is not taken for a backslash.
      i += 2;
      continue;
    } else if (IsKatakana(b)) {
      std::string utf8;
      std::string_view sjis(reinterpret_cast<const char*>(bytes.data() + i), 1);
      if (roundTrips(sjis, utf8)) {
        out += utf8;
      } else {
        escapeByte(b);
      }
    } else {
      escapeByte(b);
    }
    ++i;
  }
  return out;
}

// An empty block counts as text. A lead byte at the very end, or one without a valid second byte,
// makes the answer false.
bool LooksLikeText(std::span<const u8> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    u8 b = bytes[i];
    if ((b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r' || IsKatakana(b)) continue;
    if (IsSjisLeadByte(b) && i + 1 < bytes.size() && IsTrailByte(bytes[i + 1])) {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

std::string HexBlob(std::span<const u8> bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "x\"";
  for (u8 b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  out += '"';
  return out;
}

std::string UpperSjis(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    u8 c = static_cast<u8>(in[i]);
    // The second byte is copied untouched: in 0x83 0x61 the 0x61 is not the letter a. A lead byte
    // that ends the string falls to the other branch, which leaves it unchanged.
    if (IsSjisLeadByte(c) && i + 1 < in.size()) {
      out += in[i];
      out += in[++i];
    } else {
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
    }
  }
  return out;
}

// Each character other than a space or dash counts as one word, up to the first v, which ends the
// scan. "w w b" gives 3 fixed, "w v" gives 1 and variadic, "-" gives 0. The block must be a
// null-terminated string.
ArgumentLayout ArgumentLayoutOf(const char* block) {
  ArgumentLayout layout;
  for (const char* p = block; *p; ++p) {
    if (*p == ' ' || *p == '-') continue;
    if (*p == 'v') {
      layout.variadic = true;
      break;
    }
    ++layout.fixed;
  }
  return layout;
}

}  // namespace orb::assembler
