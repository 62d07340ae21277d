#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "../text/FakeFonts.h"
#include "app/CommandChannel.h"
#include "app/MainWindow.h"
#include "app/SettingsDialogs.h"
#include "app/WindowFunctions.h"
#include "common/Encoding.h"
#include "resource/FileAccess.h"
#include "text/TextSystem.h"

namespace orb {
namespace {

std::string Sjis(const char* utf8) {
  return *Utf8ToCp932(utf8);
}

// A display whose dialogs wait until the test closes them, as the player would.
class DialogDisplay final : public Display {
 public:
  struct Opened {
    DialogRequest request;
    std::function<void(const DialogAnswer&)> done;
  };
  bool QueryDesktop(DesktopInfo&) override { return true; }
  DisplayOpenResult Open(const DisplayOptions&) override { return DisplayOpenResult::Ok; }
  std::string LastError() const override { return {}; }
  PresentedFrame& Frame() override { return m_frame; }
  void RunEventLoop(DisplayEvents&) override {}
  void RequestClose() override {}
  void RequestQuit() override {}
  void NotifyThreadEnded() override {}
  void SetFullScreen(bool) override {}
  bool IsFullScreen() const override { return false; }
  void SetScaleFilter(ScaleFilter) override {}
  void SetMenuItemEnabled(u32, bool) override {}
  void SetMenuItemText(u32, const std::string&) override {}
  void Wake() override {}
  void Raise() override {}
  bool WindowPosition(s32&, s32&) const override { return false; }
  void SetMaximizable(bool) override {}
  void SetAcceptDrops(bool) override {}
  void OpenDialog(const DialogRequest& request,
                  std::function<void(const DialogAnswer&)> done) override {
    opened.push_back({request, std::move(done)});
  }
  bool CaptureGameArea(const std::string&, std::string*) override { return false; }

  void Close(const DialogAnswer& answer) {
    ASSERT_FALSE(opened.empty());
    Opened dialog = std::move(opened.front());
    opened.pop_front();
    dialog.done(answer);
  }

  std::deque<Opened> opened;

 private:
  PresentedFrame m_frame;
};

DialogAnswer Answered(bool accepted) {
  DialogAnswer answer;
  answer.accepted = accepted;
  return answer;
}

class SettingsDialogsTest : public ::testing::Test {
 protected:
  SettingsDialogsTest() : m_channel(ChannelMode::Direct) {
    m_shell.config.Title = "Game";
    m_conditions.featureFlags = 0xFFFC;  // menu bar and every dialog
    m_window.emplace(m_display, m_shell, m_channel, m_thread, m_conditions, ScreenFacts{});
    m_channel.SetHandler([this](u32 id, void* block, const CommandDone& done) {
      m_window->HandleCommand(id, block, done);
    });
    m_window->SetMusicSwitch([this](bool on) { m_music.push_back(on); });
  }

