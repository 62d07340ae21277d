/*
 * Carries assembler source from text to a running machine. AssembleFixture and AssembleText give
 * module bytes; BodyOf parses them for tests that look at the contents, while MachineHarness
 * places them in script memory and runs them. Addresses are written into the code as it is loaded,
 * so a harness must have its variables and its library in place before the code that refers to
 * them.
 */
#pragma once

// Helpers shared by the assembler and disassembler tests: fixtures, in-memory sources, and a small
// loader that runs assembled code on the script machine.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Assembler.h"
#include "script/ModuleFile.h"
#include "script/ScriptMachine.h"
#include "memory/ScriptMemory.h"

namespace orb::testing {

inline std::string FixturePath(const std::string& name) {
  return std::string(ORB_TOOL_FIXTURES) + "/" + name;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline AssembleResult AssembleFixture(const std::string& name) {
  std::string path = FixturePath(name);
  return Assemble(ReadText(path), path, AssembleOptions{});
}

// Assembles source as "test.orbasm", with included files taken from files (name -> text).
inline AssembleResult AssembleText(const std::string& source,
                                   const std::map<std::string, std::string>& files = {}) {
  AssembleOptions options;
  options.readFile = [files](const std::string& path) -> std::optional<std::string> {
    auto it = files.find(path);
    // The path must match a key exactly; an include that is not in the map yields no text and is
    // not looked for on disk.
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  return Assemble(source, "test.orbasm", options);
}

inline std::string JoinErrors(const AssembleResult& r) {
  std::string all;
  for (const std::string& e : r.errors) all += e + "\n";
  return all;
}

// The body of any kind of module file, parsed.
inline ModuleBody BodyOf(const std::vector<u8>& file) {
  // Stays empty if the outer parse fails. The test has failed by then, and the empty ModuleBody
  // returned at the end spares callers a check.
  std::vector<u8> body;
  if (DetectModuleFile(file) == ModuleFileType::Main) {
    auto main = ParseMainModule(file);
    EXPECT_TRUE(main.has_value());
    if (main) body = main->body;
  } else {
    auto code = ParseCodeModule(file);
    EXPECT_TRUE(code.has_value());
    if (code) body = code->body;
  }
  auto parsed = ParseModuleBody(body);
  EXPECT_TRUE(parsed.has_value());
  return parsed.value_or(ModuleBody{});
}

// Loads module files into script memory the way the runtime does (data block, string slots,
// data relocations, fixup lists 1, 4 and 5) and runs them on the machine. System functions are
// not available: code under test must not call them.
class MachineHarness {
 public:
  MachineHarness() : m_machine(std::make_unique<ScriptMachine>(m_memory)) {}

  // Call it once, as variables are appended and not replaced. If the main code refers to a
  // library, pass loadCode as false, load the library, then give the main body to LoadBody and run
  // the address it returns, since m_mainCode stays 0.
  void LoadMain(const std::vector<u8>& file, bool loadCode = true) {
    auto main = ParseMainModule(file);
    ASSERT_TRUE(main.has_value());
    m_main = *main;
    if (!m_main.data.empty()) {
      m_data = m_memory.Allocate(static_cast<u32>(m_main.data.size()));
      ASSERT_TRUE(
          m_memory.WriteBytes(m_data, m_main.data.data(), static_cast<u32>(m_main.data.size())));
    }
    for (const VariableRecord& v : m_main.variables) {
      u32 address = m_data + v.offset;
      if (v.kind == static_cast<u8>(VariableKind::String)) {
        // A string variable is reached through a cell that holds the address of its text. With the
        // data block at 0x1000 and an offset of 8, the cell gets 0x1008 and the variable's address
        // is that of the cell.
        u32 slot = m_memory.Allocate(4);
        ASSERT_TRUE(m_memory.Write32(slot, address));
        address = slot;
      }
      m_variables.push_back(address);
    }
    // Both offsets count from the start of the data block: with the block at 0x1000, a cell offset
    // of 4 and a target offset of 12 put 0x100C at 0x1004.
    for (const DataRelocation& r : m_main.relocations)
      ASSERT_TRUE(m_memory.Write32(m_data + r.cellOffset, m_data + r.targetOffset));
    if (loadCode) m_mainCode = LoadBody(m_main.body);
  }

  // Loads a body and applies its fixups; returns the code block's address.
  u32 LoadBody(const std::vector<u8>& bodyBytes) {
    auto body = ParseModuleBody(bodyBytes);
    EXPECT_TRUE(body.has_value());
    if (!body) return 0;
    u32 code = m_memory.Allocate(static_cast<u32>(body->code.size()));
    EXPECT_TRUE(m_memory.WriteBytes(code, body->code.data(), static_cast<u32>(body->code.size())));
    for (unsigned list = 0; list < kFixupListCount; ++list) {
      for (const Fixup& f : body->fixups[list]) {
        u32 value = 0;
        switch (static_cast<FixupList>(list)) {
          case FixupList::Variable:
            EXPECT_LT(f.value, m_variables.size());
            value = f.value < m_variables.size() ? m_variables[f.value] : 0;
            break;
          case FixupList::Library:
            value = m_library + f.value;
            break;
          case FixupList::Self:
            value = code + f.value;
            break;
          default:
            ADD_FAILURE() << "fixup list " << list + 1 << " cannot be run here";
        }
        EXPECT_TRUE(m_memory.Write32(code + f.codeOffset, value));
      }
    }
    return code;
  }

  void LoadLibrary(const std::vector<u8>& file) {
    auto library = ParseCodeModule(file);
    ASSERT_TRUE(library.has_value());
    m_library = LoadBody(library->body);
  }

  RunResult Run(u32 code) {
    m_machine->SetInstructionPointer(code);
    EXPECT_TRUE(m_machine->PushEndMarker());
    // The bound keeps code that never ends from hanging the test. Only a fault is reported here,
    // so the caller has to check the result.
    RunResult r = m_machine->RunBounded(1000000);
    EXPECT_FALSE(m_machine->HasFault()) << FaultKindName(m_machine->Fault().kind);
    return r;
  }
  RunResult RunMain() { return Run(m_mainCode); }

  // Reads four bytes whatever the variable's kind; for a string that is the address of its text.
  // An unknown index throws, and an unreadable address gives 0xDEADBEEF.
  s32 Value(u32 variable) const {
    return static_cast<s32>(m_memory.Read32(m_variables.at(variable)).value_or(0xDEADBEEF));
  }
  u32 DataAddress(u32 offset) const { return m_data + offset; }
  u32 VariableAddress(u32 variable) const { return m_variables.at(variable); }
  ScriptMemory& Memory() { return m_memory; }

 private:
  // Declared before m_machine, which is built on it: members are built in this order and destroyed
  // in reverse.
  ScriptMemory m_memory;
  std::unique_ptr<ScriptMachine> m_machine;
  MainModuleFile m_main;
  u32 m_data = 0;
  u32 m_library = 0;
  u32 m_mainCode = 0;
  std::vector<u32> m_variables;
};

}  // namespace orb::testing
