#pragma once

#include "common/Types.h"

namespace orb {

// The subtractive generator with lags 24 and 55 and modulus 1000000000, in wrapping signed 32-bit
// arithmetic (seeds outside 0..999999999 are kept as they are, so values may fall outside that
// range).
class RandomGenerator {
 public:
  void Seed(s32 seed);
  s32 Next();

 private:
  void Refill();

  s32 m_ia[56] = {};  // entry 0 is not used
  u16 m_index = 55;
};

}  // namespace orb
