// Arbitrary bytes as a read-text log file for a script of 100 message bits. Whatever the bytes
// are, the result is a code and the log keeps its size.

#include <cstdlib>
#include <filesystem>

#include "bindings/RunContext.h"
#include "bindings/SystemFunctions.h"
#include "resource/FileAccess.h"
#include "script/SavedGames.h"
#include "script/ScriptEngine.h"

namespace {

struct World {
  World() : files(std::filesystem::temp_directory_path().string()), engine(memory, files, run, orb::SystemFunctionTable()) {
    engine.SetReadTextBitCount(100);
  }
  orb::ScriptMemory memory;
  orb::FileAccess files;
  orb::RunContext run;
  orb::ScriptEngine engine;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World;
  orb::ScriptEngine& engine = world->engine;
  (void)orb::LoadReadLogImage(engine, std::span<const uint8_t>(data, size));
  if (engine.ReadTextLog().size() != 13) std::abort();
  return 0;
}
