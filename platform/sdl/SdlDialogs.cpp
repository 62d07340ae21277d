#include "platform/sdl/SdlDialogs.h"

#include <SDL.h>


#include <algorithm>
#include <vector>

#include "common/Encoding.h"
#include "imgui.h"
#include "platform/Display.h"

namespace orb {
namespace {

// The labels of the shell's dialogs, as the game's players know them.
constexpr const char* kYes = "はい";
constexpr const char* kNo = "いいえ";
constexpr const char* kOk = "OK";
constexpr const char* kCancel = "キャンセル";
constexpr const char* kScreenModeGroup = "ﾌﾙｽｸﾘｰﾝﾓｰﾄﾞ";
constexpr const char* kScreenModeCancel = "ｷｬﾝｾﾙ";
constexpr const char* kNotAgain = "今後、このメッセージを表示しない";
// The screen-mode radio buttons in ScreenChoice order.
constexpr const char* kChoiceLabels[] = {"HighColor(16bit)", "TrueColor(24bit)",
                                         "TrueColor(32bit)", "ｳｨﾝﾄﾞｳﾓｰﾄﾞ"};
constexpr int kChoiceCount = 4;

// Long messages wrap as a message box's would, inside a 640-pixel window.
constexpr float kWrapWidth = 520.0f;
constexpr float kButtonWidth = 96.0f;
// Where the exit question puts the cursor, from its centre.
constexpr float kExitCursorDx = -25.0f;
constexpr float kExitCursorDy = 25.0f;

std::string DialogText(const std::string& sjis) {
  std::string utf8 = Cp932ToUtf8Lossy(sjis);
  utf8.erase(std::remove(utf8.begin(), utf8.end(), '\r'), utf8.end());
  return utf8;
}

// A row of buttons centred in the dialog; the index of the one clicked, or -1.
int ButtonRow(std::initializer_list<const char*> labels) {
  const ImGuiStyle& style = ImGui::GetStyle();
  float total = 0.0f;
  for (const char* label : labels) {
    total += std::max(kButtonWidth, ImGui::CalcTextSize(label).x + style.FramePadding.x * 2.0f);
  }
  total += style.ItemSpacing.x * static_cast<float>(labels.size() - 1);
  float available = ImGui::GetContentRegionAvail().x;
  if (available > total) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (available - total) / 2.0f);
  int clicked = -1;
  int index = 0;
  for (const char* label : labels) {
    if (index > 0) ImGui::SameLine();
    float width = std::max(kButtonWidth, ImGui::CalcTextSize(label).x + style.FramePadding.x * 2.0f);
    if (ImGui::Button(label, ImVec2(width, 0.0f))) clicked = index;
    ++index;
  }
  return clicked;
}

// The message's icon as a small round marker before the text.
void IconMarker(MessageKind kind) {
  const char* glyph = nullptr;
  ImU32 colour = 0;
  switch (kind) {
    case MessageKind::None:
      return;
    case MessageKind::Warning:
      glyph = "!";
      colour = IM_COL32(222, 160, 0, 255);
      break;
    case MessageKind::Information:
      glyph = "i";
      colour = IM_COL32(40, 110, 210, 255);
      break;
    case MessageKind::Question:
      glyph = "?";
      colour = IM_COL32(40, 110, 210, 255);
      break;
    case MessageKind::Error:
      glyph = "×";
      colour = IM_COL32(200, 40, 40, 255);
      break;
  }
  if (!glyph) return;  // a kind the game made up shows no icon
  float size = ImGui::GetFontSize() * 1.6f;
  ImVec2 origin = ImGui::GetCursorScreenPos();
  ImVec2 centre(origin.x + size / 2.0f, origin.y + size / 2.0f);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddCircleFilled(centre, size / 2.0f, colour);
  ImVec2 glyphSize = ImGui::CalcTextSize(glyph);
  draw->AddText(ImVec2(centre.x - glyphSize.x / 2.0f, centre.y - glyphSize.y / 2.0f),
                IM_COL32(255, 255, 255, 255), glyph);
  ImGui::Dummy(ImVec2(size, size));
  ImGui::SameLine();
}

void WrappedText(const std::string& text) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kWrapWidth);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
}

}  // namespace

