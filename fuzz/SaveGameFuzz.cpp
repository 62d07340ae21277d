// Arbitrary bytes as a saved game or system data file, loaded into an engine with a few variables
// of every kind and class, and read for its header. Whatever the bytes are, the result is a code,
// and every string variable stays terminated inside its room.

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "bindings/RunContext.h"
#include "bindings/SystemFunctions.h"
#include "resource/FileAccess.h"
#include "script/ModuleFile.h"
#include "script/Opcodes.h"
#include "script/SavedGames.h"
#include "script/ScriptEngine.h"

namespace {

using namespace orb;

struct World {
  World() : files(std::filesystem::temp_directory_path().string()), engine(memory, files, run, orb::SystemFunctionTable()) {
    // kind, class, size: game value and string, transient, system value and string, and the
    // temporary header variables (a block of 8, a text of 16).
    const VariableRecord layout[] = {{0, 1, 0, 4},  {1, 1, 0, 8}, {2, 1, 0, 4}, {0, 2, 0, 16},
                                     {1, 2, 0, 32}, {0, 0, 0, 8}, {1, 0, 0, 16}};
    MainModuleFile file;
    file.names.push_back({std::string("MAIN", 5), 0});
    u32 offset = 0;
    for (VariableRecord v : layout) {
      v.offset = offset;
      offset += v.size;
      file.variables.push_back(v);
    }
    file.data.assign(offset, 0);
    ModuleBody body;
    body.code.assign(4, 0);
    WriteLe32(body.code.data(), static_cast<u32>(Opcode::OpReturn));
    body.instructionBytes = 4;
    file.body = SerializeModuleBody(body);
    if (engine.LoadModuleImage("MAIN", SerializeMainModule(file)) != ModuleLoadResult::Loaded)
      std::abort();
  }
  // Every string still ends inside the room it has.
  void CheckStrings() {
    for (const VariableEntry& v : engine.LiveCopy().variables) {
      if (v.kind != 1) continue;
      const u32 chars = *memory.Read32(v.address);
      if (!std::memchr(memory.Host(chars), 0, v.size)) std::abort();
    }
  }

  ScriptMemory memory;
  FileAccess files;
  orb::RunContext run;
  ScriptEngine engine;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World;
  ScriptEngine& engine = world->engine;
  ResetVariables(engine, 0, 0);
  const std::span<const u8> bytes(data, size);
  (void)LoadGameImage(engine, bytes);
  world->CheckStrings();
  (void)ReadSaveHeaderImage(engine, bytes, engine.VariableAddress(5), engine.VariableAddress(6));
  (void)ReadSaveHeaderImage(engine, bytes, 0, engine.VariableAddress(6));
  world->CheckStrings();
  return 0;
}
