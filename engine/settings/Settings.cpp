#include "settings/Settings.h"

#include <algorithm>
#include <cstring>

#include "common/Encoding.h"
#include "resource/Archive.h"
#include "resource/FileAccess.h"
#include "settings/SettingsStore.h"

namespace orb {
namespace {

constexpr const char* kCustum = "Custum";
constexpr const char* kWarning = "Warning";
constexpr const char* kFontName = "FontName";
constexpr const char* kFontAliases = "FontAliases";
constexpr const char* kCdFolder = "CdFolder";
constexpr const char* kSetup = "Setup";
constexpr const char* kSetupProg = "SetupProg";
constexpr const char* kLineValues[2] = {"MidiMixer", "CdMixer"};
constexpr const char* kVolumeValues[4] = {"MainVol", "WaveVol", "MidiVol", "CdVol"};
constexpr const char* kMuteValues[4] = {"MainMute", "WaveMute", "MidiMute", "CdMute"};

constexpr u8 kSetupMixerStored = 0x40;

// A binary value read as the registry reads into a fixed buffer: as many bytes as both hold.
// Zero when the value is missing or is not binary.
size_t ReadBinary(const SettingsStore& store, const char* name, std::span<u8> out) {
  const StoreValue* value = store.Find(name);
  if (!value || value->type != StoreValueType::Binary) return 0;
  size_t count = std::min(value->data.size(), out.size());
  if (count > 0) std::memcpy(out.data(), value->data.data(), count);
  return count;
}

void LoadMixer(const SettingsStore& store, MixerSettings& mixer) {
  for (u32 line = 0; line < 2; ++line) {
    u8 choice = 0;
    if (ReadBinary(store, kLineValues[line], {&choice, 1}) == 1) mixer.SetLineChoice(line, choice);
  }
  // A channel without a volume of its own takes the one read for the channel before it; channel 0
  // starts from the mixer's present level.
  u32 volume = mixer.Volume(0);
  for (u32 channel = 0; channel < 4; ++channel) {
    u8 stored[4];
    if (ReadBinary(store, kVolumeValues[channel], stored) == 4) volume = ReadLe32(stored);
    u8 mute = 0;
    if (ReadBinary(store, kMuteValues[channel], {&mute, 1}) == 1)
      mixer.RestoreLevel(channel, volume, mute);
  }
}

void SaveMixer(SettingsStore& store, const GameSettings& settings, const MixerSettings& mixer) {
  if (settings.SetupFlags & kSetupMixerStored) {
    for (u32 line = 0; line < 2; ++line) {
      u8 choice = mixer.LineChoice(line);
      store.Set(kLineValues[line], StoreValueType::Binary, {&choice, 1});
    }
    for (u32 channel = 0; channel < 4; ++channel) {
      u8 volume[4];
      WriteLe32(volume, mixer.Volume(channel));
      u8 mute = mixer.Mute(channel);
      store.Set(kVolumeValues[channel], StoreValueType::Binary, volume);
      store.Set(kMuteValues[channel], StoreValueType::Binary, {&mute, 1});
    }
    return;
  }
  // Mixer storage switched off: the stored levels go, so a later run does not bring back stale
  // ones.
  if (!store.Find(kLineValues[0])) return;
  for (const char* name : kLineValues) store.Delete(name);
  for (u32 channel = 0; channel < 4; ++channel) {
    store.Delete(kVolumeValues[channel]);
    store.Delete(kMuteValues[channel]);
  }
}

}  // namespace

std::array<u8, kCustumBytes> CustumBytes(const GameSettings& settings) {
  std::array<u8, kCustumBytes> bytes{};
  bytes[0] = settings.OptionFlags;
  bytes[1] = settings.OptionFlags2;
  bytes[2] = settings.FullScreenDepth;
  bytes[3] = settings.Reserved;
  WriteLe32(bytes.data() + 4, static_cast<u32>(settings.WindowX));
  WriteLe32(bytes.data() + 8, static_cast<u32>(settings.WindowY));
  return bytes;
}

void ApplyCustumBytes(GameSettings& settings, std::span<const u8> bytes) {
  std::array<u8, kCustumBytes> all = CustumBytes(settings);
  size_t count = std::min(bytes.size(), all.size());
  if (count > 0) std::memcpy(all.data(), bytes.data(), count);
  settings.OptionFlags = all[0];
  settings.OptionFlags2 = all[1];
  settings.FullScreenDepth = all[2];
  settings.Reserved = all[3];
  settings.WindowX = static_cast<s32>(ReadLe32(all.data() + 4));
  settings.WindowY = static_cast<s32>(ReadLe32(all.data() + 8));
}

bool LoadSettings(GameSettings& settings, const std::string& folder, MixerSettings* mixer) {
  // No folder means no home to keep settings in: as a key that does not exist.
  if (folder.empty()) return false;
  SettingsStore store(folder);
  if (store.Open() != StoreOpenResult::Opened) return false;

  u8 custum[kCustumBytes];
  size_t custumRead = ReadBinary(store, kCustum, custum);
  ApplyCustumBytes(settings, {custum, custumRead});

  ReadBinary(store, kWarning, {&settings.WarningFlags, 1});

  // A name that does not fit is not cut: a shorter name would be another face.
  if (const StoreValue* font = store.Find(kFontName);
      font && font->type == StoreValueType::String && font->data.size() <= kMaxFontNameBytes + 1) {
    const u8* begin = font->data.data();
    const u8* end = std::find(begin, begin + font->data.size(), u8{0});
    if (static_cast<size_t>(end - begin) <= kMaxFontNameBytes)
      settings.FontName.assign(reinterpret_cast<const char*>(begin), end - begin);
  }

  if (const StoreValue* aliases = store.Find(kFontAliases);
      aliases && aliases->type == StoreValueType::String &&
      aliases->data.size() <= kMaxFontAliasesBytes + 1) {
    const u8* begin = aliases->data.data();
    const u8* end = std::find(begin, begin + aliases->data.size(), u8{0});
    settings.FontAliases.assign(reinterpret_cast<const char*>(begin), end - begin);
  }

  if (const StoreValue* folder = store.Find(kCdFolder);
      folder && folder->type == StoreValueType::String &&
      folder->data.size() <= kMaxCdFolderBytes + 1) {
    const u8* begin = folder->data.data();
    const u8* end = std::find(begin, begin + folder->data.size(), u8{0});
    settings.CdFolder.assign(reinterpret_cast<const char*>(begin), end - begin);
  }

  u8 setup[3] = {settings.SetupFlags, settings.SetupFlags2, settings.ArchiveCacheSize};
  ReadBinary(store, kSetup, setup);
  settings.SetupFlags = setup[0];
  settings.SetupFlags2 = setup[1];
  settings.ArchiveCacheSize = setup[2];

  u8 setupProg[12] = {};
  settings.InstallerByte = ReadBinary(store, kSetupProg, setupProg) > 8 ? setupProg[8] : 0;

  if (mixer && (settings.SetupFlags & kSetupMixerStored)) LoadMixer(store, *mixer);
  return true;
}

SettingsSaveResult SaveSettings(const GameSettings& settings, const std::string& folder,
                                MixerSettings* mixer) {
  if (folder.empty()) return SettingsSaveResult::CannotCreate;
  SettingsStore store(folder);
  if (store.Open() == StoreOpenResult::Unreadable) return SettingsSaveResult::StoreUnreadable;

  std::array<u8, kCustumBytes> custum = CustumBytes(settings);
  store.Set(kCustum, StoreValueType::Binary, custum);
  store.Set(kWarning, StoreValueType::Binary, {&settings.WarningFlags, 1});
  if (!settings.FontName.empty()) {
    std::vector<u8> font(settings.FontName.begin(), settings.FontName.end());
    font.push_back(0);
    store.Set(kFontName, StoreValueType::String, font);
  }
  if (mixer) SaveMixer(store, settings, *mixer);

  switch (store.Write(kSettingsKeyPath)) {
    case StoreWriteResult::Written:
      return SettingsSaveResult::Saved;
    case StoreWriteResult::CannotCreateFolder:
      return SettingsSaveResult::CannotCreate;
    case StoreWriteResult::WriteFailed:
      break;
  }
  return SettingsSaveResult::WriteFailed;
}

std::string DefaultSettingsFolder() {
  return DefaultStoreFolder(kSettingsKeyPath).value_or(std::string());
}

void ApplyLoadedSettings(const GameSettings& settings, FileAccess& files) {
  files.ArchiveCache().SetCapacity(settings.ArchiveCacheSize);
}

std::string StorableFontName(std::string_view face) {
  size_t end = 0;
  while (end < face.size()) {
    size_t length = IsSjisLeadByte(static_cast<u8>(face[end])) ? 2 : 1;
    if (end + length > face.size() || end + length > kMaxFontNameBytes) break;
    end += length;
  }
  return std::string(face.substr(0, end));
}

}  // namespace orb
