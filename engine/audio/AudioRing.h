#pragma once

// The two things every stream that feeds a looping ring buffer does: writing a span that may
// wrap to the ring's start, and counting the frames played from the play cursor.

#include <cstring>

#include "audio/AudioDevice.h"
#include "common/Types.h"

namespace orb {

// Writes count bytes at offset through one lock (a span past the end goes on at the start); false
// when the buffer does not lock.
inline bool WriteToBuffer(AudioBuffer& buffer, u32 offset, const void* bytes, u32 count) {
  AudioLock lock;
  if (buffer.Lock(offset, count, false, lock) != AudioResult::Ok) return false;
  const u8* from = static_cast<const u8*>(bytes);
  std::memcpy(lock.first, from, lock.firstBytes);
  if (lock.second) std::memcpy(lock.second, from + lock.firstBytes, lock.secondBytes);
  (void)buffer.Unlock(lock);
  return true;
}

// The frames a ring of ringFrames frames has played since the cursor frame lastCursor, which
// becomes the cursor's frame now; 0 when the cursor cannot be read. Asked more often than once a
// ring, so a wrap is never missed.
inline u64 AdvanceRingCursor(const AudioBuffer& ring, u32 ringFrames, u32 blockAlign,
                             u32& lastCursor) {
  u32 play = 0, write = 0;
  if (ring.GetCurrentPosition(play, write) != AudioResult::Ok) return 0;
  const u32 cursor = play / blockAlign;
  if (cursor >= ringFrames) return 0;
  const u64 played = (cursor + ringFrames - lastCursor) % ringFrames;
  lastCursor = cursor;
  return played;
}

}  // namespace orb
