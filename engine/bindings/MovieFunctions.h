#pragma once

#include "common/Types.h"

namespace orb {

class ScriptEngine;
struct RunContext;

// PlayMovie (290): a0 the file name; 0 after the movie ended, was skipped or stopped, 1 when it
// could not be started (and always without the run's MovieServices).
u32 SysPlayMovie(RunContext& run, ScriptEngine& engine, u32 arguments);

}  // namespace orb
