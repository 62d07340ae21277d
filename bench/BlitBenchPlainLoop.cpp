#include "BlitBenchLoops.h"

namespace orb::bench {

void PlainAlphaCopyRow(u32* d, const u32* s, s32 n, bool mmx) {
  for (s32 i = 0; i < n; ++i) {
    u32 a = s[i] >> 24;
    u32 ws = a == 255 ? 256 : a;
    u32 wd = mmx ? 256 - ws : (a == 0 ? 256 : 255 - a);
    u32 out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      u32 v = ((s[i] >> shift & 0xFF) * ws >> 8) + ((d[i] >> shift & 0xFF) * wd >> 8);
      out |= (v > 255 ? 255 : v) << shift;
    }
    d[i] = out;
  }
}

}  // namespace orb::bench
