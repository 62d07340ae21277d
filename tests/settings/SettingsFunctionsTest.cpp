/*
 * Calls four system functions the way a script does and checks what they do to one ShellSettings
 * object. The fixture points run.settings at its own shell, so a call such as Set(7, 0) passes
 * through the engine, changes shell.settings or shell.RuntimeFlags, and may then notify
 * shell.hooks. Most tests write the shell's fields and read them back through calls, or the
 * reverse, which pins down the bit behind an item number. The shell's lock is shared by the calls
 * and other threads, and the tests check that it is free during hooks and waited for when held.
 */
#include <gtest/gtest.h>

#include <thread>

#include "graphics/BlitTables.h"
#include "bindings/PendingFunctions.h"
#include "script/SystemCallFixture.h"
#include "settings/ShellSettings.h"

namespace orb {
namespace {

constexpr u32 kSetSystemOption = IndexOf(SystemFunctionId::SetSystemOption);
constexpr u32 kGetSystemOption = IndexOf(SystemFunctionId::GetSystemOption);
constexpr u32 kGetSystemState = IndexOf(SystemFunctionId::GetSystemState);
constexpr u32 kTakeScreenModeChanged = IndexOf(SystemFunctionId::TakeScreenModeChanged);

class RecordingHooks final : public SettingsHooks {
 public:
  explicit RecordingHooks(ShellSettings& shell) : m_shell(shell) {}
  void BackgroundMusicSwitched(bool on) override {
    music.push_back(on);
    EXPECT_TRUE(LockIsFree());
  }
  void FastForwardModeChanged(u8 mode) override {
    fastForward.push_back(mode);
    EXPECT_TRUE(LockIsFree());
  }
  std::vector<bool> music;
  std::vector<u8> fastForward;

 private:
  // The hooks may need the main thread, which takes the application lock: it must be free.
  bool LockIsFree() {
    bool free = false;
    // A second thread has to try the lock, because a re-entrant lock would let its own holder in
    // again and the check would prove nothing. If the caller still held the lock, join would wait
    // for ever, so a hanging test points here.
    std::thread other([&] {
      ScopedLock lock(m_shell.Lock());
      free = true;
    });
    other.join();
    return free;
  }
  ShellSettings& m_shell;
};

class SettingsFunctionsTest : public test::SystemCallTest {
 protected:
  SettingsFunctionsTest() { run.settings = &shell; }
  // The base fixture's run outlives shell, a member of this class, so the pointer is cleared
  // before shell is destroyed.
  ~SettingsFunctionsTest() override { run.settings = nullptr; }

  u32 Get(u32 item) { return Call(kGetSystemOption, {item}); }
  // Also checks that the call answers 0, which holds for ignored items as well.
  void Set(u32 item, u32 value) { EXPECT_EQ(Call(kSetSystemOption, {item, value}), 0u); }

