#include "BlitBenchLoops.h"

namespace orb::bench {

void NativeKeyedCopyRow(u32* d, const u32* s, s32 n, u32 key) {
  for (s32 i = 0; i < n; ++i)
    if (s[i] != key) d[i] = s[i];
}

}  // namespace orb::bench
