#pragma once

// An engine with its memory and a temporary game folder, and helpers that call system functions
// through the engine's table with argument blocks built in script memory, as scripts do.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "TestModules.h"
#include "bindings/RunContext.h"
#include "bindings/SystemFunctions.h"
#include "resource/FileAccess.h"
#include "bindings/RunContext.h"
#include "bindings/SystemFunctions.h"
#include "script/ScriptEngine.h"

namespace orb::test {

// System functions by name: Call(Fn::SaveGame, {...}).
using Fn = SystemFunctionId;

class SystemCallTest : public ::testing::Test {
 protected:
  SystemCallTest() : files(game.Root()), engine(memory, files, run, SystemFunctionTable()) {}

  // Bytes in script memory, with a terminator after them; returns their address.
  u32 Put(std::string_view bytes) {
    u32 address = memory.Allocate(static_cast<u32>(bytes.size()) + 1);
    EXPECT_NE(address, 0u);
    std::memcpy(memory.Host(address), bytes.data(), bytes.size());
    memory.Host(address)[bytes.size()] = 0;
    return address;
  }
  // A UTF-16 text with its terminator.
  u32 PutWide(std::u16string_view text) {
    u32 address = memory.Allocate(static_cast<u32>(text.size() + 1) * 2);
    for (size_t i = 0; i <= text.size(); ++i) {
      WriteLe16(memory.Host(address) + 2 * i, i < text.size() ? text[i] : 0);
    }
    return address;
  }
  // A buffer of size bytes, each set to fill, so a test can see which bytes a function wrote.
  u32 Buffer(u32 size, u8 fill = 0xEE) {
    u32 address = memory.Allocate(size);
    EXPECT_NE(address, 0u);
    std::memset(memory.Host(address), fill, size);
    return address;
  }
  u32 Block(const std::vector<u32>& words) {
    u32 address = memory.Allocate(static_cast<u32>(words.size()) * 4);
    for (size_t i = 0; i < words.size(); ++i) WriteLe32(memory.Host(address) + 4 * i, words[i]);
    return address;
  }
  // Calls entry index of the engine's table with an argument block holding words.
  u32 Call(u32 index, const std::vector<u32>& words = {}) {
    return engine.CallSystemFunction(index, Block(words));
  }
  u32 Call(SystemFunctionId id, const std::vector<u32>& words = {}) {
    return Call(IndexOf(id), words);
  }
  std::string Text(u32 address) { return std::string(*memory.String(address)); }
  std::string Bytes(u32 address, u32 size) {
    return std::string(reinterpret_cast<const char*>(memory.Host(address)), size);
  }
  u32 Word(u32 address) { return *memory.Read32(address); }
  // A fault raised by a call, cleared for the next one.
  FaultKind TakeFault() {
    FaultKind kind = engine.Fault().kind;
    engine.ClearFault();
    return kind;
  }

  TempGame game;
  ScriptMemory memory;
  FileAccess files;
  RunContext run;
  ScriptEngine engine;
};

}  // namespace orb::test
