#include "script/ScriptEngine.h"

#include <algorithm>
#include <cstring>

#include "common/Encoding.h"
#include "resource/FileAccess.h"
#include "script/SavedGames.h"
#include "common/Clock.h"
#include "common/Diagnostics.h"

namespace orb {
namespace {

constexpr const char* kScriptFolder = "SCRIPT\\";
constexpr const char* kLibraryName = "FUNC_LIB";
// A read-text log is one bit per message; no game has anywhere near this many messages, so a larger
// count is a damaged file rather than a reason to allocate hundreds of megabytes.
constexpr u32 kMaxReadTextBits = u32{1} << 28;

// Module names are compared in upper case; trail bytes of two-byte characters are left alone.
std::string UpperCaseName(const std::string& name) {
  std::string out = name;
  for (size_t i = 0; i < out.size(); ++i) {
    u8 c = static_cast<u8>(out[i]);
    if (IsSjisLeadByte(c)) {
      ++i;
    } else if (c >= 'a' && c <= 'z') {
      out[i] = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

}  // namespace

ScriptEngine::ScriptEngine(ScriptMemory& memory, FileAccess& files, RunContext& run,
                           const SystemFunction* functions, EngineMode mode)
    : ScriptMachine(memory, mode), m_files(files), m_run(run) {
  std::copy_n(functions, kSystemFunctionCount, m_systemFunctions);
  SetSystemFunctionTable(run, m_systemFunctions, kSystemFunctionCount);
  // Every engine reseeds the generator as it is made.
  m_random.Seed(static_cast<s32>(TickCount()));
}

ScriptEngine::~ScriptEngine() {
  // The message display holds addresses in this engine's modules and data.
  if (m_resetMessages) m_resetMessages(*this);
  for (u32 block : m_trackedBlocks) Memory().Free(block);
  m_trackedBlocks.clear();
  WriteSystemFilesAtExit(*this);
  FreeCopy(m_live);
  FreeCopy(m_initial);
  FreeCopy(m_snapshot);
  for (LoadedModule& module : m_modules) FreeModule(module);
}

void ScriptEngine::SetSystemFunction(SystemFunctionId id, SystemFunction function) {
  m_systemFunctions[IndexOf(id)] = function;
}

void ScriptEngine::SetSystemFunction(u32 index, SystemFunction function) {
  if (index < kSystemFunctionCount) m_systemFunctions[index] = function;
}

u32 ScriptEngine::VariableAddress(u32 index) const {
  return index < m_live.variables.size() ? m_live.variables[index].address : 0;
}

void ScriptEngine::FreeCopy(DataCopy& copy) {
  if (copy.block) Memory().Free(copy.block);
  if (copy.slots) Memory().Free(copy.slots);
  copy = {};
}

void ScriptEngine::FreeModule(LoadedModule& module) {
  if (module.code) ForgetBlock(module.code);
  if (module.code) Memory().Free(module.code);
  module = {};
}

ModuleLoadResult ScriptEngine::LoadModule(const std::string& name) {
  std::string path = std::string(kScriptFolder) + name + ".SOB";
  ResourceBuffer file;
  if (file.Load(m_files, path.c_str()) != LoadResult::Loaded) {
    m_loadFailure = file.Failure();
    return ModuleLoadResult::CannotRead;
  }
  // The image is released when this returns, in every case.
  ModuleLoadResult result = LoadModuleImage(name, std::span<const u8>(file.Data(), file.Size()));
  if (result != ModuleLoadResult::Loaded && !m_loadFailureNamesFile) {
    m_loadFailure = Cp932ToUtf8Lossy(path) + ": " + m_loadFailure;
  }
  return result;
}

ModuleLoadResult ScriptEngine::Refuse(std::string why, FailureText text) {
  m_loadFailure = std::move(why);
  m_loadFailureNamesFile = text == FailureText::NamesItsFile;
  return ModuleLoadResult::Invalid;
}

ModuleLoadResult ScriptEngine::LoadModuleImage(const std::string& name, std::span<const u8> bytes) {
  m_loadFailure.clear();
  m_loadFailureNamesFile = false;
  switch (DetectModuleFile(bytes)) {
    case ModuleFileType::Main:
      return LoadMain(bytes);
    case ModuleFileType::Module: {
      if (!m_mainLoaded) return Refuse("a module file where the main module (SOB1) must come first");
      std::string wanted = UpperCaseName(name);
      // Entry 0 is the main module itself, which can never be loaded again.
      for (u32 i = 1; i < m_moduleNames.size(); ++i) {
        if (m_moduleNames[i].name != wanted) continue;
        // A file too short to hold its header is as damaged as one whose body does not parse.
        ParseError error;
        std::optional<std::span<const u8>> body = CodeModuleBody(bytes, &error);
        if (!body) return Refuse(error.what);
        m_moduleIndexStack.push_back(i);
        ModuleLoadResult result = LoadModuleBody(*body, false);
        if (result == ModuleLoadResult::Invalid) m_moduleIndexStack.pop_back();
        return result;
      }
      return Refuse("the main module lists no module of that name");
    }
    case ModuleFileType::Library:
      return Refuse("a function library where a module was asked for");
    case ModuleFileType::Unknown:
      break;
  }
  return Refuse("not a script file (its first bytes are not SOB0, SOB1 or SOB2)");
}

bool ScriptEngine::BuildCopy(DataCopy& copy, const MainModuleFile& file) {
  ScriptMemory& memory = Memory();
  if (!file.data.empty()) {
    copy.block = memory.Allocate(static_cast<u32>(file.data.size()));
    if (!copy.block) return false;
    std::memcpy(memory.Host(copy.block), file.data.data(), file.data.size());
  }
  u32 stringCount = 0;
  for (const VariableRecord& v : file.variables) {
    if (v.kind == static_cast<u8>(VariableKind::String)) ++stringCount;
  }
  if (stringCount > 0) {
    copy.slots = memory.Allocate(stringCount * 4);
    if (!copy.slots) return false;
  }
  copy.variables.reserve(file.variables.size());
  for (const VariableRecord& v : file.variables) {
    VariableEntry entry{copy.block + v.offset, v.kind, v.cls, v.size};
    if (v.kind == static_cast<u8>(VariableKind::String)) {
      // The slot holds the address of the characters; the entry (and fixup list 1) the slot's.
      u32 slot = copy.slots + static_cast<u32>(copy.stringSlots.size()) * 4;
      memory.Write32(slot, copy.block + v.offset);
      copy.stringSlots.push_back(slot);
      entry.address = slot;
    }
    copy.variables.push_back(entry);
  }
  // Each copy's pointers point into that same copy, never into another.
  for (const DataRelocation& d : file.relocations) {
    memory.Write32(copy.block + d.cellOffset, copy.block + d.targetOffset);
  }
  return true;
}

ModuleLoadResult ScriptEngine::LoadMain(std::span<const u8> bytes) {
  if (m_mainLoaded) return Refuse("a second main module (SOB1)");
  m_mainLoaded = true;
  ParseError error;
  std::optional<MainModuleFile> file = ParseMainModule(bytes, &error);
  if (!file) return Refuse(error.what + " (at byte " + std::to_string(error.offset) + ")");
  if (file->readBitCount > kMaxReadTextBits)
    return Refuse("its read-text log of " + std::to_string(file->readBitCount) + " bits is far larger than any game's");

  m_moduleNames.clear();
  for (const ModuleNameEntry& entry : file->names) {
    m_moduleNames.push_back({entry.Name(), entry.firstReadBit});
  }
  SetReadTextBitCount(file->readBitCount);

  m_dataBlockSize = static_cast<u32>(file->data.size());
  if (!BuildCopy(m_live, *file) || !BuildCopy(m_initial, *file) || !BuildCopy(m_snapshot, *file))
    return Refuse("its data block does not fit in script memory");
  if (file->debugFlag != 0) {
    m_loadFailure = "a script built for debugging";
    return ModuleLoadResult::DebugScript;
  }

  ResourceBuffer library;
  std::string libraryPath = std::string(kScriptFolder) + kLibraryName + ".SOB";
  if (library.Load(m_files, libraryPath.c_str()) == LoadResult::Loaded) {
    std::span<const u8> libraryBytes(library.Data(), library.Size());
    const std::string name = Cp932ToUtf8Lossy(libraryPath) + ": ";
    constexpr FailureText kNamed = FailureText::NamesItsFile;
    if (DetectModuleFile(libraryBytes) != ModuleFileType::Library)
      return Refuse(name + "not a function library (its first bytes are not SOB2)", kNamed);
    ParseError error;
    std::optional<std::span<const u8>> body = CodeModuleBody(libraryBytes, &error);
    if (!body) return Refuse(name + error.what, kNamed);
    if (LoadModuleBody(*body, true) != ModuleLoadResult::Loaded)
      return Refuse(name + m_loadFailure, kNamed);
  } else if (!library.Absent()) {
    // A library that is there but cannot be read is no reason to stop, as before; it is worth a
    // word, though.
    ReportProblem(library.Failure());
  }
  m_moduleIndexStack.push_back(0);
  return LoadModuleBody(std::span<const u8>(file->body), false);
}

ModuleLoadResult ScriptEngine::LoadModuleBody(std::span<const u8> bytes, bool isLibrary) {
  ParseError error;
  std::optional<ModuleBody> body = ParseModuleBody(bytes, &error);
  if (!body) return Refuse(error.what);

  // Every value is checked before anything is allocated, so a module that lies leaves no trace.
  for (const Fixup& f : body->fixups[static_cast<u32>(FixupList::Variable)]) {
    if (f.value >= m_live.variables.size())
      return Refuse("it names variable " + std::to_string(f.value) + ", which the main module does not have");
  }
  for (const Fixup& f : body->fixups[static_cast<u32>(FixupList::SystemFunction)]) {
    if (f.value >= kSystemFunctionCount)
      return Refuse("it names system function " + std::to_string(f.value) + ", which does not exist");
  }
  // Entries of the reserved list would read a table that is never filled.
  if (!body->fixups[static_cast<u32>(FixupList::Reserved)].empty())
    return Refuse("its third fixup list, which no loader fills, is not empty");
  // Without a library the words stay plain numbers below the first valid address, so a call
  // through one faults cleanly.
  if (m_libraryBase != 0) {
    for (const Fixup& f : body->fixups[static_cast<u32>(FixupList::Library)]) {
      if (f.value > m_librarySize) return Refuse("it calls past the end of the function library");
    }
  }
  const u32 codeSize = static_cast<u32>(body->code.size());
  for (const Fixup& f : body->fixups[static_cast<u32>(FixupList::Self)]) {
    if (f.value > codeSize) return Refuse("it points past the end of its own code");
  }

  ScriptMemory& memory = Memory();
  LoadedModule module;
  module.code = memory.Allocate(codeSize);
  if (!module.code) return Refuse("its code does not fit in script memory");
  module.codeSize = codeSize;
  module.instructionBytes = body->instructionBytes;
  if (codeSize) std::memcpy(memory.Host(module.code), body->code.data(), codeSize);
  m_modules.push_back(module);

  auto patch = [&](FixupList list, auto wordFor) {
    for (const Fixup& f : body->fixups[static_cast<u32>(list)]) {
      memory.Write32(module.code + f.codeOffset, wordFor(f.value));
    }
  };
  patch(FixupList::Variable, [&](u32 v) { return m_live.variables[v].address; });
  // Scripts name system functions by index, and OpCallSystem calls through the table by it.
  patch(FixupList::SystemFunction, [](u32 v) { return v; });
  patch(FixupList::Library, [&](u32 v) { return m_libraryBase + v; });
  patch(FixupList::Self, [&](u32 v) { return module.code + v; });

  if (body->debugFlag != 0) {
    m_loadFailure = "a script built for debugging";
    return ModuleLoadResult::DebugScript;
  }
  if (isLibrary) {
    m_libraryBase = module.code;
    m_librarySize = codeSize;
  }
  m_currentCode = module.code;
  SetInstructionPointer(module.code);
  if (!PushEndMarker()) return Refuse("the script stack is full");
  // In native mode the instructions (not the constant data after them) are translated. A module
  // that cannot be translated runs on the interpreter, with the same effects, only slower.
  if (IsNative() && TranslateBlock(module.code, module.instructionBytes) != 0) {
    std::string name = isLibrary ? kLibraryName : "a module";
    if (!isLibrary && !m_moduleIndexStack.empty() && m_moduleIndexStack.back() < m_moduleNames.size())
      name = Cp932ToUtf8Lossy(m_moduleNames[m_moduleIndexStack.back()].name);
    ReportProblem("script " + name + " could not be translated to native code; it runs on the interpreter");
  }
  return ModuleLoadResult::Loaded;
}

void ScriptEngine::PopModule() {
  if (!m_moduleIndexStack.empty()) m_moduleIndexStack.pop_back();
  if (m_modules.empty()) return;
  FreeModule(m_modules.back());
  m_modules.pop_back();
}

}  // namespace orb
