#pragma once

// The audio outputs that need no sound library: the headless one, mixed on the process clock, and
// the one with no device at all (--no-audio). The SDL output is in platform/audio/sdl.

#include <memory>

#include "audio/AudioDevice.h"
#include "platform/audio/SoftwareMixer.h"

namespace orb {

// Mixes as the process clock moves, from its creation on: rate × elapsed ms ÷ 1000 frames, silence
// while no device is open, so on the virtual clock a run's sound is deterministic and frame k of
// the output is the sound of millisecond k × 1000 ÷ rate of the run. Every frame goes to sink.
class HeadlessAudioOutput final : public AudioOutput {
 public:
  explicit HeadlessAudioOutput(MixSink* sink = nullptr, u32 rate = kDefaultMixRate)
      : m_mixer(rate, MixPacing::ProcessClock, sink) {}
  // Makes the frames up to the end of the run.
  ~HeadlessAudioOutput() override { m_mixer.CatchUp(); }

  std::unique_ptr<AudioDevice> OpenDevice() override { return m_mixer.OpenDevice(); }
  std::unique_ptr<AudioDevice> OpenLineDevice(OutputLine line) override {
    return m_mixer.OpenDevice(line);
  }
  void SetLineGain(OutputLine line, u32 gain) override { m_mixer.SetLineGain(line, gain); }
  SoftwareMixer& Mixer() { return m_mixer; }

 private:
  SoftwareMixer m_mixer;
};

// No sound device: OpenDevice always gives null.
class NoAudioOutput final : public AudioOutput {
 public:
  std::unique_ptr<AudioDevice> OpenDevice() override { return nullptr; }
};

}  // namespace orb
