#include "common/Clock.h"

#include <chrono>

namespace orb {

u32 TickCount() {
  using namespace std::chrono;
  return static_cast<u32>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace orb
