#pragma once

#include "common/Types.h"

namespace orb {

// The process clock: milliseconds, wrapping at 2^32 like the platform tick counts games were written
// for. Every reading of time and every timed wait goes through it, so a headless run can replace it
// with a virtual clock and stay deterministic.
u32 TickCount();

}  // namespace orb