  DialogDisplay m_display;
  ShellSettings m_shell;
  CommandChannel m_channel;
  WorkerThread m_thread;
  MenuConditions m_conditions;
  std::optional<WindowShell> m_window;
  std::vector<bool> m_music;
};

// Each box writes its own bit and is offered by its own option bit.
TEST(EnvironmentBoxesTest, EachBoxHasItsSettingAndItsOffer) {
  struct Case {
    int box;
    bool secondFlags;
    u8 bit;
    bool sound;
    u8 offerBit;
  };
  const Case cases[] = {{0, false, 0, false, 9},  {1, false, 1, false, 10}, {2, false, 2, false, 11},
                        {3, false, 3, false, 12}, {4, false, 4, false, 13}, {5, false, 5, false, 14},
                        {6, false, 6, false, 15}, {7, false, 7, true, 0},   {8, true, 0, true, 1},
                        {9, true, 1, true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    EngineConfig config;
    config.FeatureFlags = c.sound ? 0 : static_cast<u16>(1u << c.offerBit);
    config.SoundOptionFlags = c.sound ? static_cast<u8>(1u << c.offerBit) : 0;
    EXPECT_EQ(EnvironmentOffered(config), 1u << c.box);
    GameSettings settings;
    settings.OptionFlags = 0;
    settings.OptionFlags2 = 0;
    ApplyEnvironmentBoxes(settings, 0x3FF, static_cast<u16>(1u << c.box));
    EXPECT_EQ(settings.OptionFlags, c.secondFlags ? 0 : 1u << c.bit);
    EXPECT_EQ(settings.OptionFlags2, c.secondFlags ? 1u << c.bit : 0);
    EXPECT_EQ(EnvironmentBoxes(settings), 1u << c.box);
  }
}

TEST_F(SettingsDialogsTest, EnvironmentClicksTakeEffectAndCancelRestoresTheCustumBytes) {
  m_shell.config.FeatureFlags = 0xFFFC & ~0x0200;  // "文章の表示を速く" not offered
  m_shell.settings.OptionFlags = 0x81;              // its bit set, music on
  m_shell.settings.OptionFlags2 = 0x13;
  m_shell.settings.WindowX = 77;
  m_window->MenuCommand(kCommandEnvironment);
  ASSERT_EQ(m_display.opened.size(), 1u);
  const DialogRequest& request = m_display.opened.front().request;
  EXPECT_EQ(request.kind, DialogKind::Environment);
  EXPECT_EQ(request.captionSjis, Sjis("環境設定"));
  EXPECT_EQ(request.environment.offered, 0x3FE);
  EXPECT_EQ(request.environment.boxes, 0x381);  // boxes 0 and 7, and 1012 and 1013
  // A second menu command while it is up opens nothing.
  m_window->MenuCommand(kCommandVersion);
  EXPECT_EQ(m_display.opened.size(), 1u);

  // Clearing every box leaves the one not offered as it was.
  request.environment.changed(0);
  EXPECT_EQ(m_shell.settings.OptionFlags, 0x01);
  EXPECT_EQ(m_shell.settings.OptionFlags2, 0x10);
  m_shell.settings.WindowX = 5;  // a script's change while it is up goes back as well
  m_display.Close(Answered(false));
  EXPECT_EQ(m_shell.settings.OptionFlags, 0x81);
  EXPECT_EQ(m_shell.settings.OptionFlags2, 0x13);
  EXPECT_EQ(m_shell.settings.WindowX, 77);
  EXPECT_FALSE(m_shell.TakeChange(kChangedSettings));
  EXPECT_TRUE(m_music.empty());

  // OK with the final state (as a replay gives it) sets ChangeFlags bit 3 and stops the music.
  m_window->MenuCommand(kCommandEnvironment);
  DialogAnswer ok = Answered(true);
  ok.edited.boxes = 0x3FE & ~0x80;
  m_display.Close(ok);
  EXPECT_EQ(m_shell.settings.OptionFlags, 0x7F);
  EXPECT_EQ(m_shell.settings.OptionFlags2, 0x13);
  EXPECT_TRUE(m_shell.TakeChange(kChangedSettings));
  EXPECT_FALSE(m_shell.TakeChange(kChangedSettings));
  EXPECT_EQ(m_music, std::vector<bool>{false});
}

TEST_F(SettingsDialogsTest, EnvironmentOpensOnlyWhereTheMenuOffersIt) {
  m_conditions.featureFlags = 0xFFFC & ~0x0010;
  m_window.emplace(m_display, m_shell, m_channel, m_thread, m_conditions, ScreenFacts{});
  m_window->MenuCommand(kCommandEnvironment);
  EXPECT_TRUE(m_display.opened.empty());
  m_conditions.featureFlags = 0xFFFC & ~0x0008;  // no menu bar: the accelerators do nothing
  m_window.emplace(m_display, m_shell, m_channel, m_thread, m_conditions, ScreenFacts{});
  m_window->MenuCommand(kCommandEnvironment);
  m_window->MenuCommand(kCommandFont);
  EXPECT_TRUE(m_display.opened.empty());
}

TEST(FontRequestTest, TheStoredFaceIsSelectedOrDropped) {
  EngineConfig config;
  config.FeatureFlags = 0x0100;
  std::vector<std::string> faces = {Sjis("ゴシック"), Sjis("明朝")};
  GameSettings settings;
  settings.FontName = Sjis("明朝");
  settings.OptionFlags2 = 0x10;
  DialogRequest request = FontRequest(config, settings, faces, false);
  EXPECT_EQ(request.captionSjis, Sjis("フォント設定"));
  EXPECT_EQ(request.textSjis,
            Sjis("フォントの選択\n（正常に表示されない\n フォントは使用しない\n で下さい。）"));
  EXPECT_EQ(request.font.selected, 1);
  EXPECT_TRUE(request.font.antiAliasOffered);
  EXPECT_TRUE(request.font.antiAlias);

  settings.FontName = Sjis("消えた書体");
  request = FontRequest(config, settings, faces, false);
  EXPECT_EQ(request.font.selected, -1);
  EXPECT_TRUE(settings.FontName.empty());
  // Headless, OK cannot be pressed without a face.
  EXPECT_FALSE(HeadlessAnswer(request, HeadlessAnswers{}).accepted);
}

TEST(FontRequestTest, OkStoresTheFaceWithinItsBytesAndTheAntiAliasBox) {
  struct Case {
    const char* what;
    std::string face;
    std::string stored;
  };
  // 16 two-byte characters: 32 bytes, one more than FontName holds, so the last one goes whole.
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += Sjis("あ");
  std::string thirtyOne = std::string(31, 'A');
  const Case cases[] = {
      {"short", Sjis("明朝"), Sjis("明朝")},
      {"two-byte past the limit", sixteen, sixteen.substr(0, 30)},
      {"single bytes to the limit", thirtyOne + "B", thirtyOne},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameSettings settings;
    settings.OptionFlags2 = 0x10;
    DialogAnswer answer = Answered(true);
    answer.edited.textSjis = c.face;
    EXPECT_EQ(ApplyFontAnswer(settings, answer), c.stored);
    EXPECT_EQ(settings.FontName, c.stored);
    EXPECT_EQ(settings.OptionFlags2 & 0x10, 0);
  }
  GameSettings settings;
  settings.FontName = "X";
  DialogAnswer cancel;
  cancel.edited.textSjis = Sjis("明朝");
  cancel.checked = true;
  EXPECT_EQ(ApplyFontAnswer(settings, cancel), std::nullopt);
  EXPECT_EQ(settings.FontName, "X");
}

TEST_F(SettingsDialogsTest, FontOkGivesTheTextSystemItsNewFace) {
  test::FakeFontServices fonts;
  fonts.AddFace(Sjis("ゴシック"));
  fonts.AddFace(Sjis("明朝"));
  TextSystem text;
  text.fonts = &fonts;
  m_window->SetTextSystem(&text);
  m_shell.config.FeatureFlags = 0xFFFC;
  m_window->MenuCommand(kCommandFont);
  ASSERT_EQ(m_display.opened.size(), 1u);
  EXPECT_EQ(m_display.opened.front().request.font.facesSjis,
            (std::vector<std::string>{Sjis("ゴシック"), Sjis("明朝")}));
  DialogAnswer ok = Answered(true);
  ok.edited.textSjis = Sjis("明朝");
  ok.checked = true;
  m_display.Close(ok);
  EXPECT_EQ(m_shell.settings.FontName, Sjis("明朝"));
  EXPECT_NE(m_shell.settings.OptionFlags2 & 0x10, 0);
  EXPECT_TRUE(m_shell.TakeChange(kChangedFont));
  ASSERT_TRUE(text.currentFont.description.faceName);
  EXPECT_EQ(*text.currentFont.description.faceName, Sjis("明朝"));
  EXPECT_NE(text.currentFont.platformFont, nullptr);
}

TEST_F(SettingsDialogsTest, VersionShowsTheTitleAndTheInfoLines) {
  m_shell.config.InfoLine1 = "Ver 1.0";
  m_shell.config.InfoLine3 = "(c)";
  m_shell.settings.OptionFlags = 0x20;
  m_window->MenuCommand(kCommandVersion);
  ASSERT_EQ(m_display.opened.size(), 1u);
  const DialogRequest& request = m_display.opened.front().request;
  EXPECT_EQ(request.kind, DialogKind::Version);
  EXPECT_EQ(request.captionSjis, "Game");
  EXPECT_EQ(request.version.infoLinesSjis, (std::array<std::string, 3>{"Ver 1.0", "", "(c)"}));
  EXPECT_TRUE(request.moveCursor);
  EXPECT_EQ(HeadlessDialogLine(request, Answered(true)), "[dialog] Game: Ver 1.0\\n\\n(c) -> OK");
}

// The edit box's text at OK: read up to 254 bytes, the double-byte rule, the maximum length; no
// cut ever splits a two-byte character.
TEST(TextInputTest, LimitsKeepWholeCharacters) {
  const std::string kana12 = Sjis("あいうえおか");  // 12 bytes
  std::string long255 = std::string(253, 'a') + Sjis("あ");
  struct Case {
    const char* what;
    std::string entered;
    u8 doubleByteOnly;
    u8 maxLength;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"as typed", "abc", 0, 0, "abc"},
      {"empty leaves none", "", 0, 0, std::nullopt},
      {"double-byte only with one ASCII letter", Sjis("あいa"), 1, 0, std::nullopt},
      {"double-byte only, all two-byte", kana12, 1, 0, kana12},
      {"half-width kana is single-byte", Sjis("ｱ"), 1, 0, std::nullopt},
      {"maximum 10 on a boundary", kana12, 0, 10, kana12.substr(0, 10)},
      {"maximum 10 would split", "a" + kana12, 0, 10, "a" + kana12.substr(0, 8)},
      {"maximum 1 before a two-byte character", Sjis("あ"), 0, 1, std::nullopt},
      {"the 254-byte read goes back a character", long255, 0, 0, std::string(253, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextInputSettings settings;
    settings.doubleByteOnly = c.doubleByteOnly;
    settings.maxLength = c.maxLength;
    EXPECT_EQ(FinishTextInput(c.entered, settings), c.result);
  }
}

TEST(TextInputTest, CharactersShiftJisCannotHoldAreRefused) {
  EXPECT_EQ(TypedTextSjis("漢字ｶﾅ"), Sjis("漢字ｶﾅ"));
  EXPECT_EQ(TypedTextSjis("😀"), std::nullopt);
  EXPECT_EQ(TypedTextSjis("한"), std::nullopt);
}

TEST(TextInputTest, SetupKeepsATitleOrPromptNotGiven) {
  TextInputSettings settings;
  SetupTextInput(settings, Sjis("名前"), Sjis("名前は？"), 1, 8, 300, 10, 20);
  SetupTextInput(settings, std::nullopt, std::nullopt, 0, 6, 0, -1, -1);
  DialogRequest request = TextInputRequest(settings, "init");
  EXPECT_EQ(request.captionSjis, Sjis("名前"));
  EXPECT_EQ(request.textInput.promptSjis, Sjis("名前は？"));
  EXPECT_EQ(request.textInput.initialSjis, "init");
  EXPECT_EQ(request.textInput.maxLength, 6);
  EXPECT_FALSE(request.textInput.doubleByteOnly);
  EXPECT_EQ(request.textInput.x, -1);
  EXPECT_EQ(TextInputRequest(TextInputSettings{}, "").captionSjis, Sjis("データ入力"));
}

// The script thread's side: the dialog's text comes back through command 32729 and is kept as
// the last result; a text refused by the rules leaves none.
TEST_F(SettingsDialogsTest, InputTextWaitsForTheDialogAndKeepsTheResult) {
  FileAccess files("/nonexistent");
  DroppedFiles dropped;
  DocumentOpener opener(files, HeadlessOpenPrinter());
  ScriptWindow script(m_shell, m_channel, dropped, opener, ScreenFacts{});
  script.SetupInputText(std::nullopt, std::string_view("prompt"), 1, 4, 0, -1, -1);
  std::optional<std::string> result;
  // A replayed answer is printed and taken at once.
  DialogAnswer typed = Answered(true);
  typed.edited.textSjis = Sjis("あいう");
  m_window->SetRecordedAnswers({typed, Answered(true)});
  testing::internal::CaptureStdout();
  result = script.InputText("xyz");
  std::optional<std::string> second = script.InputText("xyz");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, Sjis("あい"));
  // The second answer keeps the initial text, which the double-byte rule refuses.
  EXPECT_EQ(second, std::nullopt);
  EXPECT_EQ(script.TextInput().result, std::nullopt);
  EXPECT_EQ(out,
            "[dialog] データ入力: prompt -> \"あいう\"\n"
            "[dialog] データ入力: prompt -> \"xyz\"\n");
}

TEST(HeadlessDialogsTest, LinesAndAnswersByRule) {
  GameSettings settings;
  EngineConfig config;
  DialogRequest environment = EnvironmentRequest(config, settings);
  HeadlessAnswers no;
  no.yes = false;
  EXPECT_EQ(HeadlessDialogLine(environment, HeadlessAnswer(environment, HeadlessAnswers{})),
            "[dialog] 環境設定:  -> OK boxes 0x3B8");
  EXPECT_EQ(HeadlessDialogLine(environment, HeadlessAnswer(environment, no)),
            "[dialog] 環境設定:  -> cancel");
  std::vector<std::string> faces = {Sjis("明朝")};
  settings.FontName = faces[0];
  DialogRequest font = FontRequest(config, settings, faces, false);
  EXPECT_EQ(HeadlessDialogLine(font, HeadlessAnswer(font, HeadlessAnswers{})),
            "[dialog] フォント設定: フォントの選択\\n（正常に表示されない\\n フォントは使用しない\\n"
            " で下さい。） -> OK \"明朝\" anti-alias");
  HeadlessAnswers typed;
  typed.textInputSjis = Sjis("太郎");
  DialogRequest input = TextInputRequest(TextInputSettings{}, "init");
  DialogAnswer answer = HeadlessAnswer(input, typed);
  EXPECT_EQ(answer.edited.textSjis, Sjis("太郎"));
  EXPECT_EQ(HeadlessDialogLine(input, answer), "[dialog] データ入力:  -> \"太郎\"");
}

}  // namespace
}  // namespace orb
