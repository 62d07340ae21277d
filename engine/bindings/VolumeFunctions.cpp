#include "bindings/VolumeFunctions.h"

#include "bindings/RunContext.h"

namespace orb {

u32 SysOpenVolumeDialog(RunContext& run, ScriptEngine&, u32) {
  if (run.window) run.window->OpenVolumeDialog();
  return 0;
}

}  // namespace orb