DialogKey DialogKeyFromSdl(s32 sdlKeycode) {
  switch (sdlKeycode) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return DialogKey::Accept;
    case SDLK_ESCAPE:
      return DialogKey::Cancel;
    case SDLK_y:
      return DialogKey::Yes;
    case SDLK_n:
      return DialogKey::No;
    case SDLK_UP:
    case SDLK_LEFT:
      return DialogKey::Previous;
    case SDLK_DOWN:
    case SDLK_RIGHT:
      return DialogKey::Next;
    default:
      return DialogKey::None;
  }
}

ImGuiDialog::ImGuiDialog(const DialogRequest& request, u32 serial)
    : m_request(request),
      m_id("###orb-dialog-" + std::to_string(serial)),
      m_title(DialogText(request.captionSjis) + m_id),
      m_text(DialogText(request.textSjis)),
      m_choice(static_cast<int>(request.initialChoice)) {
  if (m_choice < 0 || m_choice >= kChoiceCount) m_choice = static_cast<int>(ScreenChoice::Window);
  // A checked button the player may not pick gives way to the first one allowed.
  if (request.kind == DialogKind::ScreenMode && !ChoiceAllowed(m_choice)) {
    for (int choice = 0; choice < kChoiceCount; ++choice) {
      if (ChoiceAllowed(choice)) {
        m_choice = choice;
        break;
      }
    }
  }
}

bool ImGuiDialog::ChoiceAllowed(int choice) const {
  return (m_request.disabledChoices & (1u << choice)) == 0;
}

void ImGuiDialog::StepChoice(int step) {
  for (int next = m_choice + step; next >= 0 && next < kChoiceCount; next += step) {
    if (ChoiceAllowed(next)) {
      m_choice = next;
      return;
    }
  }
}

DialogAnswer ImGuiDialog::CancelAnswer() const {
  DialogAnswer answer;
  switch (m_request.kind) {
    case DialogKind::Message:
      // A box with only OK closes with OK, as Escape does on it.
      answer.accepted = m_request.buttons == MessageButtons::Ok;
      break;
    case DialogKind::ScreenMode:
      answer.choice = m_request.initialChoice;
      break;
    case DialogKind::Exit:
      break;
    case DialogKind::Warning:
      answer.accepted = true;
      answer.checked = m_checked;
      break;
  }
  return answer;
}

bool ImGuiDialog::TakeCursorTarget(s32& x, s32& y) {
  if (!m_cursorPending) return false;
  m_cursorPending = false;
  x = m_cursorX;
  y = m_cursorY;
  return true;
}

