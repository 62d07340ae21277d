#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/VolumeMixer.h"
#include "common/Types.h"

namespace orb {

// The icon of a message box.
enum class MessageKind : u32 { None = 0, Warning = 1, Information = 2, Question = 3, Error = 4 };

enum class MessageButtons : u8 { Ok, YesNo, OkCancel };

// The modal dialogs the shell itself needs: message boxes, the screen-mode dialog (104), the exit
// question (109), the do-not-show-again warning (111); the environment (105), font (106), volume
// (107), version (108), system information (112) and text input (122) dialogs.
enum class DialogKind : u8 {
  Message, ScreenMode, Exit, Warning, Environment, Font, Volume, Version, SystemInfo, TextInput
};

// The volume dialog's caption (UTF-8).
inline constexpr const char* kVolumeDialogCaption = "ﾎﾞﾘｭｰﾑ設定";

// One change the player makes in the volume dialog, reported the moment it is made.
struct VolumeChange {
  enum class What : u8 { Level, Mute, MidiChoice, CdChoice };
  What what = What::Level;
  u8 channel = 0;  // Level and Mute: 0 Main, 1 WAVE, 2 MIDI, 3 CD
  u32 value = 0;   // the level (0 loudest, 65535 silent), the mute (0 or 1), or the list item
};

// The volume dialog's own part of a request.
struct VolumeDialogFields {
  MixerDialogView view;  // as the dialog opens
  // Main thread: applies a change at once (the player hears it); after a choice, gives the view
  // with the MIDI and CD channels read again. Nullopt (and a null function): the dialog keeps its
  // own view.
  std::function<std::optional<MixerDialogView>(const VolumeChange&)> changed;
};

// What the volume dialog does with the player's actions, apart from drawing: the ImGui dialog
// calls it for every slider, box and list, and it reports each change as it happens.
class VolumeDialogModel {
 public:
  explicit VolumeDialogModel(VolumeDialogFields fields);
  const MixerDialogView& View() const { return m_fields.view; }
  // A slider moved to level (clamped to 0..65535); a step moves it by delta from where it is.
  void SetLevel(u32 channel, s64 level);
  void StepLevel(u32 channel, s64 delta) {
    if (channel < kMixerChannelCount) SetLevel(channel, s64{m_fields.view.levels[channel]} + delta);
  }
  void SetMute(u32 channel, bool mute);
  // Item 0 is "標準". Choosing in one list the line the other list shows resets the other to
  // "標準".
  void ChooseMidi(u8 item) { Choose(item, true); }
  void ChooseCd(u8 item) { Choose(item, false); }
  // Items in each list: "標準" and the named lines.
  u32 ItemCount() const { return 1 + static_cast<u32>(m_fields.view.listNames.size()); }

 private:
  void Choose(u8 item, bool midi);
  void Report(const VolumeChange& change);

