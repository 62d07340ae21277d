#pragma once

// The sound side of a run: the platform's audio output, the open device, the music stream and the
// effect channels. Lives as long as the run; everything in it is used from the script thread
// (the fades and the stream's own thread reach only their channel or stream).

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "audio/AudioDevice.h"
#include "audio/SoundSource.h"
#include "common/Threads.h"
#include "common/Types.h"

namespace orb {

class FileAccess;
class SoundChannel;
class SoundStream;
class SoundTimers;

inline constexpr s32 kMaxVolume = 256;

// The game's volume 0..256 (clamped) as an attenuation in hundredths of a decibel: -10000 for 0,
// otherwise -trunc((17.2 - 0.0671875 v)^3), so 256 is full level, 128 -636, 64 -2146, 1 -5029.
s32 VolumeToAttenuation(s32 volume);
s32 ClampVolume(s32 volume);

// Results of OpenDevice: 0 and -1 are both an open device.
enum class DeviceResult : s32 {
  NormalLevel = -1,     // opened without the primary buffer (its format could not be set)
  Opened = 0,           // opened with the primary buffer in the asked format
  NoOutput = 1,         // the run has no audio output at all
  NotCreated = 2,       // the output gave no device
  NoSilentBuffer = 5,   // the device could not make the silent buffer
};

// Makes a sound source for a game file name (Shift-JIS); null when it cannot.
using SoundSourceFactory = std::function<std::unique_ptr<SoundSource>(std::string_view nameSjis)>;

struct SoundSystem {
  SoundSystem();
  ~SoundSystem();
  SoundSystem(const SoundSystem&) = delete;
  SoundSystem& operator=(const SoundSystem&) = delete;

  AudioOutput* output = nullptr;
  // Where sounds are read from: CreateSoundSource over files, unless openSource is set (tests).
  const FileAccess* files = nullptr;
  SoundSourceFactory openSource;
  // The script thread's timer list, for the music fades; null runs fades in one step.
  SoundTimers* timers = nullptr;
  // SetupFlags bit 5: ask for buffers mixed in software.
  bool softwareBuffers = false;

  std::unique_ptr<AudioDevice> device;
  AudioBuffer* primary = nullptr;  // the device's; null without it
  std::unique_ptr<AudioBuffer> silent;
  std::unique_ptr<SoundStream> music;
  s32 primaryVolume = kMaxVolume;
  std::vector<std::unique_ptr<SoundChannel>> channels;
  // Held while channels or music is replaced, and by IsVoicePlaying.
  mutable CriticalSection tableLock;
  // What the music was last asked to do: 0 nothing, 1 play once, 2 play looped. Played again
  // when the player turns the background music back on.
  u8 musicKind = 0;

  // 0 a device can be opened; 1 no output; 2 the output gives none. Opens nothing lasting.
  u32 ProbeDevice();
  // Closes what is open, then opens the device with the primary format (rate code 8, 11, 22, 44
  // or the rate itself), the silent buffer and, when asked, the music stream.
  DeviceResult OpenDevice(bool withStream, u16 channelCount, u32 rateCode, u16 bits);
  void CloseDevice();
  // Plays the silent buffer once, so an output stopped mid-sound ends on silence.
  void PlaySilence();
  // 1 replaced (count 0 leaves no table); 0 without a device.
  u32 CreateChannels(u16 count);
  // The channel at index, or null when there is none.
  SoundChannel* Channel(s32 index);
  // Whether the channel's sound plays (a negative number: the music), as GetChannelPlayStatus
  // answers. The one query another thread may make (the animation player, for tracks tied to a
  // voice): the table and the stream change under tableLock.
  bool IsVoicePlaying(s32 channel) const;
  std::unique_ptr<SoundSource> OpenSource(std::string_view nameSjis) const;
  // The background music option changed: play the music again as musicKind says, or stop it.
  void MusicOptionSwitched(bool on);
  // The primary buffer's volume; 0 without a primary buffer, 1 set, -1 refused.
  s32 SetPrimaryVolume(s32 volume);
};

}  // namespace orb
