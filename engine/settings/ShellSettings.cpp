/*
 * Reads and rewrites the shared flag bytes under the application lock, and maps a fast-forward
 * mode to its menu item.
 */
#include "settings/ShellSettings.h"


namespace orb {

bool ShellSettings::TakeChange(u8 bits) {
  ScopedLock lock(Lock());
  // Test and clear share one lock, so a bit set in between cannot be lost.
  bool any = (ChangeFlags & bits) != 0;
  ChangeFlags = static_cast<u8>(ChangeFlags & ~bits);
  return any;
}

u8 ShellSettings::ToggleFastForwardMode() {
  ScopedLock lock(Lock());
  u8 mode = FastForwardMode() == 1 ? 2 : 1;
  // Flags 0x29 with mode 2 become 0x2A; the higher bits survive.
  RuntimeFlags = static_cast<u8>((RuntimeFlags & ~kFastForwardModeMask) | mode);
  return mode;
}

FastForwardMenuItem FastForwardMenuState(u8 mode) {
  switch (mode & kFastForwardModeMask) {
    case 0:
      return {false, kFastForwardOffText};
    case 2:
      return {true, kFastForwardOnText};
    // Takes 1, and also 3, which the mask lets through.
    default:
      return {true, kFastForwardOffText};
  }
}

}  // namespace orb
