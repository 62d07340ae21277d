#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SystemCallFixture.h"
#include "bindings/Arguments.h"
#include "bindings/EngineFunctions.h"
#include "bindings/Formatter.h"

namespace orb {
namespace {

using namespace std::string_literals;
using test::SystemCallTest;

constexpr u32 kStringCopy = IndexOf(SystemFunctionId::StringCopy);
constexpr u32 kStringMid = IndexOf(SystemFunctionId::StringMid);
constexpr u32 kStringCopyUntil = IndexOf(SystemFunctionId::StringCopyUntil);
constexpr u32 kStringAppend = IndexOf(SystemFunctionId::StringAppend);
constexpr u32 kStringLength = IndexOf(SystemFunctionId::StringLength);
constexpr u32 kStringCompare = IndexOf(SystemFunctionId::StringCompare);
constexpr u32 kStringCompareN = IndexOf(SystemFunctionId::StringCompareN);
constexpr u32 kStringFormat = IndexOf(SystemFunctionId::StringFormat);
constexpr u32 kStringToInt = IndexOf(SystemFunctionId::StringToInt);
constexpr u32 kStringUpper = IndexOf(SystemFunctionId::StringUpper);
constexpr u32 kStringLower = IndexOf(SystemFunctionId::StringLower);

TEST_F(SystemCallTest, CopyAndAppendReturnTheDestination) {
  u32 dest = Buffer(32);
  EXPECT_EQ(Call(kStringCopy, {dest, Put("\x82\xA0"
                                         "abc")}),
            dest);
  EXPECT_EQ(Bytes(dest, 7),
            "\x82\xA0"
            "abc\0\xEE"s);
  EXPECT_EQ(Call(kStringAppend, {dest, Put("de")}), dest);
  EXPECT_EQ(Text(dest),
            "\x82\xA0"
            "abcde");
  EXPECT_EQ(Call(kStringLength, {dest}), 7u);
  EXPECT_EQ(Call(kStringLength, {Put("")}), 0u);
  // Appending a text to itself doubles it.
  u32 self = Put(std::string("xy") + std::string(8, '\0'));
  Call(kStringAppend, {self, self});
  EXPECT_EQ(Text(self), "xyxy");
}

TEST_F(SystemCallTest, StringMidCopiesExactlyCountBytes) {
  u32 source = Put(std::string("ab\0zz", 5));
  struct Case {
    s32 offset;
    s32 count;
    std::string expected;  // the destination's first six bytes afterwards
  };
  const Case cases[] = {
      {0, 2, "ab\0\xEE\xEE\xEE"s},
      {1, 1, "b\0\xEE\xEE\xEE\xEE"s},
      {0, 0, "\0\xEE\xEE\xEE\xEE\xEE"s},
      {0, -3, "\0\xEE\xEE\xEE\xEE\xEE"s},
      // Past the source's terminator: the terminator and the bytes after it come along.
      {0, 5, "ab\0zz\0"s},
      {3, 2, "zz\0\xEE\xEE\xEE"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " " << c.count);
    u32 dest = Buffer(8);
    EXPECT_EQ(
        Call(kStringMid, {dest, static_cast<u32>(c.offset), source, static_cast<u32>(c.count)}),
        0u);
    EXPECT_EQ(Bytes(dest, 6), c.expected);
  }
}

TEST_F(SystemCallTest, StringCopyUntilStopsAtTheByte) {
  u32 source = Put("key=value;x");
  struct Case {
    u32 offset;
    u32 stop;
    const char* expected;
  };
  const Case cases[] = {
      {0, '=', "key"},         {4, ';', "value"},
      {0, '#', "key=value;x"},  // no stop byte: to the end
      {0, 0x13D, "key"},        // only the low byte counts
      {0, 0, "key=value;x"},   {11, ';', ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    u32 dest = Buffer(16);
    EXPECT_EQ(Call(kStringCopyUntil, {dest, c.offset, source, c.stop}), 0u);
    EXPECT_EQ(Text(dest), c.expected);
  }
}

TEST_F(SystemCallTest, StringCompareNCountsTheStepsNotCompleted) {
  struct Case {
    const char* a;
    const char* b;
    u32 offsetA;
    u32 offsetB;
    s32 n;
    u32 expected;
  };
  const Case cases[] = {
      {"abc", "abc", 0, 0, 5, 2},  // both end before five steps
      {"abc", "abc", 0, 0, 3, 0},
      {"abc", "abd", 0, 0, 3, 1},  // the step that differs is not
                                   // completed
      {"abc", "abd", 0, 0, 2, 0},
      {"abc", "xbc", 0, 0, 3, 3},
      {"ab", "abc", 0, 0, 3, 1},
      {"xxabc", "abc", 2, 0, 3, 0},
      {"abc", "zzabd", 0, 2, 4, 2},
      {"abc", "abc", 0, 0, 0, 0},
      {"abc", "abc", 0, 0, -4, 0},
      {"", "abc", 0, 0, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.n);
    EXPECT_EQ(
        Call(kStringCompareN, {c.offsetA, c.offsetB, Put(c.a), Put(c.b), static_cast<u32>(c.n)}),
        c.expected);
  }
}

TEST_F(SystemCallTest, StringToIntReadsSpaceSignAndDigits) {
  struct Case {
    const char* text;
    s32 expected;
  };
  const Case cases[] = {
      {"42", 42},
      {"  -42x", -42},
      {"+7", 7},
      {"\t\n\v\f\r 12", 12},
      {"", 0},
      {"abc", 0},
      {"- 5", 0},
      {"--5", 0},
      {"0012", 12},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"4294967297", 1},  // wraps modulo 2^32
      {"\x82\x4F", 0},    // a full-width digit is no digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(static_cast<s32>(Call(kStringToInt, {Put(c.text)})), c.expected);
  }
  EXPECT_EQ(Call(kStringToInt, {0}), 0u);
  EXPECT_EQ(TakeFault(), FaultKind::None);
}

TEST_F(SystemCallTest, StringCompareFoldsCaseThenPutsLowerCaseFirst) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"abc", "abc", 0},
      {"abc", "abd", -1},
      {"ab", "abc", -1},
      {"", "a", -1},
      {"a", "A", -1},  // equal but for case: lower case first
      {"A", "a", 1},
      {"Ab", "aC", -1},  // a letter difference outweighs an earlier case difference
      {"aB", "Ab", -1},  // the first case difference decides
      {"B", "a", 1},
      {"_", "a", -1},  // letters compare as lower case, so '_' comes before them
      {"Z", "_", 1},
      {"1", "a", -1},
      {"a", "\x82\xA0",
       -1},  // one-byte characters before two-byte ones starting with a higher byte
      {"\xB1", "\x82\xA0", 1},       // a half-width katakana byte after lead byte 0x82
      {"\x82\x81", "\x82\x60", -1},  // full-width a and A: case pair, lower first
      {"\x82\x81"
       "b",
       "\x82\x60"
       "a",
       1},
      // Trail bytes are never letters: 0x8341 and 0x8361 are different characters.
      {"\x83\x41", "\x83\x61", -1},
      {"\x83\x61", "\x83\x41", 1},
      {"a\x82", "a\x82\x40", -1},  // a lead byte at the end stands alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
    EXPECT_EQ(static_cast<s32>(Call(kStringCompare, {Put(c.a), Put(c.b)})), c.expected);
    EXPECT_EQ(CompareText(c.b, c.a), -c.expected);
  }
}

