#include "script/ScriptEngine.h"

#include <algorithm>
#include <cstring>

#include "common/Encoding.h"
#include "resource/FileAccess.h"
#include "script/SavedGames.h"
#include "common/Clock.h"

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
                           const SystemFunction* functions)
    : ScriptMachine(memory), m_files(files), m_run(run) {
  std::copy_n(functions, kSystemFunctionCount, m_systemFunctions);
  SetSystemFunctionTable(run, m_systemFunctions, kSystemFunctionCount);
  // Every engine reseeds the generator as it is made.
  m_random.Seed(static_cast<s32>(TickCount()));
}

ScriptEngine::~ScriptEngine() {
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
  if (module.code) Memory().Free(module.code);
  module = {};
}

ModuleLoadResult ScriptEngine::LoadModule(const std::string& name) {
  std::string path = std::string(kScriptFolder) + name + ".SOB";
  ResourceBuffer file;
  if (file.Load(m_files, path.c_str()) != LoadResult::Loaded) return ModuleLoadResult::CannotRead;
  // The image is released when this returns, in every case.
  return LoadModuleImage(name, std::span<const u8>(file.Data(), file.Size()));
}

ModuleLoadResult ScriptEngine::LoadModuleImage(const std::string& name, std::span<const u8> bytes) {
  switch (DetectModuleFile(bytes)) {
    case ModuleFileType::Main:
      return LoadMain(bytes);
    case ModuleFileType::Module: {
      if (!m_mainLoaded) return ModuleLoadResult::Invalid;
      std::string wanted = UpperCaseName(name);
      // Entry 0 is the main module itself, which can never be loaded again.
      for (u32 i = 1; i < m_moduleNames.size(); ++i) {
        if (m_moduleNames[i].name != wanted) continue;
        // A file too short to hold its header is as damaged as one whose body does not parse.
        std::optional<std::span<const u8>> body = CodeModuleBody(bytes);
        if (!body) return ModuleLoadResult::Invalid;
        m_moduleIndexStack.push_back(i);
        ModuleLoadResult result = LoadModuleBody(*body, false);
        if (result == ModuleLoadResult::Invalid) m_moduleIndexStack.pop_back();
        return result;
      }
      return ModuleLoadResult::Invalid;
    }
    case ModuleFileType::Library:
    case ModuleFileType::Unknown:
      break;
  }
  return ModuleLoadResult::Invalid;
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
  if (m_mainLoaded) return ModuleLoadResult::Invalid;
  m_mainLoaded = true;
  std::optional<MainModuleFile> file = ParseMainModule(bytes);
  if (!file || file->readBitCount > kMaxReadTextBits) return ModuleLoadResult::Invalid;

  m_moduleNames.clear();
  for (const ModuleNameEntry& entry : file->names) {
    m_moduleNames.push_back({entry.Name(), entry.firstReadBit});
  }
  SetReadTextBitCount(file->readBitCount);

  m_dataBlockSize = static_cast<u32>(file->data.size());
  if (!BuildCopy(m_live, *file) || !BuildCopy(m_initial, *file) || !BuildCopy(m_snapshot, *file))
    return ModuleLoadResult::Invalid;
  if (file->debugFlag != 0) return ModuleLoadResult::DebugScript;

  ResourceBuffer library;
  std::string libraryPath = std::string(kScriptFolder) + kLibraryName + ".SOB";
  if (library.Load(m_files, libraryPath.c_str()) == LoadResult::Loaded) {
    std::span<const u8> libraryBytes(library.Data(), library.Size());
    if (DetectModuleFile(libraryBytes) != ModuleFileType::Library) return ModuleLoadResult::Invalid;
    std::optional<std::span<const u8>> body = CodeModuleBody(libraryBytes);
    if (!body || LoadModuleBody(*body, true) != ModuleLoadResult::Loaded)
      return ModuleLoadResult::Invalid;
  }
  m_moduleIndexStack.push_back(0);
  return LoadModuleBody(std::span<const u8>(file->body), false);
}

ModuleLoadResult ScriptEngine::LoadModuleBody(std::span<const u8> bytes, bool isLibrary) {
  std::optional<ModuleBody> body = ParseModuleBody(bytes);
  if (!body) return ModuleLoadResult::Invalid;

  // Every value is checked before anything is allocated, so a module that lies leaves no trace.
  for (const Fixup& f : body->fixups[static_cast<u32>(FixupList::Variable)]) {
    if (f.value >= m_live.variables.size()) return ModuleLoadResult::Invalid;
  }
  for (const Fixup& f : body->fixups[static_cast<u32>(FixupList::SystemFunction)]) {
    if (f.value >= kSystemFunctionCount) return ModuleLoadResult::Invalid;
  }
  // Entries of the reserved list would read a table that is never filled.
  if (!body->fixups[static_cast<u32>(FixupList::Reserved)].empty()) return ModuleLoadResult::Invalid;
  // Without a library the words stay plain numbers below the first valid address, so a call
  // through one faults cleanly.
  if (m_libraryBase != 0) {
    for (const Fixup& f : body->fixups[static_cast<u32>(FixupList::Library)]) {
      if (f.value > m_librarySize) return ModuleLoadResult::Invalid;
    }
  }
  const u32 codeSize = static_cast<u32>(body->code.size());
  for (const Fixup& f : body->fixups[static_cast<u32>(FixupList::Self)]) {
    if (f.value > codeSize) return ModuleLoadResult::Invalid;
  }

  ScriptMemory& memory = Memory();
  LoadedModule module;
  module.code = memory.Allocate(codeSize);
  if (!module.code) return ModuleLoadResult::Invalid;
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

  if (body->debugFlag != 0) return ModuleLoadResult::DebugScript;
  if (isLibrary) {
    m_libraryBase = module.code;
    m_librarySize = codeSize;
  }
  m_currentCode = module.code;
  SetInstructionPointer(module.code);
  if (!PushEndMarker()) return ModuleLoadResult::Invalid;
  return ModuleLoadResult::Loaded;
}

void ScriptEngine::PopModule() {
  if (!m_moduleIndexStack.empty()) m_moduleIndexStack.pop_back();
  if (m_modules.empty()) return;
  FreeModule(m_modules.back());
  m_modules.pop_back();
}

}  // namespace orb
