#include "script/SystemFunctions.h"

#include "script/ScriptEngine.h"

namespace orb {
namespace {

// Reads nothing and returns 0: the placeholder of the reserved indexes, and for now of every function
// whose subsystem is still to be built. The subsystems replace their entries with SetSystemFunction.
u32 NotYetAvailable(ScriptEngine&, u32) { return 0; }

}  // namespace

void RegisterSystemFunctions(ScriptEngine& engine) {
  for (u32 i = 0; i < kSystemFunctionCount; ++i) engine.SetSystemFunction(i, NotYetAvailable);
}

}  // namespace orb
