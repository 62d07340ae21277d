#include "bindings/Formatter.h"

#include <string_view>

#include "common/Encoding.h"
#include "bindings/Arguments.h"

namespace orb {
namespace {

enum class ConversionType { Signed, Unsigned, Hex, Char, WideChar, Text, WideText, Unknown };
enum class SizePrefix { None, Short, Long, Wide };

// One conversion: %[-][#][0][width][.precision][l|h|w]type. The flags are recognised only in this
// order, each once, exactly as the platform parses them; a '*' width does not exist there.
struct Conversion {
  bool leftAlign = false;
  bool hexPrefix = false;
  bool zeroPad = false;
  bool upperHex = false;
  u32 width = 0;
  u32 precision = 0;  // 0 means none, also when written as ".0"
  SizePrefix size = SizePrefix::None;
  ConversionType type = ConversionType::Unknown;
};

// Widths and precisions saturate here; no output is anywhere near as long.
constexpr u32 kFieldCap = 1u << 20;

u32 ParseNumber(std::string_view format, size_t& pos) {
  u32 n = 0;
  while (pos < format.size() && format[pos] >= '0' && format[pos] <= '9') {
    n = n * 10 + static_cast<u32>(format[pos] - '0');
    if (n > kFieldCap) n = kFieldCap;
    ++pos;
  }
  return n;
}

// Parses the conversion that starts at pos (just after the '%'). Leaves pos after the conversion
// character, or on it when it is unknown: the caller then copies that character as plain text.
Conversion ParseConversion(std::string_view format, size_t& pos) {
  Conversion conv;
  auto take = [&](char c) {
    if (pos < format.size() && format[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  };
  conv.leftAlign = take('-');
  conv.hexPrefix = take('#');
  conv.zeroPad = take('0');
  conv.width = ParseNumber(format, pos);
  if (take('.')) conv.precision = ParseNumber(format, pos);
  if (take('l')) {
    conv.size = SizePrefix::Long;
  } else if (take('h')) {
    conv.size = SizePrefix::Short;
  } else if (take('w')) {
    conv.size = SizePrefix::Wide;
  }
  if (pos >= format.size()) return conv;
  const bool wide = conv.size == SizePrefix::Long || conv.size == SizePrefix::Wide;
  switch (format[pos]) {
    case 'c':
      conv.type = wide ? ConversionType::WideChar : ConversionType::Char;
      break;
    case 'C':
      conv.type = conv.size == SizePrefix::Short ? ConversionType::Char : ConversionType::WideChar;
      break;
    case 's':
      conv.type = wide ? ConversionType::WideText : ConversionType::Text;
      break;
    case 'S':
      conv.type = conv.size == SizePrefix::Short ? ConversionType::Text : ConversionType::WideText;
      break;
    case 'd':
    case 'i':
      conv.type = ConversionType::Signed;
      break;
    case 'u':
      conv.type = ConversionType::Unsigned;
      break;
    case 'x':
      conv.type = ConversionType::Hex;
      break;
    case 'X':
      conv.type = ConversionType::Hex;
      conv.upperHex = true;
      break;
    case 'p':
      // A pointer: always its eight upper-case hex digits.
      conv.type = ConversionType::Hex;
      conv.upperHex = true;
      conv.zeroPad = true;
      conv.width = 8;
      break;
    default:
      return conv;
  }
  ++pos;
  return conv;
}

class Output {
 public:
  explicit Output(u32 limit) : m_limit(limit) {}

  bool Full() const { return m_text.size() >= m_limit; }
  void Put(std::string_view bytes) {
    size_t room = m_limit - m_text.size();
    m_text.append(bytes.substr(0, room));
  }
  void Repeat(char c, u32 count) {
    size_t room = m_limit - m_text.size();
    m_text.append(count < room ? count : room, c);
  }
  // A field padded with spaces to its width; the zero flag is already part of numbers.
  void Field(const Conversion& conv, std::string_view body) {
    u32 pad = conv.width > body.size() ? conv.width - static_cast<u32>(body.size()) : 0;
    if (!conv.leftAlign) Repeat(' ', pad);
    Put(body);
    if (conv.leftAlign) Repeat(' ', pad);
  }
  std::string Take() { return std::move(m_text); }

 private:
  std::string m_text;
  size_t m_limit;
};

std::string FormatNumber(const Conversion& conv, u32 value, u32 limit) {
  bool negative = false;
  u32 magnitude = 0;
  if (conv.type == ConversionType::Signed) {
    s32 v = conv.size == SizePrefix::Short ? static_cast<s16>(value) : static_cast<s32>(value);
    negative = v < 0;
    magnitude = negative ? 0u - static_cast<u32>(v) : static_cast<u32>(v);
  } else {
    magnitude = conv.size == SizePrefix::Short ? static_cast<u16>(value) : value;
  }
  const bool hex = conv.type == ConversionType::Hex;
  const char* digitChars = conv.upperHex ? "0123456789ABCDEF" : "0123456789abcdef";
  const u32 base = hex ? 16 : 10;
  char reversed[16];
  u32 count = 0;
  do {
    reversed[count++] = digitChars[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);

  std::string body;
  if (negative) body += '-';
  if (hex && conv.hexPrefix) body += conv.upperHex ? "0X" : "0x";
  // Precision is the least number of digits; the zero flag fills the width after sign and prefix.
  u32 zeros = conv.precision > count ? conv.precision - count : 0;
  const u32 used = static_cast<u32>(body.size()) + count;
  if (conv.zeroPad && !conv.leftAlign && conv.width > used + zeros) zeros = conv.width - used;
  body.append(zeros < limit ? zeros : limit, '0');
  while (count > 0) body += reversed[--count];
  return body;
}

// A UTF-16 unit in the game's code page; '?' for what it cannot hold, as the platform's conversion
// does by default.
std::string WideUnitToCp932(u16 unit) {
  if (unit < 0x80) return std::string(1, static_cast<char>(unit));
  if (unit >= 0xD800 && unit <= 0xDFFF) return "?";
  std::string utf8;
  if (unit < 0x800) {
    utf8 += static_cast<char>(0xC0 | (unit >> 6));
  } else {
    utf8 += static_cast<char>(0xE0 | (unit >> 12));
    utf8 += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
  }
  utf8 += static_cast<char>(0x80 | (unit & 0x3F));
  std::optional<std::string> converted = Utf8ToCp932(utf8);
  return converted && !converted->empty() ? *converted : std::string("?");
}

// The zero-terminated UTF-16 text at address, at most maxUnits units, converted; nullopt (and a
// fault) when it runs out of script memory.
std::optional<std::string> WideText(Arguments& args, u32 address, u32 maxUnits) {
  std::string out;
  for (u32 i = 0; maxUnits == 0 || i < maxUnits; ++i) {
    const u8* unit = args.Bytes(address + 2 * i, 2);
    if (!unit) return std::nullopt;
    u16 value = ReadLe16(unit);
    if (value == 0) break;
    out += WideUnitToCp932(value);
  }
  return out;
}

constexpr std::string_view kNullText = "(null)";

}  // namespace

std::optional<std::string> FormatScriptText(Arguments& args, u32 formatAddress, u32 firstValue,
                                            u32 maxChars) {
  std::optional<std::string_view> formatText = args.RequiredText(formatAddress);
  if (!formatText) return std::nullopt;
  // The format lives in script memory, which the value conversions never write; the view stays
  // good.
  const std::string_view format = *formatText;
  Output out(maxChars);
  u32 nextValue = firstValue;
  size_t pos = 0;
  while (pos < format.size() && !out.Full()) {
    if (format[pos] != '%') {
      out.Put(format.substr(pos, 1));
      ++pos;
      continue;
    }
    ++pos;
    if (pos < format.size() && format[pos] == '%') {
      out.Put("%");
      ++pos;
      continue;
    }
    Conversion conv = ParseConversion(format, pos);
    // An unknown conversion character is copied as text by the next round; it reads no value.
    if (conv.type == ConversionType::Unknown) continue;
    const u32 value = args.Word(nextValue++);
    if (args.Failed()) return std::nullopt;
    switch (conv.type) {
      case ConversionType::Signed:
      case ConversionType::Unsigned:
      case ConversionType::Hex:
        out.Field(conv, FormatNumber(conv, value, maxChars));
        break;
      case ConversionType::Char: {
        const char c = static_cast<char>(value);
        out.Field(conv, std::string_view(&c, 1));
        break;
      }
      case ConversionType::WideChar:
        out.Field(conv, WideUnitToCp932(static_cast<u16>(value)));
        break;
      case ConversionType::Text: {
        if (value == 0) {
          out.Field(conv, kNullText.substr(0, conv.precision ? conv.precision : kNullText.size()));
          break;
        }
        std::optional<std::string_view> text =
            args.TextPrefix(value, conv.precision ? conv.precision : 0xFFFFFFFFu);
        if (!text) return std::nullopt;
        out.Field(conv, *text);
        break;
      }
      case ConversionType::WideText: {
        if (value == 0) {
          out.Field(conv, kNullText.substr(0, conv.precision ? conv.precision : kNullText.size()));
          break;
        }
        std::optional<std::string> text = WideText(args, value, conv.precision);
        if (!text) return std::nullopt;
        out.Field(conv, *text);
        break;
      }
      case ConversionType::Unknown:
        break;
    }
  }
  return out.Take();
}

}  // namespace orb
