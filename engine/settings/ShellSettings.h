#pragma once

#include <string>

#include "common/Threads.h"
#include "common/Types.h"
#include "settings/Config.h"
#include "settings/Settings.h"

namespace orb {

// Where a change that scripts make to the options reaches the rest of the shell. Each hook runs on
// the script thread after the application lock has been let go, since the shell may need the main
// thread (which itself takes the lock) to carry it out.
class SettingsHooks {
 public:
  virtual ~SettingsHooks() = default;
  // OptionFlags bit 7 changed: resume the current CD track and the music stream (once or looped
  // as the current music kind says), or stop them. The environment dialog calls it as well.
  virtual void BackgroundMusicSwitched(bool on) { (void)on; }
  // FastForwardMode changed: menu command 40008 is to show FastForwardMenuItem(mode) and the menu
  // bar is to be redrawn.
  virtual void FastForwardModeChanged(u8 mode) { (void)mode; }
};

// RuntimeFlags bits.
inline constexpr u8 kFastForwardModeMask = 0x03;  // 0 not offered, 1 off, 2 on
inline constexpr u8 kRuntimeSystemKeysAllowed = 0x08;
inline constexpr u8 kRuntimeAcceptsDroppedFiles = 0x10;
inline constexpr u8 kRuntimeSoundUsable = 0x20;
inline constexpr u8 kRuntimeCdUsable = 0x40;
// ChangeFlags bits, set by the main thread and taken by scripts.
inline constexpr u8 kChangedScreenMode = 0x04;
inline constexpr u8 kChangedSettings = 0x08;
inline constexpr u8 kChangedFont = 0x10;

// The application's configuration, settings and run-time flags as the script thread reaches them.
// The shell owns one and hands it to the run. Everything here except the configuration
// is guarded by the application lock (Lock()), which the shell shares for its own fields.
struct ShellSettings {
  EngineConfig config;
  GameSettings settings;
  u8 RuntimeFlags = kRuntimeSystemKeysAllowed;
  u8 ChangeFlags = 0;
  // Facts of the machine that scripts may ask about, filled in by the shell at start-up.
  bool modeSwitcherExists = false;  // the display can change the screen's mode and depth
  // SystemInfo's family flags (GetSystemOption items 14 and 15): the NT family's on Linux.
  bool windows95Family = false;
  bool ntFamily = true;
  SettingsHooks* hooks = nullptr;
  // The shell's application lock; null uses a lock of this object's own.
  LockBase* applicationLock = nullptr;

  LockBase& Lock() { return applicationLock ? *applicationLock : m_ownLock; }
  u8 FastForwardMode() const { return RuntimeFlags & kFastForwardModeMask; }
  // Reads and clears ChangeFlags bits (under the lock); true when any was set.
  bool TakeChange(u8 bits);
  // Menu command 40008: 1 becomes 2, anything else 1 (under the lock); gives the new mode.
  u8 ToggleFastForwardMode();

 private:
  CriticalSection m_ownLock;
};

// The state and text of menu command 40008 for a FastForwardMode.
struct FastForwardMenuItem {
  bool enabled = false;
  const char* text = nullptr;  // UTF-8
};
inline constexpr const char* kFastForwardOnText = "ﾒｯｾｰｼﾞ早送り[On]";
inline constexpr const char* kFastForwardOffText = "ﾒｯｾｰｼﾞ早送り[Off]";
FastForwardMenuItem FastForwardMenuState(u8 mode);

}  // namespace orb
