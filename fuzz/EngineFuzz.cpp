// The fuzzer's bytes are the generator's choices: each input becomes a random valid script set
// (tests/script/RandomProgram.h) that runs on the interpreter and on the native engine, frame by
// frame; any difference in the variables, the stack, the result register or the fault aborts with
// both sides' values. Without a native engine on the build or host both sides are the interpreter,
// which still runs every generated program under the sanitizers.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "EngineComparison.h"
#include "common/Clock.h"

namespace {

using namespace orb;
using namespace orb::test;

// The world is never destroyed (libFuzzer may leave through exit at any point), so its game
// folders are removed at exit instead.
std::filesystem::path scratchRoot;

struct World {
  World() : clock(CreateVirtualClock()), scopedClock(*clock) {
    scratchRoot = scratch.Side(0).parent_path();
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(scratchRoot, error);
    });
  }
  // A virtual clock: a script that waits takes no real time.
  std::unique_ptr<ProcessClock> clock;
  ScopedProcessClock scopedClock;
  ScratchGame scratch;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World;
  ByteChoices choices(std::span<const u8>(data, size));
  GeneratedGame game = GenerateGame(choices);
  const ExecutionMode other = NativeEngineAvailable() ? ExecutionMode::Native : ExecutionMode::Interpreter;
  // Fewer transfers than the CI test: an input that loops long is no better than a short one.
  ComparisonLimits limits;
  limits.maxTransfers = 1u << 16;
  limits.maxSteps = 64;
  Comparison c = CompareEngines(game, {ExecutionMode::Interpreter, {}}, {other, {}}, world->scratch, limits);
  if (!c.same) {
    std::fprintf(stderr, "engines differ: %s\n%s", c.difference.c_str(), game.Describe().c_str());
    std::abort();
  }
  return 0;
}