  VolumeDialogFields m_fields;
};


// Titles and texts of the settings dialogs (UTF-8).
inline constexpr const char* kEnvironmentTitle = "環境設定";
inline constexpr const char* kFontTitle = "フォント設定";
inline constexpr const char* kFontText =
    "フォントの選択\n（正常に表示されない\n フォントは使用しない\n で下さい。）";
inline constexpr const char* kAntiAliasLabel = "ｱﾝﾁｴｲﾘｱｽ";
inline constexpr const char* kTextInputTitle = "データ入力";
// Shown under the edit box while it refuses a character (not one of the dialog's own texts).
inline constexpr const char* kNotShiftJisHint = "この文字は入力できません";

// 105: its ten check boxes, one bit each in this order (controls 1005, 1054, 1006-1013); the
// group "サウンド設定" holds the last three.
inline constexpr int kEnvironmentBoxCount = 10;
inline constexpr int kFirstSoundBox = 7;
inline constexpr const char* kSoundGroup = "サウンド設定";
inline constexpr const char* kEnvironmentBoxLabels[kEnvironmentBoxCount] = {
    "文章の表示を速く",       "一度読んだ文章は飛ばす", "画面効果を速く",
    "パターンアニメを行う",   "ＢＧＭフェードを行う",   "マウスカーソルの自動移動を行う",
    "ジョイスティックを使用する", "BGM再生を行う",      "ＳＥ再生を行う",
    "音声再生を行う"};

// What the text input's edit box makes of what is typed (UTF-8): its Shift-JIS spelling, or
// nullopt when a character has none (the box refuses it and shows kNotShiftJisHint).
std::optional<std::string> TypedTextSjis(const std::string& utf8);

struct EnvironmentDialog {
  u16 offered = 0;  // the boxes the game offers; the others are greyed and keep their state
  u16 boxes = 0;    // the boxes' state as the dialog opens
  // Main thread, at every click: the boxes' state after it, which the settings take at once.
  std::function<void(u16 boxes)> changed;
};

struct FontDialog {
  std::vector<std::string> facesSjis;  // list view 1015, in the text system's order
  s32 selected = -1;                   // FontName's place in the list; -1: none chosen
  bool antiAliasOffered = false;       // FeatureFlags bit 8
  bool antiAlias = false;              // OptionFlags2 bit 4
  // The Windows 95 rule: picking a face does not enable the anti-alias box there.
  bool windows95 = false;
};

struct VersionDialog {
  std::array<std::string, 3> infoLinesSjis;  // texts 1027-1029
};

struct TextInputDialog {
  std::string promptSjis;   // text 1027
  std::string initialSjis;  // edit box 1005 as it opens
  s32 width = 0;            // 0: the dialog's own width
  s32 x = -1;               // both 0 or more: the dialog's top-left in the window; else centred
  s32 y = -1;
  bool doubleByteOnly = false;
  u8 maxLength = 0;         // bytes; 0: no limit
};

// The screen-mode dialog's radio buttons, in their order.
enum class ScreenChoice : u8 { HighColor16 = 0, TrueColor24 = 1, TrueColor32 = 2, Window = 3 };

// Dialog 112: a label and a value text per line, then OK. The values are the program's own
// figures, so they are UTF-8 rather than the game's Shift-JIS.
inline constexpr size_t kSystemInfoLines = 12;
inline constexpr const char* kSystemInfoCaption = "システム情報";
inline constexpr std::array<const char*, kSystemInfoLines> kSystemInfoLabels = {
    "ＯＳ ：",         "ＣＰＵ ：",    "メモリ ：",     "ページファイル ：", "空きＨＤＤ容量 ：",
    "ディスプレイ ：", "DirectDraw：", "DirectSound：", "DirectInput：",     "CD：",
    "MIDI：",          "MMX命令："};
struct SystemInfoDialog {
  std::array<std::string, kSystemInfoLines> valuesUtf8;  // texts 1041-1052 in order
};

// Texts are Shift-JIS as the game wrote them; the host converts them for the person at the screen.
struct DialogRequest {
  DialogKind kind = DialogKind::Message;
  std::string captionSjis;  // the dialog's title (104: "-画面設定- " followed by InfoLine1)
  std::string textSjis;     // message, question or warning text; unused by 104
  MessageKind icon = MessageKind::None;
  MessageButtons buttons = MessageButtons::Ok;
  ScreenChoice initialChoice = ScreenChoice::Window;  // 104: the button checked when it opens
  // 104: one bit per ScreenChoice (1 << choice) the player cannot pick (no window on a small or
  // 8-bit desktop, full-screen depths a shown movie cannot keep).
  u8 disabledChoices = 0;
  // OptionFlags bit 5: the dialog puts the mouse cursor on its default place once it is shown.
  bool moveCursor = false;
  // 112: its value texts; in full screen it sits higher by the menu bar's height.
  SystemInfoDialog systemInfo;
  bool fullScreen = false;
  VolumeDialogFields volume;  // 107
  EnvironmentDialog environment;
  FontDialog font;
  VersionDialog version;
  TextInputDialog textInput;
};

// What the settings dialogs were left with when they closed.
struct EditedFields {
  std::optional<u16> boxes;  // 105: the check boxes (nullopt: as they opened)
  // 106: the face selected (nullopt: none); 122: the edit box's text (nullopt: as it opened).
  std::optional<std::string> textSjis;
};

struct DialogAnswer {
  bool accepted = false;  // OK or yes (104: OK; 111: always true once closed)
  bool checked = false;   // 111: "今後、このメッセージを表示しない" was ticked
  ScreenChoice choice = ScreenChoice::Window;  // 104: the button checked at OK
  MixerDialogView volume;                 // 107: the levels, mutes and choices as the dialog closed
  DialogKind kind = DialogKind::Message;  // the dialog answered, for the recording
  // 105, 106, 122. checked is 106's anti-alias box.
  EditedFields edited{};
};

// The volume dialog's state as a recording keeps it in an answer line (docs/input.md): the four
// levels (0xFFFFFFFF for a channel without a line), the mutes as bits 0-3, the two list items.
std::vector<u32> VolumeAnswerValues(const MixerDialogView& view);
// The state back from those values; false (view unchanged) when they are not seven.
[[nodiscard]] bool VolumeViewFromAnswerValues(const std::vector<u32>& values,
                                              MixerDialogView& view);

// Runs a dialog to its end on the calling thread. Start-up uses it before the window exists; the
// window's own dialogs run through the display without blocking its loop.
class DialogHost {
 public:
  virtual ~DialogHost() = default;
  [[nodiscard]] virtual DialogAnswer Run(const DialogRequest& request) = 0;

  // A message box: true for OK or yes.
  bool ShowMessage(const std::string& captionSjis, const std::string& textSjis, MessageKind kind,
                   MessageButtons buttons);
};

// How a headless run answers the dialogs nobody can see.
struct HeadlessAnswers {
  bool yes = true;                // yes/no and OK/cancel questions, the exit question
  bool cancelScreenMode = false;  // 104 is cancelled instead of confirmed
  ScreenChoice screenChoice = ScreenChoice::Window;
  bool suppressWarnings = false;             // 111's check box is ticked
  // 122: what the player types (Shift-JIS); nullopt leaves the initial text and presses OK.
  std::optional<std::string> textInputSjis;
};

// Prints every dialog as one line on standard output (UTF-8, line breaks as \n) and answers by
// rule: "[message] CAPTION: TEXT" for message boxes, "[dialog] CAPTION: TEXT -> ANSWER" for the
// other dialogs.
class HeadlessDialogHost final : public DialogHost {
 public:
  HeadlessDialogHost() = default;
  explicit HeadlessDialogHost(const HeadlessAnswers& answers) : m_answers(answers) {}
  [[nodiscard]] DialogAnswer Run(const DialogRequest& request) override;

 private:
  HeadlessAnswers m_answers;
};

// The one line a headless message box prints, without its line end.
std::string HeadlessMessageLine(const std::string& captionSjis, const std::string& textSjis);
// The one line a headless run prints for any dialog, with the answer it gives.
std::string HeadlessDialogLine(const DialogRequest& request, const DialogAnswer& answer);
// Prints HeadlessDialogLine on standard output, as a headless run does for every dialog.
void PrintHeadlessDialog(const DialogRequest& request, const DialogAnswer& answer);
// The answer a headless run gives.
DialogAnswer HeadlessAnswer(const DialogRequest& request, const HeadlessAnswers& answers);

}  // namespace orb
