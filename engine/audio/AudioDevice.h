#pragma once

// What the sound code needs from the platform's audio: a device that makes sound buffers, mixed in
// software into one output stream. The buffers behave as the games' sound code expects of them:
// static or looping ring buffers with play and write cursors readable at any time, locked in one
// or two regions, with attenuation, pan and frequency. The engine never sees the output library;
// the mixer and its SDL and headless outputs live in platform/audio.

#include <memory>

#include "common/Types.h"

namespace orb {

// A PCM wave format: tag 1, 1 or 2 channels, 8 or 16 bits a sample.
struct PcmFormat {
  u16 tag = 1;
  u16 channels = 2;
  u32 samplesPerSecond = 22050;
  u32 avgBytesPerSecond = 88200;
  u16 blockAlign = 4;
  u16 bitsPerSample = 16;
  bool operator==(const PcmFormat&) const = default;
};

// Capability flags of a buffer.
namespace audio_buffer {
inline constexpr u32 kPrimary = 0x0001;
inline constexpr u32 kStatic = 0x0002;
inline constexpr u32 kSoftware = 0x0008;
inline constexpr u32 kControlFrequency = 0x0020;
inline constexpr u32 kControlPan = 0x0040;
inline constexpr u32 kControlVolume = 0x0080;
inline constexpr u32 kGlobalFocus = 0x8000;
}  // namespace audio_buffer

// Status bits of a buffer.
namespace audio_status {
inline constexpr u32 kPlaying = 0x01;
inline constexpr u32 kLost = 0x02;
inline constexpr u32 kLooping = 0x04;
}  // namespace audio_status

// Attenuation in hundredths of a decibel: 0 full level, -10000 silent. Pan -10000 (left only) to
// 10000 (right only): the other side is attenuated by the magnitude.
inline constexpr s32 kSilentAttenuation = -10000;
inline constexpr s32 kPanLeft = -10000;
inline constexpr s32 kPanRight = 10000;

struct AudioBufferDesc {
  u32 flags = 0;
  u32 bytes = 0;  // size of a secondary buffer; 0 for the primary one
  PcmFormat format;
};

enum class AudioResult : u32 {
  Ok = 0,
  Failed = 1,       // refused: bad parameters, or a control the buffer was not made with
  BufferLost = 2,   // the buffer must be restored before it can be locked
  OutOfMemory = 3,
};

// The one or two regions a lock gives: a locked span that passes the end of the buffer goes on at
// its start.
struct AudioLock {
  u8* first = nullptr;
  u32 firstBytes = 0;
  u8* second = nullptr;
  u32 secondBytes = 0;
};

// All operations may be called from any thread; the mixer reads the buffers concurrently.
class AudioBuffer {
 public:
  virtual ~AudioBuffer() = default;

  virtual u32 Size() const = 0;
  virtual PcmFormat Format() const = 0;
  // Locks bytes at offset (the whole buffer when whole is set). The mixer does not read a region
  // while it is locked for writing; data written appears at Unlock.
  virtual AudioResult Lock(u32 offset, u32 bytes, bool whole, AudioLock& lock) = 0;
  virtual AudioResult Unlock(const AudioLock& lock) = 0;
  // Starts playing from the play cursor; looping ring buffers wrap, others stop at their end.
  virtual AudioResult Play(bool looping) = 0;
  // Stops, keeping the play cursor where it is.
  virtual AudioResult Stop() = 0;
  // The play cursor, and the write cursor ahead of it: where it is safe to write.
  virtual AudioResult GetCurrentPosition(u32& play, u32& write) const = 0;
  virtual AudioResult SetCurrentPosition(u32 play) = 0;
  virtual AudioResult SetVolume(s32 attenuation) = 0;
  virtual s32 Volume() const = 0;
  virtual AudioResult SetPan(s32 pan) = 0;
  virtual s32 Pan() const = 0;
  // Samples per second the buffer plays at (resampled to the output rate); 0 restores its own.
  virtual AudioResult SetFrequency(u32 samplesPerSecond) = 0;
  virtual u32 Frequency() const = 0;
  virtual u32 Status() const = 0;
  virtual AudioResult Restore() = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;

  // Null when the buffer cannot be made with these flags, format and size.
  virtual std::unique_ptr<AudioBuffer> CreateBuffer(const AudioBufferDesc& desc) = 0;
  // A second buffer playing the same data, with its own cursor, volume, pan and frequency.
  virtual std::unique_ptr<AudioBuffer> DuplicateBuffer(const AudioBuffer& original) = 0;
  // The primary buffer: the output's format and master attenuation. Null when the device could
  // not give it (normal co-operation).
  virtual AudioBuffer* PrimaryBuffer() = 0;
  virtual AudioResult SetPrimaryFormat(const PcmFormat& format) = 0;
};

// The program's own output lines, as the volume mixer shows them. Every device plays on one of
// WAVE (effects, voices, music stream, movies), MIDI (nothing plays there) and CD (the virtual CD
// drive); Main scales them all. The desktop's and the sound card's volume are never touched.
enum class OutputLine : u8 { Main = 0, Wave = 1, Midi = 2, Cd = 3 };
inline constexpr u32 kOutputLineCount = 4;
// A line's gain in 1/65536 steps: 65536 is full level, 0 silent.
inline constexpr u32 kFullLineGain = 65536;

// Opens the sound device, or gives null when there is none (no audio output, or turned off).
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // A device on the WAVE line.
  virtual std::unique_ptr<AudioDevice> OpenDevice() = 0;
  // A device whose buffers play on line (not Main). Several devices may be open at once; they
  // share the output.
  virtual std::unique_ptr<AudioDevice> OpenLineDevice(OutputLine line) {
    return line == OutputLine::Wave ? OpenDevice() : nullptr;
  }
  // The gain of a line from now on (Main multiplies the others); any thread.
  virtual void SetLineGain(OutputLine line, u32 gain) {
    (void)line;
    (void)gain;
  }
};

// A volume mixer's level, on an inverted scale: 0 is the loudest, 65535 silent. A volume control's
// value is 65535 - level.
using MixerLevel = u32;
inline constexpr MixerLevel kSilentMixerLevel = 65535;

// What the CD fades need of the volume mixer's Main line; the mixer implements it. Any thread.
class MainLineControl {
 public:
  // The level the player set for the Main line (MixerLevel: 0 loudest, 65535 silent) when a fade
  // can run on it: there is a mixer with a usable Main line that is neither silent nor muted.
  // False otherwise.
  virtual bool FadeableLevel(u32& level) = 0;
  // Sets the Main line's level without storing it, so the player's level is never changed by a
  // fade.
  virtual void SetLevelUnstored(u32 level) = 0;

 protected:
  ~MainLineControl() = default;
};

}  // namespace orb
