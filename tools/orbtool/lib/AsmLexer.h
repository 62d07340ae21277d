#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/Types.h"

namespace orb::assembler {

enum class TokenKind : u8 {
  End,         // after the last token of the line
  Identifier,  // name, mnemonic or keyword
  Directive,   // ".name" at a place where a directive can stand; text holds the name without dot
  Number,      // decimal, 0x hexadecimal or 0b binary literal
  Character,   // 'c' constant; its value is the character's Shift-JIS code
  String,      // "..." with the escapes left as written, so the user of the string decides them
  HexBlob,     // x"00 1f ..." raw bytes; text holds the hex digits only
  Punct,       // operator or separator
};

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;
  s64 number = 0;
  u32 column = 1;      // 1-based character column of the token's first character
  u32 bodyColumn = 1;  // strings: column of the first character after the opening quote
  bool Is(std::string_view punct) const { return kind == TokenKind::Punct && text == punct; }
  bool IsWord(std::string_view word) const { return kind == TokenKind::Identifier && text == word; }
};

struct LexError {
  u32 column = 1;
  std::string what;
};

// How deeply expressions may nest (parentheses and unary operators), so a hostile line cannot
// exhaust the stack of the recursive parser.
inline constexpr u32 kMaxNesting = 200;

// Splits one source line into tokens, ending with an End token. Comments (';' or '#' outside a
// string) end the line. Returns false with the first problem on malformed input.
[[nodiscard]] bool LexLine(std::string_view line, std::vector<Token>& tokens, LexError& error);

// 1-based column of the character that starts at byte index within a UTF-8 line.
u32 ColumnOfByte(std::string_view line, size_t byteIndex);

bool IsIdentifierStart(char c);
bool IsIdentifierChar(char c);

}  // namespace orb::assembler
