#pragma once

// Small builders for module files and temporary game folders, shared by the script tests.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/ByteVector.h"
#include "script/ModuleFile.h"
#include "script/Opcodes.h"

namespace orb::test {

// Emits code words and records the fixups that give them meaning.
class CodeBuilder {
 public:
  u32 Here() const { return static_cast<u32>(m_body.code.size()); }

  CodeBuilder& Word(u32 w) {
    AppendLe32(m_body.code, w);
    return *this;
  }
  CodeBuilder& Op(Opcode op) { return Word(static_cast<u32>(op)); }
  // A word holding the address of an offset inside this module's code.
  CodeBuilder& Self(u32 offset) { return Fix(FixupList::Self, offset); }
  // A word holding the address of variable index.
  CodeBuilder& Var(u32 index) { return Fix(FixupList::Variable, index); }
  CodeBuilder& Sys(u32 index) { return Fix(FixupList::SystemFunction, index); }
  CodeBuilder& Lib(u32 offset) { return Fix(FixupList::Library, offset); }
  CodeBuilder& Fix(FixupList list, u32 value) {
    m_body.fixups[static_cast<u32>(list)].push_back({Here(), value});
    return Word(0);
  }
  // Patches word at a byte offset emitted earlier (for forward references).
  void SetWord(u32 offset, u32 w) { WriteLe32(m_body.code.data() + offset, w); }
  void SetFixupValue(u32 codeOffset, u32 value) {
    for (auto& list : m_body.fixups) {
      for (Fixup& f : list) {
        if (f.codeOffset == codeOffset) f.value = value;
      }
    }
  }
  // Everything emitted so far counts as instructions; what follows as constant data.
  void EndInstructions() { m_body.instructionBytes = Here(); }

  ModuleBody& Body() {
    if (m_body.instructionBytes == 0) m_body.instructionBytes = Here();
    return m_body;
  }
  std::vector<u8> Serialize() { return SerializeModuleBody(Body()); }

 private:
  ModuleBody m_body;
};

inline ModuleNameEntry Name(const std::string& name, u32 firstBit = 0) {
  return {name + std::string(1, '\0'), firstBit};
}

inline MainModuleFile MainWith(CodeBuilder& code, std::vector<std::string> modules = {"MAIN"}) {
  MainModuleFile file;
  for (const std::string& m : modules) file.names.push_back(Name(m));
  file.body = code.Serialize();
  return file;
}

inline std::vector<u8> CodeModule(CodeBuilder& code, CodeModuleKind kind = CodeModuleKind::Module) {
  CodeModuleFile file;
  file.kind = kind;
  file.body = code.Serialize();
  return SerializeCodeModule(file);
}

// A temporary game folder with a SCRIPT folder, removed at the end of the test.
class TempGame {
 public:
  TempGame() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orb-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    m_root = made ? made : pattern;
    std::filesystem::create_directories(m_root / "SCRIPT");
  }
  ~TempGame() {
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  std::string Root() const { return m_root.string(); }
  void Write(const std::string& relative, const std::vector<u8>& bytes) const {
    std::filesystem::path p = m_root / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void WriteScript(const std::string& module, const std::vector<u8>& bytes) const {
    Write("SCRIPT/" + module + ".SOB", bytes);
  }

 private:
  std::filesystem::path m_root;
};

}  // namespace orb::test
