#pragma once

// The software mixer behind every audio output: it implements AudioDevice and AudioBuffer on plain
// memory and mixes the playing buffers into one stream of interleaved stereo 16-bit frames. An
// output either pulls frames from it (the SDL device's callback) or lets it make frames as the
// process clock moves (headless runs, where the clock is virtual and the sound deterministic).

#include <functional>
#include <memory>

#include "audio/AudioDevice.h"
#include "common/Types.h"

namespace orb {

// The output rate of every output: what SDL is asked for and what --audio-out files hold.
inline constexpr u32 kDefaultMixRate = 44100;
// How far the write cursor of a playing buffer runs ahead of its play cursor: the mixer's
// read-ahead, at the buffer's own frequency. A stopped buffer has both cursors at one place.
inline constexpr u32 kWriteLeadMs = 10;
// The frequencies a buffer may be set to, as games of the period expect them to be checked.
inline constexpr u32 kMinBufferFrequency = 100;
inline constexpr u32 kMaxBufferFrequency = 100000;
// Sizes a secondary buffer may have.
inline constexpr u32 kMinBufferBytes = 4;
inline constexpr u32 kMaxBufferBytes = 0x0FFFFFFF;

// Receives every frame the mixer makes, in order, on the thread that mixed them (under the
// mixer's lock, so calls never overlap): the --audio-out file, a benchmark's probe.
class MixSink {
 public:
  virtual ~MixSink() = default;
  // count stereo frames, left sample first.
  virtual void Write(const s16* frames, u32 count) = 0;
};

enum class MixPacing : u8 {
  // An output pulls frames with Render, from its device's callback.
  Pulled,
  // The mixer makes rate × elapsed ms ÷ 1000 frames as the process clock moves, counted from its
  // creation. It catches up before every buffer operation (so cursors and sound follow the clock
  // exactly) and when CatchUp is called.
  ProcessClock,
};

// Attenuation in hundredths of a decibel as a gain in 1/65536 steps: 10^(att/2000), so -10000
// (and below) is silent and 0 (and above) is full level.
u32 AttenuationToGain(s32 attenuation);

class MixerCore;

class SoftwareMixer {
 public:
  // sink (may be null) must outlive the mixer or be taken away with DetachSink first.
  SoftwareMixer(u32 rate, MixPacing pacing, MixSink* sink = nullptr);
  ~SoftwareMixer();
  SoftwareMixer(const SoftwareMixer&) = delete;
  SoftwareMixer& operator=(const SoftwareMixer&) = delete;

  u32 Rate() const;
  // A device whose buffers this mixer plays. When it is destroyed its buffers fall silent and
  // refuse every operation (they stay safe to call and to destroy); closed then runs, outside the
  // mixer's lock.
  std::unique_ptr<AudioDevice> OpenDevice(std::function<void()> closed = {});
  // The same on an output line (WAVE, MIDI or CD; null for Main).
  std::unique_ptr<AudioDevice> OpenDevice(OutputLine line, std::function<void()> closed = {});
  // Scales every buffer of the line's devices (Main: of all devices) from the next frame on.
  void SetLineGain(OutputLine line, u32 gain);
  // Pulled: mixes frames into out (2 × frames samples) and hands them to the sink.
  void Render(s16* out, u32 frames);
  // ProcessClock: makes the frames up to the clock's present.
  void CatchUp();
  // Frames made so far.
  u64 FramesMixed() const;
  // From now on no frame reaches the sink.
  void DetachSink();

 private:
  std::shared_ptr<MixerCore> m_core;
};

}  // namespace orb
