// The string functions (29-39). All lengths are in bytes; texts are zero-terminated Shift-JIS in
// script memory. Copies go through memmove, so overlapping source and destination give a defined
// result instead of whatever a byte loop happened to produce.

#include <cstring>

#include "common/Encoding.h"
#include "bindings/Arguments.h"
#include "bindings/EngineFunctions.h"
#include "bindings/Formatter.h"

namespace orb {
namespace {

// A character of a text: one byte, or a lead byte and its trail byte as (lead << 8) | trail. A lead
// byte just before the terminator stands alone.
u16 NextChar(const u8* text, size_t size, size_t& pos) {
  u8 c = text[pos++];
  if (IsSjisLeadByte(c) && pos < size) return static_cast<u16>((c << 8) | text[pos++]);
  return c;
}

// Case pairs: ASCII letters, and the two-byte full-width Latin, Greek and Cyrillic letters, whose
// trail bytes are the only bytes that change. Everything else, trail bytes above all, stays.
u16 LowerChar(u16 c) {
  if (c >= 'A' && c <= 'Z') return static_cast<u16>(c + 0x20);
  if (c >= 0x8260 && c <= 0x8279) return static_cast<u16>(c + 0x21);  // full-width A-Z
  if (c >= 0x839F && c <= 0x83B6) return static_cast<u16>(c + 0x20);  // Greek
  if (c >= 0x8440 && c <= 0x8460) {
    // Cyrillic: the lower-case run skips 0x7F, which is no trail byte.
    u16 k = static_cast<u16>(c - 0x8440);
    return static_cast<u16>(0x8470 + k + (k >= 15 ? 1 : 0));
  }
  return c;
}

u16 UpperChar(u16 c) {
  if (c >= 'a' && c <= 'z') return static_cast<u16>(c - 0x20);
  if (c >= 0x8281 && c <= 0x829A) return static_cast<u16>(c - 0x21);
  if (c >= 0x83BF && c <= 0x83D6) return static_cast<u16>(c - 0x20);
  if (c >= 0x8470 && c <= 0x8491 && c != 0x847F) {
    u16 k = static_cast<u16>(c - 0x8470);
    return static_cast<u16>(0x8440 + k - (k > 15 ? 1 : 0));
  }
  return c;
}

// Orders characters as their bytes order: a one-byte character compares by its byte against the
// lead byte of a two-byte one.
u32 OrderKey(u16 c) {
  return c < 0x100 ? static_cast<u32>(c) << 8 : c;
}

template <u16 (*kConvert)(u16)>
void ConvertText(char* text, size_t size) {
  u8* bytes = reinterpret_cast<u8*>(text);
  size_t pos = 0;
  while (pos < size) {
    size_t start = pos;
    u16 c = NextChar(bytes, size, pos);
    u16 converted = kConvert(c);
    if (converted == c) continue;
    if (pos - start == 2) {
      bytes[start + 1] = static_cast<u8>(converted);
    } else {
      bytes[start] = static_cast<u8>(converted);
    }
  }
}

// The copies below may overlap their source; the terminator goes last.
void CopyWithTerminator(u8* dest, const void* source, size_t size) {
  if (size) std::memmove(dest, source, size);
  dest[size] = 0;
}

}  // namespace

int CompareText(std::string_view a, std::string_view b) {
  const u8* pa = reinterpret_cast<const u8*>(a.data());
  const u8* pb = reinterpret_cast<const u8*>(b.data());
  // First the texts with case folded; only texts equal in that way are ordered by case, at their
  // first difference, lower case first.
  int caseOrder = 0;
  size_t ia = 0;
  size_t ib = 0;
  while (ia < a.size() && ib < b.size()) {
    u16 ca = NextChar(pa, a.size(), ia);
    u16 cb = NextChar(pb, b.size(), ib);
    u32 ka = OrderKey(LowerChar(ca));
    u32 kb = OrderKey(LowerChar(cb));
    if (ka != kb) return ka < kb ? -1 : 1;
    if (caseOrder == 0 && ca != cb) caseOrder = LowerChar(ca) == ca ? -1 : 1;
  }
  if (ia < a.size()) return 1;
  if (ib < b.size()) return -1;
  return caseOrder;
}

void UpperText(char* text, size_t size) {
  ConvertText<UpperChar>(text, size);
}
void LowerText(char* text, size_t size) {
  ConvertText<LowerChar>(text, size);
}

u32 SysStringCopy(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 dest = args.Word(0);
  u32 source = args.Word(1);
  if (args.Failed()) return 0;
  auto text = args.RequiredText(source);
  if (!text) return 0;
  u8* out = args.Bytes(dest, static_cast<u32>(text->size()) + 1);
  if (!out) return 0;
  CopyWithTerminator(out, text->data(), text->size());
  return dest;
}

u32 SysStringMid(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 dest = args.Word(0);
  u32 offset = args.Word(1);
  u32 source = args.Word(2);
  s32 count = args.Signed(3);
  if (args.Failed()) return 0;
  const u32 size = count > 0 ? static_cast<u32>(count) : 0;
  // Exactly size bytes, terminators and whatever follows them included.
  const u8* in = size ? args.Bytes(source + offset, size) : nullptr;
  if (args.Failed()) return 0;
  u8* out = args.Bytes(dest, size + 1);
  if (!out) return 0;
  CopyWithTerminator(out, in, size);
  return 0;
}

u32 SysStringCopyUntil(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 dest = args.Word(0);
  u32 offset = args.Word(1);
  u32 source = args.Word(2);
  u8 stop = args.Byte(3);
  if (args.Failed()) return 0;
  auto text = args.RequiredText(source + offset);
  if (!text) return 0;
  // Byte by byte: a stop byte that is a trail byte ends the copy too.
  size_t size = text->find(static_cast<char>(stop));
  if (size == std::string_view::npos) size = text->size();
  u8* out = args.Bytes(dest, static_cast<u32>(size) + 1);
  if (!out) return 0;
  CopyWithTerminator(out, text->data(), size);
  return 0;
}

u32 SysStringAppend(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 dest = args.Word(0);
  u32 source = args.Word(1);
  if (args.Failed()) return 0;
  auto head = args.RequiredText(dest);
  if (!head) return 0;
  auto tail = args.RequiredText(source);
  if (!tail) return 0;
  u8* out = args.Bytes(dest + static_cast<u32>(head->size()), static_cast<u32>(tail->size()) + 1);
  if (!out) return 0;
  CopyWithTerminator(out, tail->data(), tail->size());
  return dest;
}

u32 SysStringLength(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 address = args.Word(0);
  if (args.Failed()) return 0;
  auto text = args.RequiredText(address);
  return text ? static_cast<u32>(text->size()) : 0;
}

u32 SysStringCompare(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 a = args.Word(0);
  u32 b = args.Word(1);
  if (args.Failed()) return 0;
  auto textA = args.RequiredText(a);
  if (!textA) return 0;
  auto textB = args.RequiredText(b);
  if (!textB) return 0;
  return static_cast<u32>(CompareText(*textA, *textB));
}

u32 SysStringCompareN(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 offsetA = args.Word(0);
  u32 offsetB = args.Word(1);
  u32 a = args.Word(2) + offsetA;
  u32 b = args.Word(3) + offsetB;
  s32 steps = args.Signed(4);
  if (args.Failed()) return 0;
  // Counts the steps not completed: a zero byte stops before its step, a difference within it.
  u32 left = steps > 0 ? static_cast<u32>(steps) : 0;
  for (u32 i = 0; left > 0; ++i) {
    const u8* x = args.Bytes(a + i, 1);
    if (!x) return 0;
    if (*x == 0) break;
    const u8* y = args.Bytes(b + i, 1);
    if (!y) return 0;
    if (*y == 0 || *x != *y) break;
    --left;
  }
  return left;
}

u32 SysStringFormat(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 dest = args.Word(0);
  u32 format = args.Word(1);
  if (args.Failed()) return 0;
  std::optional<std::string> text = FormatScriptText(args, format, 2, kStringFormatLimit);
  if (!text) return 0;
  u8* out = args.Bytes(dest, static_cast<u32>(text->size()) + 1);
  if (!out) return 0;
  CopyWithTerminator(out, text->data(), text->size());
  return 0;
}

u32 SysStringToInt(RunContext&, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 address = args.Word(0);
  if (args.Failed() || address == 0) return 0;
  auto text = args.Text(address);
  if (!text) return 0;
  size_t pos = 0;
  auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (pos < text->size() && isSpace((*text)[pos])) ++pos;
  bool negative = false;
  if (pos < text->size() && ((*text)[pos] == '-' || (*text)[pos] == '+')) {
    negative = (*text)[pos] == '-';
    ++pos;
  }
  // Wraps modulo 2^32 on overflow, as 32-bit arithmetic does.
  u32 value = 0;
  while (pos < text->size() && (*text)[pos] >= '0' && (*text)[pos] <= '9') {
    value = value * 10 + static_cast<u32>((*text)[pos] - '0');
    ++pos;
  }
  return negative ? 0u - value : value;
}

namespace {

template <void (*kConvert)(char*, size_t)>
u32 ConvertInPlace(ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 address = args.Word(0);
  if (args.Failed() || address == 0) return 0;
  auto text = args.Text(address);
  if (!text) return 0;
  u8* bytes = args.Bytes(address, static_cast<u32>(text->size()));
  if (!bytes) return 0;
  kConvert(reinterpret_cast<char*>(bytes), text->size());
  return 0;
}

}  // namespace

u32 SysStringUpper(RunContext&, ScriptEngine& engine, u32 arguments) {
  return ConvertInPlace<UpperText>(engine, arguments);
}

u32 SysStringLower(RunContext&, ScriptEngine& engine, u32 arguments) {
  return ConvertInPlace<LowerText>(engine, arguments);
}

}  // namespace orb
