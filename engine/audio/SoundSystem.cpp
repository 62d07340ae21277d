#include "audio/SoundSystem.h"

#include <cmath>
#include <cstring>
#include <new>

#include "audio/SoundChannel.h"
#include "audio/SoundStream.h"

namespace orb {

s32 ClampVolume(s32 volume) {
  return volume <= 0 ? 0 : volume > kMaxVolume ? kMaxVolume : volume;
}

s32 VolumeToAttenuation(s32 volume) {
  volume = ClampVolume(volume);
  if (volume == 0) return kSilentAttenuation;
  const long double level = 17.2L - 0.0671875L * static_cast<long double>(volume);
  return -static_cast<s32>(std::trunc(level * level * level));
}

SoundSystem::SoundSystem() = default;

SoundSystem::~SoundSystem() {
  CloseDevice();
}

u32 SoundSystem::ProbeDevice() {
  if (!output) return 1;
  return output->OpenDevice() ? 0 : 2;
}

DeviceResult SoundSystem::OpenDevice(bool withStream, u16 channelCount, u32 rateCode, u16 bits) {
  CloseDevice();
  if (!output) return DeviceResult::NoOutput;
  device = output->OpenDevice();
  if (!device) return DeviceResult::NotCreated;

  u32 rate = rateCode == 8 ? 8000 : rateCode == 11 ? 11025 : rateCode == 22 ? 22050
             : rateCode == 44 ? 44100 : rateCode;
  PcmFormat format;
  format.channels = channelCount;
  format.samplesPerSecond = rate;
  format.bitsPerSample = bits;
  format.blockAlign = static_cast<u16>(bits / 8 * channelCount);
  format.avgBytesPerSecond = format.blockAlign * rate;
  DeviceResult result = DeviceResult::Opened;
  primary = device->PrimaryBuffer();
  if (!primary || device->SetPrimaryFormat(format) != AudioResult::Ok) {
    // As with normal co-operation: the output keeps its own format and we have no primary.
    primary = nullptr;
    result = DeviceResult::NormalLevel;
  }

  AudioBufferDesc desc;
  desc.bytes = 800;  // 0.1 s of 8-bit mono at 8000 Hz
  desc.format.channels = 1;
  desc.format.samplesPerSecond = 8000;
  desc.format.bitsPerSample = 8;
  desc.format.blockAlign = 1;
  desc.format.avgBytesPerSecond = 8000;
  silent = device->CreateBuffer(desc);
  bool made = false;
  if (silent) {
    AudioLock lock;
    AudioResult locked = silent->Lock(0, 0, true, lock);
    if (locked == AudioResult::BufferLost && silent->Restore() == AudioResult::Ok) {
      locked = silent->Lock(0, 0, true, lock);
    }
    if (locked == AudioResult::Ok) {
      if (lock.first) std::memset(lock.first, 0x80, lock.firstBytes);
      if (lock.second) std::memset(lock.second, 0x80, lock.secondBytes);
      made = silent->Unlock(lock) == AudioResult::Ok;
    }
  }
  if (!made) {
    CloseDevice();
    return DeviceResult::NoSilentBuffer;
  }
  if (withStream) {
    auto stream = std::make_unique<SoundStream>(*this);
    ScopedLock hold(tableLock);
    music = std::move(stream);
  }
  if (primary) (void)primary->SetVolume(VolumeToAttenuation(primaryVolume));
  return result;
}

void SoundSystem::CloseDevice() {
  std::vector<std::unique_ptr<SoundChannel>> oldChannels;
  std::unique_ptr<SoundStream> oldMusic;
  {
    ScopedLock hold(tableLock);
    oldChannels.swap(channels);
    oldMusic.swap(music);
  }
  // Their threads end outside the lock.
  oldChannels.clear();
  oldMusic.reset();
  silent.reset();
  primary = nullptr;
  device.reset();
}

void SoundSystem::PlaySilence() {
  if (silent) (void)silent->Play(false);
}

u32 SoundSystem::CreateChannels(u16 count) {
  if (!device) return 0;
  {
    std::vector<std::unique_ptr<SoundChannel>> old;
    {
      ScopedLock hold(tableLock);
      old.swap(channels);
    }
  }
  if (count == 0) return 1;
  std::vector<std::unique_ptr<SoundChannel>> table(count);
  for (auto& channel : table) {
    channel.reset(new (std::nothrow) SoundChannel(*this));
    // Out of memory: the table stays empty.
    if (!channel) return 1;
  }
  ScopedLock hold(tableLock);
  channels = std::move(table);
  return 1;
}

bool SoundSystem::IsVoicePlaying(s32 channel) const {
  ScopedLock hold(tableLock);
  if (channel < 0) return music && music->IsPlaying();
  if (static_cast<size_t>(channel) >= channels.size() || !channels[static_cast<size_t>(channel)])
    return false;
  return channels[static_cast<size_t>(channel)]->IsPlaying();
}

SoundChannel* SoundSystem::Channel(s32 index) {
  if (index < 0 || static_cast<size_t>(index) >= channels.size()) return nullptr;
  return channels[static_cast<size_t>(index)].get();
}

std::unique_ptr<SoundSource> SoundSystem::OpenSource(std::string_view nameSjis) const {
  if (openSource) return openSource(nameSjis);
  if (!files) return nullptr;
  return CreateSoundSource(*files, nameSjis);
}

void SoundSystem::MusicOptionSwitched(bool on) {
  if (!music) return;
  if (on) {
    if (musicKind == 0) return;
    music->SetLoop(musicKind == 2);
    (void)music->Play();
    return;
  }
  if (musicKind == 0) return;
  if (music->IsPlaying()) PlaySilence();
  (void)music->StopAll();
}

s32 SoundSystem::SetPrimaryVolume(s32 volume) {
  if (!primary) return 0;
  primaryVolume = ClampVolume(volume);
  return primary->SetVolume(VolumeToAttenuation(primaryVolume)) == AudioResult::Ok ? 1 : 0;
}

}  // namespace orb