TEST_F(SystemCallTest, UpperAndLowerConvertInPlaceWithoutTouchingTrailBytes) {
  struct Case {
    const char* text;
    const char* upper;
    const char* lower;
  };
  const Case cases[] = {
      {"abcXYZ019_@[`{", "ABCXYZ019_@[`{", "abcxyz019_@[`{"},
      // 0x8361 and 0x8341 are katakana whose trail bytes look like 'a' and 'A'.
      {"\x83\x61\x83\x41", "\x83\x61\x83\x41", "\x83\x61\x83\x41"},
      // Full-width Latin, Greek and Cyrillic letters (the Cyrillic lower case skips 0x847F).
      {"\x82\x81\x82\x60", "\x82\x60\x82\x60", "\x82\x81\x82\x81"},
      {"\x83\xBF\x83\x9F", "\x83\x9F\x83\x9F", "\x83\xBF\x83\xBF"},
      {"\x84\x70\x84\x80\x84\x91\x84\x4F", "\x84\x40\x84\x4F\x84\x60\x84\x4F",
       "\x84\x70\x84\x80\x84\x91\x84\x80"},
      {"\xB1\xDF", "\xB1\xDF", "\xB1\xDF"},  // half-width katakana has no case
      {"a\x82", "A\x82", "a\x82"},           // a lead byte at the end stands alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    u32 upper = Put(c.text);
    u32 lower = Put(c.text);
    EXPECT_EQ(Call(kStringUpper, {upper}), 0u);
    EXPECT_EQ(Call(kStringLower, {lower}), 0u);
    EXPECT_EQ(Text(upper), c.upper);
    EXPECT_EQ(Text(lower), c.lower);
  }
  EXPECT_EQ(Call(kStringUpper, {0}), 0u);
  EXPECT_EQ(Call(kStringLower, {0}), 0u);
  EXPECT_EQ(TakeFault(), FaultKind::None);
}