  ShellSettings shell;
};

TEST_F(SettingsFunctionsTest, TheFunctionsAreNoLongerPending) {
  for (u32 index : {kSetSystemOption, kGetSystemOption, kGetSystemState, kTakeScreenModeChanged})
    EXPECT_FALSE(IsPendingSystemFunction(index)) << index;
}

TEST_F(SettingsFunctionsTest, OptionItemsSetAndReadTheirBits) {
  // A pointer to member lets one loop cover both flag bytes. Item 10 is left out because it is a
  // two-bit mode in RuntimeFlags, with a test of its own.
  struct Item {
    u32 item;
    u8 GameSettings::*field;
    u8 mask;
  };
  const Item items[] = {
      {0, &GameSettings::OptionFlags, 0x01},   {1, &GameSettings::OptionFlags, 0x02},
      {2, &GameSettings::OptionFlags, 0x04},   {3, &GameSettings::OptionFlags, 0x08},
      {4, &GameSettings::OptionFlags, 0x10},   {5, &GameSettings::OptionFlags, 0x20},
      {6, &GameSettings::OptionFlags, 0x40},   {7, &GameSettings::OptionFlags, 0x80},
      {8, &GameSettings::OptionFlags2, 0x01},  {9, &GameSettings::OptionFlags2, 0x02},
      {11, &GameSettings::OptionFlags2, 0x10},
  };
  for (const Item& item : items) {
    SCOPED_TRACE(item.item);
    const GameSettings before = shell.settings;
    // Any non-zero byte turns an option on; only the low byte of the word counts.
    Set(item.item, 0x100);
    EXPECT_EQ(shell.settings.*item.field & item.mask, 0);
    EXPECT_EQ(Get(item.item), 0u);
    // 0x42 has bit 0 clear and several others set, so code that copied bits instead of testing for
    // non-zero would fail. The answer must be 1, not 0x42 or the mask.
    Set(item.item, 0x42);
    EXPECT_EQ(shell.settings.*item.field & item.mask, item.mask);
    EXPECT_EQ(Get(item.item), 1u);
    // Nothing else moved.
    GameSettings expected = before;
    // The default may have the bit clear, so it is set in the expected copy before the whole byte
    // image is compared.
    expected.*item.field |= item.mask;
    EXPECT_EQ(CustumBytes(shell.settings), CustumBytes(expected));
    // RuntimeFlags is not part of the byte image and needs its own check.
    EXPECT_EQ(shell.RuntimeFlags, kRuntimeSystemKeysAllowed);
    shell.settings = before;
  }
  // Items beyond 11 change nothing and still answer 0.
  const std::array<u8, kCustumBytes> before = CustumBytes(shell.settings);
  // Items 12 and 13 can be read, as ReadOnlyItems shows, but not set.
  for (u32 item : {12u, 13u, 200u, 255u}) Set(item, 1);
  EXPECT_EQ(CustumBytes(shell.settings), before);
  EXPECT_EQ(shell.RuntimeFlags, kRuntimeSystemKeysAllowed);
}

TEST_F(SettingsFunctionsTest, MusicHookRunsOnlyWhenBit7Changes) {
  RecordingHooks hooks(shell);
  shell.hooks = &hooks;
  ASSERT_EQ(Get(7), 1u);  // on by default
  // Bit 7 is set in the default 0xB8. Of the four calls, the second turns it off and the fourth
  // turns it on again, since 5 is non-zero; the other two change nothing and must stay silent.
  Set(7, 1);
  Set(7, 0);
  Set(7, 0);
  Set(7, 5);
  EXPECT_EQ(hooks.music, (std::vector<bool>{false, true}));
  EXPECT_TRUE(hooks.fastForward.empty());
}

TEST_F(SettingsFunctionsTest, FastForwardModeTakesTheLowTwoBits) {
  RecordingHooks hooks(shell);
  shell.hooks = &hooks;
  // Mode 0 sits in the low two bits and the six others are set, so a lost upper bit would show.
  // Ending in mode 1 gives 0xFD.
  shell.RuntimeFlags = 0xFC;
  // The hook receives the masked mode: 0x07 & 3 is 3 and 0x41 & 3 is 1. Each value differs from
  // the mode before it, so this says nothing about repeats.
  for (u32 value : {2u, 0x07u, 0u, 0x41u}) Set(10, value);
  EXPECT_EQ(hooks.fastForward, (std::vector<u8>{2, 3, 0, 1}));
  EXPECT_EQ(shell.RuntimeFlags, 0xFD);  // the other run-time flags are left alone
  EXPECT_EQ(Get(10), 1u);

  // Menu command 40008: 1 and 2 swap, anything else becomes 1 (off).
  EXPECT_EQ(shell.ToggleFastForwardMode(), 2);
  EXPECT_EQ(shell.ToggleFastForwardMode(), 1);
  for (u8 other : {0, 3}) {
    shell.RuntimeFlags = static_cast<u8>(0xFC | other);
    EXPECT_EQ(shell.ToggleFastForwardMode(), 1) << int(other);
    EXPECT_EQ(shell.RuntimeFlags, 0xFD);
  }

  struct Menu {
    u8 mode;
    bool enabled;
    const char* text;
  };
  // Mode 0 greys the item out, and mode 2 alone shows the "on" text.
  for (Menu menu : {Menu{0, false, kFastForwardOffText}, Menu{1, true, kFastForwardOffText},
                    Menu{2, true, kFastForwardOnText}, Menu{3, true, kFastForwardOffText}}) {
    FastForwardMenuItem item = FastForwardMenuState(menu.mode);
    EXPECT_EQ(item.enabled, menu.enabled) << int(menu.mode);
    EXPECT_STREQ(item.text, menu.text) << int(menu.mode);
  }
}

TEST_F(SettingsFunctionsTest, ReadOnlyItems) {
  GameSettings& s = shell.settings;
  // The answer is the stored mode less one, so a stored 0 wraps to 0xFFFFFFFF in an unsigned word.
  s.SetScreenMode(0);
  EXPECT_EQ(Get(12), 0xFFFFFFFFu);  // not chosen: -1
  s.SetScreenMode(1);
  EXPECT_EQ(Get(12), 0u);
  s.SetScreenMode(2);
  EXPECT_EQ(Get(12), 1u);

  s.FullScreenDepth = 24;
  EXPECT_EQ(Get(13), 24u);
  s.SetupFlags &= ~0x02;  // no mode switcher path: no depth
  EXPECT_EQ(Get(13), 0u);

  // The two flags hold opposite values and are then swapped, so an answer taken from the wrong one
  // fails.
  shell.windows95Family = true;
  shell.ntFamily = false;
  EXPECT_EQ(Get(14), 1u);
  EXPECT_EQ(Get(15), 0u);
  shell.windows95Family = false;
  shell.ntFamily = true;
  EXPECT_EQ(Get(14), 0u);
  EXPECT_EQ(Get(15), 1u);

  s.InstallerByte = 0xAB;
  EXPECT_EQ(Get(16), 0xABu);
  // Item 17 is bit 7 of SetupFlags and item 18 is bit 0 of SetupFlags2. 0x80 has just the tested
  // bit and 0xFE all but the tested one; the second round reverses both.
  s.SetupFlags = 0x80;
  s.SetupFlags2 = 0xFE;
  EXPECT_EQ(Get(17), 1u);
  EXPECT_EQ(Get(18), 0u);
  s.SetupFlags = 0x7F;
  s.SetupFlags2 = 0x01;
  EXPECT_EQ(Get(17), 0u);
  EXPECT_EQ(Get(18), 1u);

  for (u32 item : {19u, 100u, 255u, 0x100u + 19u}) EXPECT_EQ(Get(item), 0u) << item;
  // Only the low byte of the item counts: 0x105 is item 5.
  EXPECT_EQ(Get(0x105), Get(5));
}

TEST_F(SettingsFunctionsTest, SystemStateSelectors) {
  auto state = [&](u32 which) { return Call(kGetSystemState, {which}); };
  shell.modeSwitcherExists = true;
  shell.RuntimeFlags = kRuntimeSoundUsable;
  shell.settings.SetupFlags = 0x04;
  shell.ChangeFlags = 0x1F;
  EXPECT_EQ(state(0), 1u);
  EXPECT_EQ(state(1), 1u);
  EXPECT_EQ(state(2), 1u);
  EXPECT_EQ(state(3), 0u);
  EXPECT_EQ(state(4), 3u);
  EXPECT_EQ(shell.ChangeFlags, 0x1F);  // read, not taken
  // The inputs are turned round for the second pass: 0xFB is every bit but 0x04. ChangeFlags loses
  // bit 0 alone, so selector 4 drops from 3 to 2.
  shell.modeSwitcherExists = false;
  shell.RuntimeFlags = kRuntimeCdUsable;
  shell.settings.SetupFlags = 0xFB;
  shell.ChangeFlags = 0x1E;
  EXPECT_EQ(state(0), 0u);
  EXPECT_EQ(state(1), 0u);
  EXPECT_EQ(state(2), 0u);
  EXPECT_EQ(state(3), 1u);
  EXPECT_EQ(state(4), 2u);
  for (u32 which : {6u, 7u, 255u}) EXPECT_EQ(state(which), 0u);

  // This flag lives outside the shell and outlasts the test, which leaves it on.
  SetUseMmx(true);
  EXPECT_EQ(state(5), 1u);
  SetUseMmx(false);
  EXPECT_EQ(state(5), 0u);
  run.settings = nullptr;  // the blitters' flag needs no shell
  EXPECT_EQ(state(5), 0u);
  SetUseMmx(true);
  EXPECT_EQ(state(5), 1u);
  EXPECT_EQ(state(0), 0u);
}

TEST_F(SettingsFunctionsTest, ScreenModeChangeIsTakenOnce) {
  // Taking one flag must leave the other set. The last TakeChange asks for two flags at once and
  // answers false because neither is set by then.
  shell.ChangeFlags = kChangedScreenMode | kChangedSettings;
  EXPECT_EQ(Call(kTakeScreenModeChanged), 1u);
  EXPECT_EQ(Call(kTakeScreenModeChanged), 0u);
  EXPECT_EQ(shell.ChangeFlags, kChangedSettings);
  EXPECT_TRUE(shell.TakeChange(kChangedSettings));
  EXPECT_FALSE(shell.TakeChange(kChangedSettings | kChangedFont));
}

// A missing shell is not a fault: the calls answer 0. With a shell Get(7) would be 1, and Set(0,
// 1) would turn 0xB8 into 0xB9.
TEST_F(SettingsFunctionsTest, WithoutAShellNothingChanges) {
  run.settings = nullptr;
  Set(0, 1);
  Set(10, 2);
  EXPECT_EQ(Get(7), 0u);
  EXPECT_EQ(Call(kTakeScreenModeChanged), 0u);
  EXPECT_EQ(shell.settings.OptionFlags, 0xB8);
}

TEST_F(SettingsFunctionsTest, BadArgumentBlocksFaultWithoutChanges) {
  // A block address outside script memory stops the script; nothing is changed or answered.
  EXPECT_EQ(engine.CallSystemFunction(kSetSystemOption, 0xFFFFFFF0u), 0u);
  EXPECT_EQ(TakeFault(), FaultKind::BadArgument);
  EXPECT_EQ(engine.CallSystemFunction(kGetSystemOption, 0xFFFFFFF0u), 0u);
  EXPECT_EQ(TakeFault(), FaultKind::BadArgument);
  EXPECT_EQ(engine.CallSystemFunction(kGetSystemState, 0xFFFFFFF0u), 0u);
  EXPECT_EQ(TakeFault(), FaultKind::BadArgument);
  EXPECT_EQ(shell.settings.OptionFlags, 0xB8);
}

TEST_F(SettingsFunctionsTest, ShellLockIsTheApplicationsWhenGiven) {
  CriticalSection applicationLock;
  shell.applicationLock = &applicationLock;
  EXPECT_EQ(&shell.Lock(), &applicationLock);
  // While another thread holds the application lock, a script's change waits for it.
  ScopedLock held(applicationLock);
  std::thread script([&] { Set(0, 1); });
  // Gives the script thread time to reach the lock. The bit is clear whether that thread is
  // waiting or has not started yet, so a slow machine cannot fail the next check.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(shell.settings.OptionFlags & 1, 0);
  // The lock must be released before join, since the script thread needs it to finish.
  held.UnlockOnce();
  script.join();
  EXPECT_EQ(shell.settings.OptionFlags & 1, 1);
}

}  // namespace
}  // namespace orb
