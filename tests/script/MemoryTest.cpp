/*
 * Checks the block allocator and the bounds of script memory, then the reading and writing of
 * module files. The memory tests place blocks against the limit to reach the edge cases. The
 * module tests build a file in memory, serialize it and parse the bytes again, either intact or
 * damaged.
 */
#include <gtest/gtest.h>

#include "script/ModuleFile.h"
#include "memory/ScriptMemory.h"

namespace orb {
namespace {

TEST(ScriptMemoryTest, BlocksAreAlignedCheckedAndReused) {
  ScriptMemory memory;
  ASSERT_TRUE(memory.IsUsable());
  u32 a = memory.Allocate(10);
  u32 b = memory.AllocateZeroed(100);
  ASSERT_NE(a, 0u);
  EXPECT_GE(a, ScriptMemory::kFirstAddress);
  EXPECT_EQ(a % ScriptMemory::kAlignment, 0u);
  // The size reported is the one asked for, not the rounded space the block takes up.
  EXPECT_EQ(*memory.BlockSize(a), 10u);
  EXPECT_TRUE(memory.Contains(b, 100));
  EXPECT_FALSE(memory.Contains(0, 1));
  // Four bytes from here would end one byte past the limit.
  EXPECT_FALSE(memory.Contains(memory.Limit() - 3, 4));
  // Limit + 0xFFFFFFFF wraps to limit - 1 in 32 bits, so a check on the plain sum would accept it.
  EXPECT_FALSE(memory.Contains(memory.Limit(), 0xFFFFFFFFu));
  EXPECT_FALSE(memory.Read32(8).has_value());

  // Freed neighbours coalesce, so a block as large as both fits where they were.
  EXPECT_TRUE(memory.Free(a));
  EXPECT_FALSE(memory.Free(a));
  EXPECT_TRUE(memory.Free(b));
  // In steps of 16, 10 bytes take up 16 and 100 take up 112. The 128 bytes fit at `a` only if both
  // were merged.
  EXPECT_EQ(memory.Allocate(16 + 112), a);
  // This address now lies inside the new block, where no block starts.
  EXPECT_FALSE(memory.BlockSize(b).has_value());
}

TEST(ScriptMemoryTest, StringsMustEndInsideMemory) {
  ScriptMemory memory;
  u32 block = memory.Allocate(8);
  memory.WriteBytes(block, "abc\0", 4);
  EXPECT_EQ(*memory.String(block), "abc");
  // The allowed length does not count the terminator.
  EXPECT_EQ(*memory.String(block, 3), "abc");
  EXPECT_FALSE(memory.String(block, 2).has_value());  // longer than allowed
  // Characters up to the limit with no terminator before it.
  u32 last = memory.Allocate(16);
  ASSERT_EQ(last + 16, memory.Limit());
  std::vector<u8> filled(16, 'x');
  memory.WriteBytes(last, filled.data(), 16);
  EXPECT_FALSE(memory.String(last).has_value());
}

TEST(ModuleFileTest, EveryByteRoundTrips) {
  MainModuleFile main;
  main.unread = {1, 2, 3, 4, 5, 6};
  main.readBitCount = 77;
  main.names = {{std::string("MAIN\0", 5), 0}, {std::string("NO_TERMINATOR"), 9}};
  main.data = {1, 2, 3, 4, 5, 6, 7, 8};
  main.variables = {{0, 1, 0, 4}, {1, 2, 4, 4}, {9, 9, 2, 2}};
  main.relocations = {{0, 8}};
  main.debugFlag = 0;
  ModuleBody body;
  body.fixups[4] = {{4, 0}, {0, 4}};
  body.fixupPadding = {0xAA, 0xBB};
  // Nine bytes of code with only eight counted as instructions: the odd last byte must survive
  // too.
  body.code = {1, 0, 0, 0, 2, 0, 0, 0, 0x55};
  body.instructionBytes = 8;
  body.trailing = {0xEE};
  // The main module carries its body as serialized bytes, so the body must be complete by now.
  main.body = SerializeModuleBody(body);

  std::vector<u8> bytes = SerializeMainModule(main);
  std::optional<MainModuleFile> parsed = ParseMainModule(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, main);
  EXPECT_EQ(parsed->names[1].Name(), "NO_TERMINATOR");
  std::optional<ModuleBody> parsedBody = ParseModuleBody(parsed->body);
  ASSERT_TRUE(parsedBody);
  EXPECT_EQ(*parsedBody, body);
  EXPECT_EQ(SerializeMainModule(*parsed), bytes);
}

TEST(ModuleFileTest, ErrorsSayWhatIsWrong) {
  ModuleBody body;
  body.code = {0, 0, 0, 0};
  // Serializing does not reject this entry; only parsing does. It starts inside the four code
  // bytes but reaches past them. The message counts lists from 1 and entries from 0, so
  // `fixups[0]` is "list 1".
  body.fixups[0] = {{2, 0}};
  std::vector<u8> bytes = SerializeModuleBody(body);
  ParseError error;
  EXPECT_FALSE(ParseModuleBody(bytes, &error));
  EXPECT_EQ(error.what, "fixup 0 of list 1 lies outside the code block");
  EXPECT_FALSE(ParseModuleBody(std::span<const u8>(bytes).first(6), &error));
  EXPECT_EQ(error.what, "the fixup section size 32 exceeds the file");
}

}  // namespace
}  // namespace orb