// StringFormat
// -------------------------------------------------------------------------------------

// A value of a format case: a word, or a text (narrow or UTF-16) put into script memory first.
struct Value {
  Value(u32 w) : word(w) {}                    // NOLINT: the table reads better without wrappers
  Value(s32 w) : word(static_cast<u32>(w)) {}  // NOLINT
  static Value Narrow(std::string t) {
    Value v(0u);
    v.text = std::move(t);
    v.kind = 1;
    return v;
  }
  static Value Wide(std::u16string t) {
    Value v(0u);
    v.wide = std::move(t);
    v.kind = 2;
    return v;
  }
  u32 word = 0;
  int kind = 0;
  std::string text;
  std::u16string wide;
};

Value T(std::string t) {
  return Value::Narrow(std::move(t));
}
Value W(std::u16string t) {
  return Value::Wide(std::move(t));
}

TEST_F(SystemCallTest, StringFormatFollowsTheWvsprintfRules) {
  struct Case {
    const char* format;
    std::vector<Value> values;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain \x82\xA0 text", {}, "plain \x82\xA0 text"},
      {"%d", {42}, "42"},
      {"%d", {-42}, "-42"},
      {"%i", {INT32_MIN}, "-2147483648"},
      {"%u", {0xFFFFFFFFu}, "4294967295"},
      {"%d", {0xFFFFFFFFu}, "-1"},
      {"%x %X", {0xBEEFu, 0xBEEFu}, "beef BEEF"},
      {"%#x %#X", {0x1Fu, 0x1Fu}, "0x1f 0X1F"},
      {"%#x", {0u}, "0x0"},
      {"%#d", {5}, "5"},  // the prefix is for hexadecimal only
      {"[%5d]", {42}, "[   42]"},
      {"[%-5d]", {42}, "[42   ]"},
      {"[%05d]", {42}, "[00042]"},
      {"[%05d]", {-42}, "[-0042]"},
      {"[%-05d]", {42}, "[42   ]"},  // left alignment cancels the zero flag
      {"[%.3d]", {7}, "[007]"},
      {"[%.3d]", {-7}, "[-007]"},
      {"[%.0d]", {0}, "[0]"},  // a zero is always written
      {"[%8.3d]", {-7}, "[    -007]"},
      {"[%#06x]", {0x1Fu}, "[0x001f]"},
      {"[%#8.4X]", {0x1Fu}, "[  0X001F]"},
      {"[%2d]", {12345}, "[12345]"},  // the width is a minimum
      {"%hd", {0x1FFFFu}, "-1"},      // h truncates to 16 bits
      {"%hu", {0x12345u}, "9029"},
      {"%hx", {0xABCD1234u}, "1234"},
      {"%ld %lu %lx", {-5, 0xFFFFFFFFu, 0xABu}, "-5 4294967295 ab"},  // l changes nothing
      {"%p", {0x1234ABu}, "001234AB"},
      {"%c%c", {'A', 0x142}, "AB"},  // the low byte of the word
      {"[%3c][%-3c]", {'A', 'B'}, "[  A][B  ]"},
      {"%hc", {'x'}, "x"},
      {"%s", {T("abc")}, "abc"},
      {"[%5s][%-5s]", {T("abc"), T("abc")}, "[  abc][abc  ]"},
      {"[%.2s]", {T("abc")}, "[ab]"},
      {"[%.0s]", {T("abc")}, "[abc]"},    // precision 0 is no precision
      {"[%05s]", {T("abc")}, "[  abc]"},  // texts are padded with spaces
      {"%hs", {T("\x82\xA0")}, "\x82\xA0"},
      {"%s", {0u}, "(null)"},
      {"[%.3s][%8s]", {0u, 0u}, "[(nu][  (null)]"},
      {"%S|%ls|%ws", {W(u"ab"), W(u"\u3042"), W(u"c")}, "ab|\x82\xA0|c"},
      {"%.1S", {W(u"xyz")}, "x"},
      {"%S", {0u}, "(null)"},
      {"%C%lc%hC",
       {0x3042u, 'A', 'b'},
       "\x82\xA0"
       "Ab"},
      {"%%", {}, "%"},
      {"100%% %d%%", {5}, "100% 5%"},
      // Unknown conversions: the character is copied, the flags and width are dropped, and no
      // value is used.
      {"%q%d", {5}, "q5"},
      {"%-08.3q", {}, "q"},
      {"%*d", {5}, "*d"},
      {"%lld", {5}, "ld"},
      {"%I64d", {5}, "I64d"},
      // The flags come in the order -, #, 0 only.
      {"%0-5d", {42}, "-5d"},
      {"%#-5x", {1}, "-5x"},
      {"%-#5x|", {1}, "0x1  |"},
      {"ab%", {}, "ab"},
      {"%5", {}, ""},
      {"%s=%d (%x)", {T("hp"), 99, 255u}, "hp=99 (ff)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::vector<u32> words = {0, Put(c.format)};
    for (const Value& v : c.values) {
      words.push_back(v.kind == 1 ? Put(v.text) : v.kind == 2 ? PutWide(v.wide) : v.word);
    }
    u32 dest = Buffer(64);
    words[0] = dest;
    EXPECT_EQ(Call(kStringFormat, words), 0u);
    EXPECT_EQ(TakeFault(), FaultKind::None);
    EXPECT_EQ(Text(dest), c.expected);
  }
}

TEST_F(SystemCallTest, StringFormatWritesAZeroCharacterAndGoesOn) {
  u32 dest = Buffer(8);
  Call(kStringFormat, {dest, Put("a%cb"), 0});
  EXPECT_EQ(Bytes(dest, 5), "a\0b\0\xEE"s);
}

TEST_F(SystemCallTest, StringFormatStopsAt1024Bytes) {
  struct Case {
    const char* what;
    const char* format;
    std::vector<u32> values;
    std::string expected;
  };
  const std::string long1100(1100, 'x');
  const std::vector<Case> cases = {
      {"a long text", "%s", {Put(long1100)}, std::string(1024, 'x')},
      {"a wide field", "ab%2000d", {7}, "ab" + std::string(1022, ' ')},
      {"digits cut", "%1020s%d", {Put("q"), 123456}, std::string(1019, ' ') + "q1234"},
      // Nothing past the limit is read, not even a wild address.
      {"values past the limit", "%1024d%s", {1, 0xFFFFFF00u}, std::string(1023, ' ') + "1"},
      {"a long format", long1100.c_str(), {}, std::string(1024, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<u32> words = {Buffer(1100), Put(c.format)};
    words.insert(words.end(), c.values.begin(), c.values.end());
    Call(kStringFormat, words);
    EXPECT_EQ(TakeFault(), FaultKind::None);
    EXPECT_EQ(Bytes(words[0], 1026), c.expected + "\0\xEE"s);
  }
}

TEST_F(SystemCallTest, StringFormatFaultsOnUnusableAddresses) {
  u32 dest = Buffer(64);
  Call(kStringFormat, {dest, Put("%s"), 0xFFFFFF00u});
  EXPECT_EQ(TakeFault(), FaultKind::BadArgument);
  Call(kStringFormat, {dest, Put("%S"), 0xFFFFFF00u});
  EXPECT_EQ(TakeFault(), FaultKind::BadArgument);
  Call(kStringFormat, {dest, 0});
  EXPECT_EQ(TakeFault(), FaultKind::BadArgument);
  Call(kStringFormat, {0, Put("x")});
  EXPECT_EQ(TakeFault(), FaultKind::BadArgument);

  // A value list that runs off the end of script memory: the block's last word is the format's.
  u32 format = Put("%d");
  u32 last = memory.Allocate(4096);
  ASSERT_EQ(last + 4096, memory.Limit());
  u32 block = memory.Limit() - 8;
  WriteLe32(memory.Host(block), dest);
  WriteLe32(memory.Host(block + 4), format);
  engine.CallSystemFunction(kStringFormat, block);
  EXPECT_EQ(TakeFault(), FaultKind::BadArgument);
}

TEST_F(SystemCallTest, FormatterTakesItsValuesAndLimitFromTheCaller) {
  // As a drawing function would use it: values from word 4 on, at most 8 bytes.
  u32 block = Block({1, 2, 3, Put("%d-%s-%d"), 77, Put("abcdef"), 5});
  Arguments args(engine, block);
  std::optional<std::string> text = FormatScriptText(args, *memory.Read32(block + 12), 4, 8);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "77-abcde");
}

}  // namespace
}  // namespace orb
