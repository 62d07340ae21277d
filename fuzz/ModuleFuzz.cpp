// Arbitrary bytes as the main module: load them and run for a bounded number of control transfers.
// Whatever the bytes are, the loader gives a result code and the machine a result or a fault.

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "bindings/RunContext.h"
#include "bindings/SystemFunctions.h"
#include "resource/FileAccess.h"
#include "script/ScriptEngine.h"

namespace {

struct World {
  World() : files(std::filesystem::temp_directory_path().string()) {}
  orb::ScriptMemory memory;
  orb::FileAccess files;
  orb::RunContext run;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World;
  orb::ScriptEngine engine(world->memory, world->files, world->run, orb::SystemFunctionTable());
  if (engine.LoadModuleImage("MAIN", std::span<const uint8_t>(data, size)) ==
      orb::ModuleLoadResult::Loaded) {
    for (int frame = 0; frame < 4; ++frame) {
      if (engine.RunBounded(20000) != orb::RunResult::Yielded) break;
    }
  }
  return 0;
}
