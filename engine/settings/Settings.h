#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "common/Types.h"

namespace orb {

class FileAccess;

// The registry key of the player's settings; the second part names the game.
inline constexpr const char* kSettingsKeyBase = "SoftWare\\Halvec";
inline constexpr const char* kSettingsKeyName = "\\MIRANTE";
inline constexpr const char* kSettingsKeyPath = "SoftWare\\Halvec\\MIRANTE";

// The message font used when the player has chosen none (UTF-8 here, Shift-JIS in FontName).
inline constexpr const char* kDefaultFontName = "ＭＳ ゴシック";
// FontName holds at most this many bytes; the stored value adds its NUL.
constexpr size_t kMaxFontNameBytes = 31;
// A face name as FontName can hold it: a longer name is cut after its last whole character that
// fits (a lead byte without its second byte is dropped), so what is kept can be stored and read
// back.
std::string StorableFontName(std::string_view face);

constexpr u32 kCustumBytes = 12;
// FontAliases longer than this are not settings; the value is passed over.
constexpr size_t kMaxFontAliasesBytes = 4096;
// The same for CdFolder.
constexpr size_t kMaxCdFolderBytes = 4096;

// The player's and the installer's settings, kept in the per-user store between runs.
struct GameSettings {
  // Installer switches: bit 0 MMX, 1 mode switcher, 2 DirectInput, 5 software sound buffers,
  // 6 mixer volumes stored, 7 for scripts. The program only clears bits 1 and 2, for one run.
  u8 SetupFlags = 0xE7;
  u8 SetupFlags2 = 0x01;  // bit 0 for scripts
  u8 ArchiveCacheSize = 8;
  u8 OptionFlags = 0xB8;    // the environment dialog's check boxes, bits 0-7
  u8 OptionFlags2 = 0x13;   // bit 0 effects, 1 voices, 2-3 ScreenMode, 4 anti-aliased text
  u8 FullScreenDepth = 32;  // 16, 24, 32; 3 records the screen-mode dialog's window choice
  u8 Reserved = 0;          // Custum byte 3, kept as it was read
  s32 WindowX = -1;         // -1 or a position off the screen centres the window
  s32 WindowY = -1;
  u8 WarningFlags = 0;   // do-not-show-again answers: bit 0 full screen, 1 sound, 2 CD
  std::string FontName;  // Shift-JIS; empty when none was chosen
  u8 InstallerByte = 0;
  // The player's additions to the font alias table ("FontAliases", a string value the player writes
  // into the store; docs/text.md, "Fonts"). Shift-JIS; read, never written back.
  std::string FontAliases;
  // The folder of the game's disc copy ("CdFolder", a string value the player writes into the
  // store; docs/cd.md): a host path, Shift-JIS as every stored text; read, never written back.
  std::string CdFolder;

  // OptionFlags2 bits 2-3: 0 not chosen yet, 1 full screen, 2 window.
  u8 ScreenMode() const { return (OptionFlags2 >> 2) & 3; }
  void SetScreenMode(u8 mode) {
    OptionFlags2 = static_cast<u8>((OptionFlags2 & ~0x0C) | ((mode & 3) << 2));
  }
};

// The "Custum" value: OptionFlags, OptionFlags2, FullScreenDepth, the reserved byte, WindowX and
// WindowY little-endian. The environment dialog keeps a copy of these bytes to restore on cancel.
std::array<u8, kCustumBytes> CustumBytes(const GameSettings& settings);
// Overwrites the fields that the first bytes.size() bytes (at most 12) cover.
void ApplyCustumBytes(GameSettings& settings, std::span<const u8> bytes);

// The volume mixer's side of the store (the mixer comes with the audio code). Channels 0-3 are
// main, wave, MIDI and CD.
class MixerSettings {
 public:
  virtual ~MixerSettings() = default;
  // Line choice 0 is MIDI's, 1 the CD's.
  virtual u8 LineChoice(u32 line) const = 0;
  virtual void SetLineChoice(u32 line, u8 choice) = 0;
  virtual u32 Volume(u32 channel) const = 0;
  virtual u8 Mute(u32 channel) const = 0;
  // A stored level to bring back.
  virtual void RestoreLevel(u32 channel, u32 volume, u8 mute) = 0;
};

// Reads the key's values over settings, value by value; a missing, damaged or wrongly typed value
// leaves its fields as they were. mixer is null when the mixer does not exist. False when the key
// (the folder's file) does not exist or cannot be read: then nothing changes.
[[nodiscard]] bool LoadSettings(GameSettings& settings, const std::string& folder,
                                MixerSettings* mixer = nullptr);

enum class SettingsSaveResult : u32 {
  Saved = 0,
  CannotCreate = 1,     // the folder could not be made
  WriteFailed = 2,      // the file could not be replaced; the old one is unchanged
  StoreUnreadable = 3,  // the existing file cannot be read, so rewriting it could lose values
};

// Writes "Custum", "Warning", "FontName" when set and the mixer values, keeping every other value
// of the key ("Setup", "SetupProg" and whatever else the file holds) as it is.
[[nodiscard]] SettingsSaveResult SaveSettings(const GameSettings& settings,
                                              const std::string& folder,
                                              MixerSettings* mixer = nullptr);

// The settings' folder for this user (see DefaultStoreFolder); empty when there is no home.
std::string DefaultSettingsFolder();

// Right after loading: the archive index cache's capacity.
void ApplyLoadedSettings(const GameSettings& settings, FileAccess& files);

}  // namespace orb
