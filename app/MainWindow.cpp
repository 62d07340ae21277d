#include "app/MainWindow.h"

namespace orb {
namespace {

constexpr u32 Bit(u32 n) {
  return 1u << n;
}

// FeatureFlags bits 1-2 (screen modes offered) not both clear and bit 7 (mode change allowed).
bool ScreenModeOffered(u32 featureFlags) {
  return (featureFlags & (Bit(1) | Bit(2))) != 0 && (featureFlags & Bit(7)) != 0;
}

MenuItem Command(const char* text, u32 command, bool enabled = true) {
  MenuItem item;
  item.text = text;
  item.command = command;
  item.enabled = enabled;
  return item;
}

MenuItem Separator() {
  MenuItem item;
  item.separator = true;
  return item;
}

}  // namespace

MenuConditions DefaultMenuConditions() {
  MenuConditions conditions;
  conditions.featureFlags = Bit(1) | Bit(3) | Bit(7);
  return conditions;
}

bool MenuBarShown(const MenuConditions& conditions) {
  return (conditions.featureFlags & Bit(3)) != 0;
}

MenuModel MainMenu(const MenuConditions& conditions) {
  u32 flags = conditions.featureFlags;
  MenuItem system;
  system.text = "ｼｽﾃﾑ(&S)";
  system.children = {
      Command("環境設定(&C)\tShift+C", kCommandEnvironment, (flags & Bit(4)) != 0),
      Command("ﾌｫﾝﾄ設定(&F)\tShift+F", kCommandFont, (flags & Bit(5)) != 0),
      Command("ﾎﾞﾘｭｰﾑ設定(&V)\tShift+V", kCommandVolume,
              (flags & Bit(6)) != 0 && conditions.haveMixer),
      Command("画面ﾓｰﾄﾞ変更(&D)\tShift+D", kCommandScreenMode, ScreenModeOffered(flags)),
      Separator(),
      Command("終了(&Q)\tAlt+F4", kCommandQuit),
  };
  MenuItem help;
  help.text = "ﾍﾙﾌﾟ(&H)";
  help.children = {
      Command("システム情報(&S)", kCommandSystemInfo),
      Command("ﾊﾞｰｼﾞｮﾝ情報(&A)", kCommandVersion),
      Command("Webを表示(&W)", kCommandWeb, conditions.haveWebAddress),
      Command("終了(&E)", kCommandQuit),
  };
  // Scripts enable the fast-forward item through FastForwardMode.
  return {system, help, Command("ﾒｯｾｰｼﾞ早送り[Off]", kCommandFastForward, false)};
}

bool MenuCommandAllowed(u32 command, const MenuConditions& conditions) {
  u32 flags = conditions.featureFlags;
  bool menuBar = MenuBarShown(conditions);
  switch (command) {
    case kCommandEnvironment:
      return menuBar && (flags & Bit(4)) != 0;
    case kCommandFont:
      return menuBar && (flags & Bit(5)) != 0;
    case kCommandVolume:
      return menuBar && (flags & Bit(6)) != 0;
    case kCommandScreenMode:
      return menuBar && (flags & (Bit(1) | Bit(2))) != 0;
    case kCommandQuit:
    case kCommandVersion:
    case kCommandWeb:
    case kCommandFastForward:
    case kCommandSystemInfo:
      return true;
    default:
      return false;
  }
}

std::string CloseQuestion(const std::string& titleUtf8) {
  return "『" + titleUtf8 + "』\n を終了します。";
}

}  // namespace orb
