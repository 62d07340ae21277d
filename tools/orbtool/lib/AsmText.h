#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/Types.h"

namespace orb::assembler {

// Shift-JIS <-> UTF-8 for the assembler's string literals and the disassembler's listings. Keeps
// its conversion descriptors open, because both sides convert text a character at a time.
class Cp932Codec {
 public:
  Cp932Codec();
  ~Cp932Codec();
  Cp932Codec(const Cp932Codec&) = delete;
  Cp932Codec& operator=(const Cp932Codec&) = delete;

  std::optional<std::string> ToCp932(std::string_view utf8);
  std::optional<std::string> ToUtf8(std::string_view cp932);
  // The UTF-8 form of one Shift-JIS character (one or two bytes) if converting it back gives the
  // same bytes; several Shift-JIS codes share one Unicode character. Remembered per code.
  const std::optional<std::string>& RoundTripCharacter(std::string_view sjis);

 private:
  std::optional<std::string> Convert(void* descriptor, std::string_view in);
  std::unordered_map<u16, std::optional<std::string>> m_characters;
  void* m_toCp932;
  void* m_toUtf8;
};

// One piece of a decoded string literal: bytes, or a "{...}" variable reference whose inside is
// parsed by the caller.
struct TextPiece {
  std::vector<u8> bytes;
  bool isReference = false;
  std::string reference;    // the text between the braces
  u32 referenceOffset = 0;  // character offset of that text inside the literal body
};

struct TextError {
  u32 offset = 0;  // character offset inside the literal body
  std::string what;
};

enum class ReferenceMode : u8 {
  None,        // '{' and '%' are ordinary characters
  References,  // message and choice text: "{...}" is a reference, a bare '%' is refused
};

// Decodes the body of a string literal (escapes as written) into Shift-JIS pieces. Escapes: \n \t
// \r \0 \\ \" \' \{ \} and \xHH for one raw byte, which is taken as it is, never converted.
[[nodiscard]] bool DecodeLiteral(std::string_view body, ReferenceMode mode, Cp932Codec& codec,
                                 std::vector<TextPiece>& pieces, TextError& error);

// Writes Shift-JIS bytes as the body of a string literal (without the quotes) that DecodeLiteral
// turns back into exactly these bytes. Characters whose round trip through UTF-8 would change
// their bytes are written as \x escapes.
std::string EncodeLiteral(std::span<const u8> bytes, ReferenceMode mode, Cp932Codec& codec);

// True when bytes look like text a person wrote: printable ASCII, tab and line ends, and complete
// two-byte Shift-JIS characters or half-width katakana. No zero bytes.
bool LooksLikeText(std::span<const u8> bytes);

// x"0011aa" for raw bytes.
std::string HexBlob(std::span<const u8> bytes);

// Upper-cases the ASCII letters of a Shift-JIS name, leaving two-byte characters alone (their
// second byte may look like a letter). The loader compares module names this way.
std::string UpperSjis(std::string_view in);

// How many argument words a system function's block layout ("w w b", "w v", "-") takes; a
// variadic layout takes at least that many.
struct ArgumentLayout {
  u32 fixed = 0;
  bool variadic = false;
};
ArgumentLayout ArgumentLayoutOf(const char* block);

}  // namespace orb::assembler
