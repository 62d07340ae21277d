#pragma once

// The sound side of a run: the platform's audio output, the open device, the music stream and the
// effect channels. Lives as long as the run.

#include "audio/AudioDevice.h"

namespace orb {

struct SoundSystem {
  AudioOutput* output = nullptr;
};

}  // namespace orb
