/*
 * Lets a script create preload slots, fill them from files one by one or in the background, wait
 * for that work and read back a slot's data and size. All state is in the run's PreloadSet; these
 * functions only check arguments and pass them on. Slots have to be created first, as a background
 * load is refused while the count is 0.
 */
#include "bindings/PreloadFunctions.h"

#include "bindings/Arguments.h"
#include "bindings/RunContext.h"
#include "resource/Preload.h"

namespace orb {

// The system functions; without a preload set (no application around) they answer as for "no slots".
u32 SysCreatePreloadSlots(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 count = args.Half(0);
  PreloadSet* set = run.preloads;
  if (args.Failed() || !set) return 0;
  return set->Create(count) ? 1 : 0;
}

u32 SysPreloadFile(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 slot = args.Half(0);
  u32 nameAddress = args.Word(1);
  PreloadSet* set = run.preloads;
  // Failures give kNotLoaded here, not the 0 of the neighbouring functions, because the caller
  // receives LoadSlot's own result codes.
  if (args.Failed() || !set) return PreloadSet::kNotLoaded;
  std::optional<std::string_view> name = args.RequiredText(nameAddress);
  if (!name) return PreloadSet::kNotLoaded;
  return set->LoadSlot(slot, std::string(*name).c_str());
}

u32 SysPreloadOption1(RunContext&, ScriptEngine&, u32) { return 1; }
u32 SysPreloadOption2(RunContext&, ScriptEngine&, u32) { return 1; }

u32 SysFreePreload(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 slot = args.Half(0);
  PreloadSet* set = run.preloads;
  if (args.Failed() || !set) return 0;
  return set->FreeSlot(slot) ? 1 : 0;
}

u32 SysPreloadInBackground(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 first = args.Half(0);
  u16 count = args.Half(1);
  PreloadSet* set = run.preloads;
  if (args.Failed() || !set || count == 0) return 0;
  // The range may end exactly at the last slot: with 10 slots, first 8 and count 2 passes, while
  // count 3 makes 11 and is refused.
  if (set->Count() == 0 || u32{first} + count > set->Count()) return 0;
  // The names are copied now: the loader never reads script memory.
  std::vector<std::string> names;
  for (u32 k = 0; k < count; ++k) {
    // Name addresses follow the two leading arguments, from word 2 on. One unusable name drops the
    // whole request before anything has started.
    std::optional<std::string_view> name = args.RequiredText(args.Word(2 + k));
    if (!name) return 0;
    names.emplace_back(*name);
  }
  return set->StartPreload(first, std::move(names)) ? 1 : 0;
}

u32 SysWaitPreload(RunContext& run, ScriptEngine&, u32) {
  PreloadSet* set = run.preloads;
  // Gives 0 without a set as well as when WaitPreload reports false.
  return set && set->WaitPreload() ? 1 : 0;
}

u32 SysGetPreloadData(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 slot = args.Half(0);
  PreloadSet* set = run.preloads;
  if (args.Failed() || !set) return 0;
  return set->SlotData(slot);
}

u32 SysGetPreloadSize(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 slot = args.Half(0);
  PreloadSet* set = run.preloads;
  if (args.Failed() || !set) return 0;
  return set->SlotSize(slot);
}

}  // namespace orb