std::optional<DialogAnswer> ImGuiDialog::Draw(DialogKey key, const DialogPlacement& placement) {
  if (!ImGui::IsPopupOpen(m_id.c_str())) ImGui::OpenPopup(m_id.c_str());
  float offsetY = m_request.kind == DialogKind::Exit ? -placement.menuInView : 0.0f;
  ImGui::SetNextWindowPos(ImVec2(placement.centreX, placement.centreY + offsetY), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoCollapse |
                                      ImGuiWindowFlags_NoSavedSettings;
  std::optional<DialogAnswer> answer;
  if (!ImGui::BeginPopupModal(m_title.c_str(), nullptr, kFlags)) return answer;
  switch (m_request.kind) {
    case DialogKind::Message:
      answer = DrawMessage(key);
      break;
    case DialogKind::ScreenMode:
      answer = DrawScreenMode(key);
      break;
    case DialogKind::Exit:
      answer = DrawExit(key);
      break;
    case DialogKind::Warning:
      answer = DrawWarning(key);
      break;
  }
  // An auto-sized window has its size from its second frame on; only then is its centre known.
  if (++m_framesShown >= 3 && m_request.moveCursor && !m_cursorDone) {
    m_cursorDone = true;
    ImVec2 pos = ImGui::GetWindowPos();
    ImVec2 size = ImGui::GetWindowSize();
    float x = pos.x + size.x / 2.0f, y = pos.y + size.y / 2.0f;
    if (m_request.kind == DialogKind::Exit) {
      x += kExitCursorDx;
      y += kExitCursorDy;
    }
    // Only the screen-mode and exit dialogs place the cursor.
    if (m_request.kind == DialogKind::ScreenMode || m_request.kind == DialogKind::Exit) {
      m_cursorPending = true;
      m_cursorX = static_cast<s32>(x);
      m_cursorY = static_cast<s32>(y);
    }
  }
  if (answer) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return answer;
}

std::optional<DialogAnswer> ImGuiDialog::DrawMessage(DialogKey key) {
  IconMarker(m_request.icon);
  WrappedText(m_text);
  ImGui::Spacing();
  DialogAnswer answer;
  switch (m_request.buttons) {
    case MessageButtons::Ok:
      if (ButtonRow({kOk}) == 0 || key == DialogKey::Accept || key == DialogKey::Cancel) {
        answer.accepted = true;
        return answer;
      }
      break;
    case MessageButtons::YesNo: {
      int clicked = ButtonRow({kYes, kNo});
      if (clicked >= 0 || key == DialogKey::Accept || key == DialogKey::Yes ||
          key == DialogKey::Cancel || key == DialogKey::No) {
        answer.accepted = clicked == 0 || (clicked < 0 && (key == DialogKey::Accept ||
                                                           key == DialogKey::Yes));
        return answer;
      }
      break;
    }
    case MessageButtons::OkCancel: {
      int clicked = ButtonRow({kOk, kCancel});
      if (clicked >= 0 || key == DialogKey::Accept || key == DialogKey::Cancel) {
        answer.accepted = clicked == 0 || (clicked < 0 && key == DialogKey::Accept);
        return answer;
      }
      break;
    }
  }
  return std::nullopt;
}

std::optional<DialogAnswer> ImGuiDialog::DrawScreenMode(DialogKey key) {
  if (key == DialogKey::Previous) StepChoice(-1);
  if (key == DialogKey::Next) StepChoice(1);
  auto radio = [this](int choice) {
    ImGui::BeginDisabled(!ChoiceAllowed(choice));
    if (ImGui::RadioButton(kChoiceLabels[choice], m_choice == choice)) m_choice = choice;
    ImGui::EndDisabled();
  };
  ImGui::TextUnformatted(kScreenModeGroup);
  ImGui::Indent();
  for (int choice = 0; choice < static_cast<int>(ScreenChoice::Window); ++choice) radio(choice);
  ImGui::Unindent();
  ImGui::Spacing();
  radio(static_cast<int>(ScreenChoice::Window));
  ImGui::Spacing();
  ImGui::Separator();
  int clicked = ButtonRow({kOk, kScreenModeCancel});
  if (clicked == 0 || (clicked < 0 && key == DialogKey::Accept)) {
    DialogAnswer answer;
    answer.accepted = true;
    answer.choice = static_cast<ScreenChoice>(m_choice);
    return answer;
  }
  if (clicked == 1 || key == DialogKey::Cancel) return CancelAnswer();
  return std::nullopt;
}

std::optional<DialogAnswer> ImGuiDialog::DrawExit(DialogKey key) {
  WrappedText(m_text);
  ImGui::Spacing();
  int clicked = ButtonRow({kYes, kNo});
  DialogAnswer answer;
  if (clicked == 0 || (clicked < 0 && (key == DialogKey::Accept || key == DialogKey::Yes))) {
    answer.accepted = true;
    return answer;
  }
  if (clicked == 1 || key == DialogKey::Cancel || key == DialogKey::No) return answer;
  return std::nullopt;
}

std::optional<DialogAnswer> ImGuiDialog::DrawWarning(DialogKey key) {
  WrappedText(m_text);
  ImGui::Spacing();
  ImGui::Checkbox(kNotAgain, &m_checked);
  ImGui::Spacing();
  if (ButtonRow({kOk}) == 0 || key == DialogKey::Accept || key == DialogKey::Cancel) {
    return CancelAnswer();  // OK and Escape both close it with the check box as it stands
  }
  return std::nullopt;
}

namespace {

// One button of a start-up message box and the answer it gives.
struct StartupButton {
  std::string text;
  DialogAnswer answer;
  Uint32 flags = 0;
};

std::vector<StartupButton> StartupButtons(const DialogRequest& request) {
  constexpr Uint32 kReturn = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
  constexpr Uint32 kEscape = SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
  DialogAnswer yes;
  yes.accepted = true;
  DialogAnswer no;
  std::vector<StartupButton> buttons;
  switch (request.kind) {
    case DialogKind::Message:
      switch (request.buttons) {
        case MessageButtons::Ok:
          buttons = {{kOk, yes, kReturn | kEscape}};
          break;
        case MessageButtons::YesNo:
          buttons = {{kYes, yes, kReturn}, {kNo, no, kEscape}};
          break;
        case MessageButtons::OkCancel:
          buttons = {{kOk, yes, kReturn}, {kCancel, no, kEscape}};
          break;
      }
      break;
    case DialogKind::ScreenMode:
      for (int choice = 0; choice < kChoiceCount; ++choice) {
        if (request.disabledChoices & (1u << choice)) continue;
        DialogAnswer picked;
        picked.accepted = true;
        picked.choice = static_cast<ScreenChoice>(choice);
        buttons.push_back({kChoiceLabels[choice], picked,
                           choice == static_cast<int>(request.initialChoice) ? kReturn : 0u});
      }
      no.choice = request.initialChoice;
      buttons.push_back({kScreenModeCancel, no, kEscape});
      break;
    case DialogKind::Exit:
      buttons = {{kYes, yes, kReturn}, {kNo, no, kEscape}};
      break;
    case DialogKind::Warning: {
      DialogAnswer notAgain = yes;
      notAgain.checked = true;
      buttons = {{kOk, yes, kReturn | kEscape}, {kNotAgain, notAgain, 0}};
      break;
    }
  }
  return buttons;
}

Uint32 MessageBoxFlags(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return SDL_MESSAGEBOX_WARNING;
    case MessageKind::Error:
      return SDL_MESSAGEBOX_ERROR;
    case MessageKind::Information:
    case MessageKind::Question:
      return SDL_MESSAGEBOX_INFORMATION;
    case MessageKind::None:
      break;
  }
  return 0;
}

// Start-up's dialogs before the window exists: SDL's own message boxes, which need no window and
// no initialised video system.
class SdlStartupDialogs final : public DialogHost {
 public:
  explicit SdlStartupDialogs(const HeadlessAnswers& fallback) : m_fallback(fallback) {}

  [[nodiscard]] DialogAnswer Run(const DialogRequest& request) override {
    std::vector<StartupButton> buttons = StartupButtons(request);
    std::vector<SDL_MessageBoxButtonData> data;
    for (size_t i = 0; i < buttons.size(); ++i) {
      data.push_back({buttons[i].flags, static_cast<int>(i), buttons[i].text.c_str()});
    }
    std::string title = DialogText(request.captionSjis);
    std::string text = request.kind == DialogKind::ScreenMode ? std::string(kScreenModeGroup)
                                                               : DialogText(request.textSjis);
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT |
                (request.kind == DialogKind::Message
                     ? MessageBoxFlags(request.icon)
                     : request.kind == DialogKind::Warning ? Uint32{SDL_MESSAGEBOX_WARNING} : 0u);
    box.title = title.c_str();
    box.message = text.c_str();
    box.numbuttons = static_cast<int>(data.size());
    box.buttons = data.data();
    int pressed = -1;
    // SDL would turn termination signals into quit events, which its message box never reads.
    // The program's signal watcher owns them instead and ends a start-up at once, box or not.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    int shown = SDL_ShowMessageBox(&box, &pressed);
    if (shown != 0) {
      // No display to show it on: answer as a run without a window would.
      return HeadlessDialogHost(m_fallback).Run(request);
    }
    if (pressed >= 0 && static_cast<size_t>(pressed) < buttons.size()) {
      return buttons[static_cast<size_t>(pressed)].answer;
    }
    // Closed by the window manager: the Escape button's answer.
    for (const StartupButton& button : buttons) {
      if (button.flags & SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT) return button.answer;
    }
    return DialogAnswer{};
  }

 private:
  HeadlessAnswers m_fallback;
};

}  // namespace

std::unique_ptr<DialogHost> CreateSdlStartupDialogs(const HeadlessAnswers& fallback) {
  return std::make_unique<SdlStartupDialogs>(fallback);
}

}  // namespace orb
