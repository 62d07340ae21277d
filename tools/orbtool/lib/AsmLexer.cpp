/*
 * Splits one line of assembly source into tokens, choosing each token's kind from its first
 * characters. LexLine does the work in a single pass, with the identifier tests and ColumnOfByte
 * as helpers that other files can call too. Numbers and character constants come out as values,
 * while strings keep their escapes as written and byte strings keep their digits as text. Columns
 * count characters from 1, not bytes, so messages point to the right place in Japanese text. A
 * line that succeeds ends with an End token, which the parser's Cursor needs in order to stop.
 */
#include "AsmLexer.h"

#include <cctype>

#include "common/Encoding.h"

namespace orb::assembler {
namespace {

// The -1 for other characters lets callers refuse them with a plain comparison.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length in bytes of the UTF-8 sequence that starts with c (1 for stray continuation bytes, so a
// broken line still advances).
size_t Utf8Length(u8 c) {
  // The tests must run from the highest lead byte down: 0xE3, which starts 'あ', fails the first
  // and passes the second, giving 3.
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// Longest operators first, so "<<=" is not read as "<" "<=".
constexpr std::string_view kPuncts[] = {
    "<<=", ">>=", "->", "<<", ">>", "<=", ">=", "==", "!=", "+=", "-=", "*=", "/=", "%=",
    "&=",  "|=",  "^=", "++", "--", ",",  ":",  "@",  "(",  ")",  "+",  "-",  "*",  "/",
    "%",   "&",   "|",  "^",  "~",  "!",  "<",  ">",  "=",  "?",  ".",  "[",  "]",
};

}  // namespace

// The cast matters because char may be signed, and isalpha is undefined for negative values other
// than EOF.
bool IsIdentifierStart(char c) {
  // Bytes of multi-byte UTF-8 characters are allowed so names can be written in Japanese.
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || static_cast<u8>(c) >= 0x80;
}

// The dot is left out, so label.a1 becomes three tokens: label, the dot and a1.
bool IsIdentifierChar(char c) {
  return IsIdentifierStart(c) || std::isdigit(static_cast<unsigned char>(c));
}

// Counts the bytes before byteIndex that are not UTF-8 continuation bytes (10xxxxxx). In "あb" the
// b is at byte 3 but in column 2. An index past the end gives the column just after the line.
u32 ColumnOfByte(std::string_view line, size_t byteIndex) {
  u32 column = 1;
  for (size_t i = 0; i < byteIndex && i < line.size(); ++i) {
    if ((static_cast<u8>(line[i]) & 0xC0) != 0x80) ++column;
  }
  return column;
}

// On false, error is set and tokens holds only what was read before it, without an End token, so
// it must not be parsed.
bool LexLine(std::string_view line, std::vector<Token>& tokens, LexError& error) {
  tokens.clear();
  size_t i = 0;
  // Columns are counted on from the previous token, so a long line is read once, not once per
  // token.
  size_t counted = 0;
  u32 countedColumn = 1;
  auto columnOf = [&](size_t at) {
    if (at < counted) return ColumnOfByte(line, at);
    for (; counted < at && counted < line.size(); ++counted)
      if ((static_cast<u8>(line[counted]) & 0xC0) != 0x80) ++countedColumn;
    return countedColumn;
  };
  // Parentheses still open. At the parser's limit the line is refused here, where the parser
  // would refuse it too, before the rest of a hostile line is read.
  u32 openParens = 0;
  // An error may point back to the start of a token that columnOf has already counted past, so the
  // column is worked out afresh.
  auto fail = [&](size_t at, std::string what) {
    error = {ColumnOfByte(line, at), std::move(what)};
    return false;
  };
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    // Reached only between tokens, so a ; or # inside quotes does not start a comment.
    if (c == ';' || c == '#') break;
    Token token;
    token.column = columnOf(i);
    size_t start = i;

    // Must come before the identifier test, which would take the x as a name. Blanks between
    // digits are dropped: x"12 AB" gives the text 12AB.
    if (c == 'x' && i + 1 < line.size() && line[i + 1] == '"') {
      i += 2;
      std::string digits;
      while (i < line.size() && line[i] != '"') {
        char h = line[i];
        if (h == ' ' || h == '\t') {
          ++i;
          continue;
        }
        if (HexDigit(h) < 0) return fail(i, "a byte string x\"...\" holds only hexadecimal digits");
        digits += h;
        ++i;
      }
      if (i >= line.size()) return fail(start, "the byte string is not closed with \"");
      if (digits.size() % 2 != 0) return fail(start, "the byte string has an odd number of digits");
      ++i;
      token.kind = TokenKind::HexBlob;
      token.text = std::move(digits);
    } else if (IsIdentifierStart(c)) {
      while (i < line.size() && IsIdentifierChar(line[i])) ++i;
      token.kind = TokenKind::Identifier;
      token.text = std::string(line.substr(start, i - start));
    } else if (c == '.' && i + 1 < line.size() && IsIdentifierStart(line[i + 1]) &&
               (i == 0 || !IsIdentifierChar(line[i - 1]))) {
      // A dot right after a name is the member dot of "label.a1"; elsewhere it starts a directive.
      ++i;
      while (i < line.size() && IsIdentifierChar(line[i])) ++i;
      token.kind = TokenKind::Directive;
      token.text = std::string(line.substr(start + 1, i - start - 1));
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      u64 value = 0;
      int base = 10;
      if (c == '0' && i + 1 < line.size() && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
        base = 16;
        i += 2;
      } else if (c == '0' && i + 1 < line.size() && (line[i + 1] == 'b' || line[i + 1] == 'B')) {
        base = 2;
        i += 2;
      }
      size_t digitsStart = i;
      while (i < line.size()) {
        char d = line[i];
        if (d == '_') {  // digit separator: 0x8000_0000
          ++i;
          continue;
        }
        int v = HexDigit(d);
        // HexDigit serves all three bases, and the base cuts it short: in 0b12 the 2 ends the
        // number and is then refused below as an unexpected character.
        if (v < 0 || v >= base) break;
        value = value * static_cast<u64>(base) + static_cast<u64>(v);
        // Checked after each digit, so value is at most 0xFFFFFFFF before the next multiplication
        // and the u64 cannot overflow however long the number is.
        if (value > 0xFFFFFFFFull) return fail(start, "the number does not fit in 32 bits");
        ++i;
      }
      if (i == digitsStart) return fail(start, "a number needs digits after its prefix");
      if (i < line.size() && IsIdentifierChar(line[i]))
        return fail(i, "unexpected character in a number");
      token.kind = TokenKind::Number;
      token.number = static_cast<s64>(value);
    } else if (c == '"') {
      ++i;
      token.bodyColumn = columnOf(i);
      size_t bodyStart = i;
      while (i < line.size() && line[i] != '"') {
        // Steps over the escaped character too, so that \" does not end the string. Escapes are
        // not decoded or checked here.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        ++i;
      }
      if (i >= line.size()) return fail(start, "the string is not closed with \"");
      token.kind = TokenKind::String;
      token.text = std::string(line.substr(bodyStart, i - bodyStart));
      ++i;
    } else if (c == '\'') {
      ++i;
      if (i >= line.size()) return fail(start, "the character constant is not closed with '");
      std::string bytes;
      if (line[i] == '\\') {
        if (i + 1 >= line.size()) return fail(start, "the character constant is not closed with '");
        char e = line[i + 1];
        i += 2;
        switch (e) {
          case 'n':
            bytes = "\n";
            break;
          case 't':
            bytes = "\t";
            break;
          case 'r':
            bytes = "\r";
            break;
          case '0':
            bytes = std::string(1, '\0');
            break;
          case '\\':
            bytes = "\\";
            break;
          case '\'':
            bytes = "'";
            break;
          case '"':
            bytes = "\"";
            break;
          case 'x': {
            // Takes exactly two digits, so '\x41' is 0x41 and a third digit fails the closing
            // quote test below.
            if (i + 1 >= line.size() || HexDigit(line[i]) < 0 || HexDigit(line[i + 1]) < 0)
              return fail(i, "\\x needs two hexadecimal digits");
            bytes =
                std::string(1, static_cast<char>(HexDigit(line[i]) * 16 + HexDigit(line[i + 1])));
            i += 2;
            break;
          }
          default:
            return fail(i - 1, std::string("unknown escape \\") + e);
        }
      } else {
        // The length comes from the lead byte alone. If the line ends inside the character, substr
        // returns what is there and i passes the end, which the test for the closing quote
        // catches.
        size_t n = Utf8Length(static_cast<u8>(line[i]));
        std::string_view ch = line.substr(i, n);
        i += n;
        if (static_cast<u8>(ch[0]) < 0x80) {
          bytes = std::string(ch);
        } else {
          auto encoded = Utf8ToCp932(ch);
          if (!encoded)
            return fail(start, "the character " + std::string(ch) + " has no Shift-JIS form");
          bytes = *encoded;
        }
      }
      if (i >= line.size() || line[i] != '\'')
        return fail(start, "a character constant holds one character and ends with '");
      ++i;
      token.kind = TokenKind::Character;
      // Two-byte characters read as their code, lead byte high: 'あ' is 0x82A0.
      for (char b : bytes) token.number = (token.number << 8) | static_cast<u8>(b);
    } else {
      // The first match wins, so a new operator must stand before any shorter one that begins it.
      for (std::string_view p : kPuncts) {
        if (line.substr(i, p.size()) == p) {
          token.kind = TokenKind::Punct;
          token.text = std::string(p);
          i += p.size();
          break;
        }
      }
      // With no match, kind keeps its default, which must therefore not be Punct.
      if (token.kind != TokenKind::Punct)
        return fail(i, std::string("unexpected character '") +
                           std::string(line.substr(i, Utf8Length(static_cast<u8>(c)))) + "'");
      // Counts parentheses open at once, not in total: (a)+(b) never goes above 1. The one that
      // would bring the count to kMaxNesting is refused.
      if (token.text == "(" && ++openParens >= kMaxNesting)
        return fail(start, "the expression is nested too deeply");
      // A stray ) must not take the unsigned count below zero; it is passed on as an ordinary
      // token.
      if (token.text == ")" && openParens > 0) --openParens;
    }
    tokens.push_back(std::move(token));
  }
  Token end;
  end.kind = TokenKind::End;
  // The column after the whole line, comment included: for "nop ; x" it is 8.
  end.column = columnOf(line.size());
  tokens.push_back(end);
  return true;
}

}  // namespace orb::assembler
