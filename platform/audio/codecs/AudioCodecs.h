#pragma once

// The decoder behind AcmSource on this platform: libmpg123 for MPEG audio (bare MPEG-1 files and
// MPEG in WAVE) and libsndfile for IMA and Microsoft ADPCM, mu-law and A-law in WAVE. The program
// makes one at start and registers it with SetAudioCodecs (engine/audio/AudioCodec.h).

#include <memory>

#include "audio/AudioCodec.h"

namespace orb {

std::unique_ptr<AudioCodecs> CreatePlatformAudioCodecs();

}  // namespace orb
