/*
 * Lets scripts read and change game options and query the state of the shell around the game.
 * Options are mostly single bits in the flag bytes of GameSettings; the fast-forward mode lives in
 * the shell's RuntimeFlags. The option and state functions hold the shell's lock while they touch
 * these fields, and SysSetSystemOption calls the hooks only after releasing it. Without a shell
 * the answer is 0, except for the MMX state.
 */
#include "bindings/SettingsFunctions.h"

#include "bindings/Arguments.h"
#include "bindings/RunContext.h"
#include "graphics/BlitTables.h"
#include "settings/Settings.h"
#include "settings/ShellSettings.h"

namespace orb {

void ApplyDisplaySettings(const GameSettings& settings) {
  // Bit 0 of SetupFlags alone decides; scripts read the outcome back as state 5 of
  // SysGetSystemState.
  SetUseMmx((settings.SetupFlags & 0x01) != 0);
}

namespace {

// Option items and the bits they name.
constexpr u8 kItemMusic = 7;
constexpr u8 kItemFastForward = 10;
// Bit 7, the same bit that item 7 sets and reads by number below, so the mask and the item must
// change together.
constexpr u8 kOptionMusic = 0x80;

u32 Bit(u8 flags, u32 bit) {
  return (flags >> bit) & 1;
}

void SetBit(u8& flags, u32 bit, bool on) {
  // Works for bits 0 to 7. Clearing bit 7 of 0x81 gives 0x01; for bit 8 the mask would be cut to 0
  // and nothing would change.
  u8 mask = static_cast<u8>(1u << bit);
  flags = static_cast<u8>(on ? (flags | mask) : (flags & ~mask));
}

}  // namespace

// a0 item, a1 value; every item answers 0.
u32 SysSetSystemOption(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u8 item = args.Byte(0);
  u8 value = args.Byte(1);
  bool on = value != 0;
  ShellSettings* shell = run.settings;
  if (args.Failed() || !shell) return 0;

  bool musicSwitched = false;
  bool fastForwardSet = false;
  u8 fastForward = 0;
  {
    ScopedLock lock(shell->Lock());
    GameSettings& settings = shell->settings;
    if (item < kItemMusic) {
      SetBit(settings.OptionFlags, item, on);
    } else if (item == kItemMusic) {
      // Compares the old bit with the wanted one, so it must come before SetBit. With the bit set
      // and value 0 this is true; repeating the same call gives false and the hook stays silent.
      musicSwitched = ((settings.OptionFlags & kOptionMusic) != 0) != on;
      SetBit(settings.OptionFlags, 7, on);
    } else if (item == 8 || item == 9) {
      SetBit(settings.OptionFlags2, item - 8, on);
    } else if (item == kItemFastForward) {
      // The mode is the value's low two bits, not a switch.
      fastForward = static_cast<u8>(value & kFastForwardModeMask);
      // Replaces only the mode bits, because SysGetSystemState reads other bits of the same byte.
      // A value of 6 sets mode 2.
      shell->RuntimeFlags =
          static_cast<u8>((shell->RuntimeFlags & ~kFastForwardModeMask) | fastForward);
      fastForwardSet = true;
    } else if (item == 11) {
      SetBit(settings.OptionFlags2, 4, on);
    }
  }
  // Runs after the lock's scope has ended, so a hook may take that lock itself. The music hook
  // needs a real change, while the fast-forward hook is called even if the mode stays the same.
  if (shell->hooks) {
    if (musicSwitched) shell->hooks->BackgroundMusicSwitched(on);
    if (fastForwardSet) shell->hooks->FastForwardModeChanged(fastForward);
  }
  return 0;
}

// a0 item.
u32 SysGetSystemOption(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u8 item = args.Byte(0);
  ShellSettings* shell = run.settings;
  if (args.Failed() || !shell) return 0;
  ScopedLock lock(shell->Lock());
  const GameSettings& settings = shell->settings;
  if (item <= 7) return Bit(settings.OptionFlags, item);
  switch (item) {
    case 8:
      return Bit(settings.OptionFlags2, 0);
    case 9:
      return Bit(settings.OptionFlags2, 1);
    case 10:
      return shell->FastForwardMode();
    case 11:
      return Bit(settings.OptionFlags2, 4);
    case 12:
      // Answers the screen mode less one; a mode of 0 would reach the script as 0xFFFFFFFF.
      return static_cast<u32>(static_cast<s32>(settings.ScreenMode()) - 1);
    case 13:
      // The depth is reported only while bit 1 of SetupFlags is set; otherwise the answer is 0
      // even if a depth is stored.
      return (settings.SetupFlags & 0x02) ? settings.FullScreenDepth : 0;
    case 14:
      return shell->windows95Family ? 1 : 0;
    case 15:
      return shell->ntFamily ? 1 : 0;
    case 16:
      return settings.InstallerByte;
    case 17:
      return Bit(settings.SetupFlags, 7);
    case 18:
      return Bit(settings.SetupFlags2, 0);
    default:
      return 0;
  }
}

// a0 selector.
u32 SysGetSystemState(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u8 which = args.Byte(0);
  if (args.Failed()) return 0;
  // UseMmx belongs to the blitters and answers with or without a shell.
  if (which == 5) return UseMmx;
  ShellSettings* shell = run.settings;
  if (!shell) return 0;
  ScopedLock lock(shell->Lock());
  switch (which) {
    case 0:
      return shell->modeSwitcherExists ? 1 : 0;
    case 1:
      return Bit(shell->RuntimeFlags, 5);
    case 2:
      return Bit(shell->settings.SetupFlags, 2);
    case 3:
      return Bit(shell->RuntimeFlags, 6);
    case 4:
      // Gives the two low change bits together, 0 to 3, and leaves them as they are.
      return shell->ChangeFlags & 0x03;
    default:
      return 0;
  }
}

u32 SysTakeScreenModeChanged(RunContext& run, ScriptEngine&, u32) {
  ShellSettings* shell = run.settings;
  // The null test comes first, so a run without a shell answers 0 and TakeChange is not called.
  return shell && shell->TakeChange(kChangedScreenMode) ? 1 : 0;
}

}  // namespace orb
