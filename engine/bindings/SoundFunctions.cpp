#include "bindings/SoundFunctions.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "audio/SoundChannel.h"
#include "audio/SoundStream.h"
#include "audio/SoundSystem.h"
#include "bindings/Arguments.h"
#include "script/ScriptThread.h"
#include "settings/ShellSettings.h"

namespace orb {

void ScriptThreadSoundTimers::AddTimer(std::uintptr_t owner, u32 interval,
                                       std::unique_ptr<TimerCallback> callback) {
  (void)m_thread.AddTimer(owner, interval, 0, std::move(callback));
}

void ScriptThreadSoundTimers::RemoveTimers(std::uintptr_t owner) {
  m_thread.RemoveTimers(owner);
}

namespace {

constexpr s32 kPrimaryChannel = -2;
constexpr u8 kOptionMusic = 0x80;    // OptionFlags bit 7: play background music
constexpr u8 kWarningSound = 0x02;   // WarningFlags bit 1: the sound warning is not wanted
constexpr u8 kSetupSoftware = 0x20;  // SetupFlags bit 5: buffers mixed in software

// The background music option; a run without settings plays music.
bool MusicWanted(RunContext& run) {
  if (!run.settings) return true;
  ScopedLock hold(run.settings->Lock());
  return (run.settings->settings.OptionFlags & kOptionMusic) != 0;
}

SoundStream* Music(RunContext& run) {
  return run.sound ? run.sound->music.get() : nullptr;
}

SoundChannel* Channel(RunContext& run, s32 channel) {
  return run.sound ? run.sound->Channel(channel) : nullptr;
}

// The buffer a pan, frequency or settings call reaches: -2 the primary, another negative number
// the music's ring, otherwise the channel's sound.
AudioBuffer* ChannelBuffer(RunContext& run, s32 channel) {
  if (!run.sound) return nullptr;
  if (channel == kPrimaryChannel) return run.sound->primary;
  if (channel < 0) return run.sound->music ? run.sound->music->Buffer() : nullptr;
  SoundChannel* effect = run.sound->Channel(channel);
  return effect ? effect->Buffer() : nullptr;
}

void SetMusicKind(RunContext& run, u8 kind) {
  if (run.sound) run.sound->musicKind = kind;
}

// Stop on the music: a playing stream ends on the silent buffer. True when it stopped.
bool StopMusic(SoundSystem& sound) {
  if (!sound.music) return false;
  if (sound.music->IsPlaying()) sound.PlaySilence();
  return sound.music->StopAll() == 0;
}

u32 PlayChannel(RunContext& run, s32 channel, bool looped) {
  if (channel < 0) {
    SetMusicKind(run, looped ? 2 : 1);
    if (!MusicWanted(run)) return 0;
    SoundStream* music = Music(run);
    if (!music) return 1;
    music->SetLoop(looped);
    return music->Play() == 0 ? 0 : 1;
  }
  SoundChannel* effect = Channel(run, channel);
  if (!effect) return 1;
  return looped ? effect->PlayLooped() : effect->PlayOnce();
}

u32 PauseChannel(RunContext& run, s32 channel) {
  if (channel < 0) {
    SoundStream* music = Music(run);
    return music && music->Pause() ? 1 : 0;
  }
  SoundChannel* effect = Channel(run, channel);
  return effect && effect->Pause() ? 1 : 0;
}

u32 ResumeChannel(RunContext& run, s32 channel) {
  if (channel < 0) {
    SoundStream* music = Music(run);
    if (!music) return 3;
    return music->Resume() == 0 ? 1 : 0;
  }
  SoundChannel* effect = Channel(run, channel);
  return effect ? effect->Resume() : 3;
}

u32 StopChannel(RunContext& run, s32 channel) {
  if (channel < 0) {
    SetMusicKind(run, 0);
    if (!MusicWanted(run)) return 0;
    return run.sound && StopMusic(*run.sound) ? 1 : 0;
  }
  SoundChannel* effect = Channel(run, channel);
  return effect && effect->Stop() ? 1 : 0;
}

template <typename Each>
void ForEachChannel(RunContext& run, Each each) {
  if (!run.sound) return;
  for (size_t i = 0; i < run.sound->channels.size(); ++i) each(static_cast<s32>(i));
  each(-1);
}

u32 LoadMusic(RunContext& run, Arguments& args, std::optional<std::string_view> name,
              std::optional<std::string_view> loopName) {
  if (args.Failed()) return 0;
  SetMusicKind(run, 0);
  SoundStream* music = Music(run);
  if (!music) return 3;
  return music->OpenStream(name.value_or(std::string_view()), loopName);
}

}  // namespace

// a0 with music (byte), a1 channels (u16), a2 rate code, a3 bits. The result is also left in a0,
// where the command that opens the device puts it.
u32 SysInitSound(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  const bool withMusic = args.Byte(0) != 0;
  u16 channels = args.Half(1);
  u32 rate = args.Word(2);
  u16 bits = static_cast<u16>(args.Word(3));
  if (args.Failed()) return 0;
  SoundSystem* sound = run.sound;
  // A run that goes without sound altogether (a tool's) has nothing to open or warn about.
  if (!sound) return static_cast<u32>(DeviceResult::NoOutput);
  DeviceResult result = DeviceResult::NoOutput;
  {
    sound->musicKind = 0;
    if (run.settings) {
      ScopedLock hold(run.settings->Lock());
      sound->softwareBuffers = (run.settings->settings.SetupFlags & kSetupSoftware) != 0;
    }
    if (channels == 0) {
      channels = 2;
      rate = 22050;
      bits = 8;
    }
    result = sound->OpenDevice(withMusic, channels, rate, bits);
  }
  const u32 code = static_cast<u32>(static_cast<s32>(result));
  if (!args.Store(arguments, code)) return 0;
  const bool opened = static_cast<s32>(result) <= 0;
  bool warn = false;
  if (run.settings) {
    ScopedLock hold(run.settings->Lock());
    u8& flags = run.settings->RuntimeFlags;
    flags = static_cast<u8>(opened ? flags | kRuntimeSoundUsable : flags & ~kRuntimeSoundUsable);
    warn = !opened && (run.settings->settings.WarningFlags & kWarningSound) == 0;
  }
  // Asked without the application lock: the dialog's answer is written under it.
  if (warn && run.window) run.window->ShowSoundWarning();
  return code;
}

// a0 count (u16).
u32 SysCreateChannels(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 count = args.Half(0);
  if (args.Failed() || !run.sound) return 0;
  return run.sound->CreateChannels(count);
}

// a0 channel (u16), a1 file name.
u32 SysLoadChannel(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 channel = args.Half(0);
  auto name = args.Text(args.Word(1));
  if (args.Failed()) return 0;
  SoundChannel* effect = Channel(run, channel);
  if (!effect) return 10;
  return static_cast<u32>(effect->LoadSound(name.value_or(std::string_view())));
}

// a0 destination (u16), a1 source (u16).
u32 SysCopyChannel(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 destination = args.Half(0);
  u16 source = args.Half(1);
  if (args.Failed()) return 0;
  if (!run.sound || !run.sound->device) return 1;
  SoundChannel* to = Channel(run, destination);
  SoundChannel* from = Channel(run, source);
  if (!to || !from || destination == source || !from->HasSound()) return 3;
  return to->CopyFrom(*from);
}

// a0 file name.
u32 SysLoadMusic(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  auto name = args.Text(args.Word(0));
  return LoadMusic(run, args, name, std::nullopt);
}

// a0 intro file, a1 loop file.
u32 SysLoadMusicWithLoop(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  auto intro = args.Text(args.Word(0));
  auto loop = args.Text(args.Word(1));
  return LoadMusic(run, args, intro, loop);
}

// a0 channel. The background music option is not consulted.
u32 SysFreeChannel(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 channel = args.Signed(0);
  if (args.Failed() || !run.sound) return 0;
  if (channel < 0) {
    if (!run.sound->music) return 0;
    run.sound->musicKind = 0;
    (void)StopMusic(*run.sound);
    run.sound->music->Release();
    return 1;
  }
  SoundChannel* effect = Channel(run, channel);
  if (!effect) return 0;
  effect->Stop();
  effect->Empty();
  return 1;
}

// a0 channel.
u32 SysPlayChannel(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 channel = args.Signed(0);
  if (args.Failed()) return 0;
  return PlayChannel(run, channel, false);
}

u32 SysPlayChannelLoop(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 channel = args.Signed(0);
  if (args.Failed()) return 0;
  return PlayChannel(run, channel, true);
}

u32 SysPauseChannel(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 channel = args.Signed(0);
  if (args.Failed()) return 0;
  return PauseChannel(run, channel);
}

u32 SysResumeChannel(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 channel = args.Signed(0);
  if (args.Failed()) return 0;
  return ResumeChannel(run, channel);
}

u32 SysStopChannel(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 channel = args.Signed(0);
  if (args.Failed()) return 0;
  return StopChannel(run, channel);
}

// a0 channel, a1 duration ms, a2 loop flag (byte).
u32 SysFadeChannelIn(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 channel = args.Signed(0);
  u32 duration = args.Word(1);
  bool loop = args.Byte(2) != 0;
  if (args.Failed()) return 0;
  if (channel < 0) {
    SetMusicKind(run, loop ? 2 : 1);
    if (!MusicWanted(run)) return 0;
    SoundStream* music = Music(run);
    return music ? static_cast<u32>(music->FadeIn(duration, loop)) : 6;
  }
  SoundChannel* effect = Channel(run, channel);
  return effect ? static_cast<u32>(effect->FadeIn(duration, loop)) : 6;
}

// a0 channel, a1 duration ms.
u32 SysFadeChannelOut(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 channel = args.Signed(0);
  u32 duration = args.Word(1);
  if (args.Failed()) return 0;
  if (channel < 0) {
    SetMusicKind(run, 0);
    if (!MusicWanted(run)) return 0;
    SoundStream* music = Music(run);
    return music ? static_cast<u32>(music->FadeOut(duration)) : 4;
  }
  SoundChannel* effect = Channel(run, channel);
  return effect ? static_cast<u32>(effect->FadeOut(duration)) : 4;
}

u32 SysPauseAllChannels(RunContext& run, ScriptEngine&, u32) {
  ForEachChannel(run, [&run](s32 channel) { (void)PauseChannel(run, channel); });
  return 0;
}

u32 SysResumeAllChannels(RunContext& run, ScriptEngine&, u32) {
  ForEachChannel(run, [&run](s32 channel) { (void)ResumeChannel(run, channel); });
  return 0;
}

u32 SysStopAllChannels(RunContext& run, ScriptEngine&, u32) {
  SetMusicKind(run, 0);
  ForEachChannel(run, [&run](s32 channel) { (void)StopChannel(run, channel); });
  return 0;
}

// a0 channel.
u32 SysGetChannelLength(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 channel = args.Signed(0);
  if (args.Failed()) return 0;
  if (channel < 0) {
    SoundStream* music = Music(run);
    return music ? static_cast<u32>(std::max(music->LengthMs(), 0)) : 0;
  }
  SoundChannel* effect = Channel(run, channel);
  return effect ? effect->LengthMs() : 0;
}

u32 SysGetChannelPosition(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 channel = args.Signed(0);
  if (args.Failed()) return 0;
  if (channel < 0) {
    SoundStream* music = Music(run);
    const PcmFormat* format = music ? music->Format() : nullptr;
    if (!format) return 0;
    const u32 perMs =
        static_cast<u32>(static_cast<u64>(format->blockAlign) * format->samplesPerSecond / 1000);
    return perMs ? music->Position() / perMs : 0;
  }
  SoundChannel* effect = Channel(run, channel);
  return effect ? effect->PositionMs() : 0;
}

// a0 channel, a1 play-cursor destination or 0, a2 write-cursor destination or 0.
u32 SysGetChannelPlayStatus(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 channel = args.Signed(0);
  u32 playTo = args.Word(1);
  u32 writeTo = args.Word(2);
  if (args.Failed()) return 0;
  u32 play = 0;
  u32 write = 0;
  bool playing = false;
  if (channel < 0) {
    SoundStream* music = Music(run);
    if (!music || !music->Buffer()) return 0;
    play = music->Position();
    write = music->LastWriteCursor();
    playing = music->IsPlaying();
  } else {
    SoundChannel* effect = Channel(run, channel);
    if (!effect || !effect->Cursors(play, write)) return 0;
    playing = effect->IsPlaying();
  }
  if (playTo && !args.Store(playTo, play)) return 0;
  if (writeTo && !args.Store(writeTo, write)) return 0;
  return playing ? 1 : 0;
}

// a0 channel (-2 primary), a1 volume 0..256.
u32 SysSetChannelVolume(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 channel = args.Signed(0);
  s32 volume = args.Signed(1);
  if (args.Failed() || !run.sound) return 0;
  if (channel == kPrimaryChannel) return run.sound->SetPrimaryVolume(volume) == 1 ? 1 : 0;
  if (channel < 0) {
    SoundStream* music = Music(run);
    return music && music->SetVolume(volume) != 1 ? 1 : 0;
  }
  SoundChannel* effect = Channel(run, channel);
  return effect && effect->SetVolume(volume) != 1 ? 1 : 0;
}

// a0 channel (-2 primary), a1 pan -10000..10000.
u32 SysSetChannelPan(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 channel = args.Signed(0);
  s32 pan = args.Signed(1);
  if (args.Failed()) return 0;
  AudioBuffer* buffer = ChannelBuffer(run, channel);
  return buffer && buffer->SetPan(pan) == AudioResult::Ok ? 1 : 0;
}

// a0 channel, a1 frequency in Hz.
u32 SysSetChannelFrequency(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 channel = args.Signed(0);
  u32 frequency = args.Word(1);
  if (args.Failed()) return 0;
  AudioBuffer* buffer = ChannelBuffer(run, channel);
  return buffer && buffer->SetFrequency(frequency) == AudioResult::Ok ? 1 : 0;
}

// a0 channel (-2 primary), a1 volume change, a2 pan change, a3 frequency change.
u32 SysAdjustChannel(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 channel = args.Signed(0);
  s32 dv = args.Signed(1);
  s32 dp = args.Signed(2);
  s32 df = args.Signed(3);
  if (args.Failed()) return 0;
  AudioBuffer* buffer = ChannelBuffer(run, channel);
  if (!buffer) return 1;
  SoundSystem& sound = *run.sound;
  auto add = [](s32 a, s32 b) {
    return static_cast<s32>(std::clamp<s64>(static_cast<s64>(a) + b, INT32_MIN, INT32_MAX));
  };
  if (channel == kPrimaryChannel) {
    if (sound.SetPrimaryVolume(add(sound.primaryVolume, dv)) != 1) return 2;
  } else if (channel < 0) {
    if (sound.music->SetVolume(add(sound.music->GetVolume(), dv)) == 1) return 2;
  } else {
    SoundChannel* effect = sound.Channel(channel);
    if (effect->SetVolume(add(effect->Volume(), dv)) == 1) return 2;
  }
  if (dp != 0) {
    s64 pan = std::clamp<s64>(static_cast<s64>(buffer->Pan()) + dp, kPanLeft, kPanRight);
    if (buffer->SetPan(static_cast<s32>(pan)) != AudioResult::Ok) return 3;
  }
  if (df != 0 && channel != kPrimaryChannel) {
    s64 frequency = std::clamp<s64>(static_cast<s64>(buffer->Frequency()) + df, 100, 100000);
    if (buffer->SetFrequency(static_cast<u32>(frequency)) != AudioResult::Ok) return 4;
  }
  return 0;
}

// a0 channel (-2 primary), a1 volume, a2 pan and a3 frequency destinations (0: not wanted).
u32 SysGetChannelSettings(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 channel = args.Signed(0);
  u32 volumeTo = args.Word(1);
  u32 panTo = args.Word(2);
  u32 frequencyTo = args.Word(3);
  if (args.Failed()) return 0;
  AudioBuffer* buffer = ChannelBuffer(run, channel);
  if (!buffer) return 1;
  SoundSystem& sound = *run.sound;
  s32 volume = channel == kPrimaryChannel ? sound.primaryVolume
               : channel < 0              ? sound.music->GetVolume()
                                          : sound.Channel(channel)->Volume();
  if (volumeTo && !args.Store(volumeTo, static_cast<u32>(volume))) return 0;
  if (panTo && !args.Store(panTo, static_cast<u32>(buffer->Pan()))) return 0;
  if (frequencyTo && !args.Store(frequencyTo, buffer->Frequency())) return 0;
  return 0;
}

}  // namespace orb
