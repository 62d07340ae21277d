#pragma once

// The desktop's sound through SDL2 audio: the device's callback pulls frames from the software
// mixer, so a buffer's Play reaches the device within one callback period.

#include <memory>

#include "audio/AudioDevice.h"
#include "platform/audio/SoftwareMixer.h"

namespace orb {

struct SdlAudioOptions {
  u32 rate = kDefaultMixRate;
  // Frames per callback: the period that bounds the delay from a Play to the device. 256 frames
  // are 5.8 ms at 44.1 kHz.
  u16 callbackFrames = 256;
};

// OpenDevice opens SDL's default audio device, or gives null when SDL has none (the failure is
// told once on standard error). Every frame mixed also goes to sink (may be null; it must outlive
// the output).
std::unique_ptr<AudioOutput> CreateSdlAudioOutput(MixSink* sink, const SdlAudioOptions& options);
inline std::unique_ptr<AudioOutput> CreateSdlAudioOutput(MixSink* sink) {
  return CreateSdlAudioOutput(sink, SdlAudioOptions{});
}

}  // namespace orb
