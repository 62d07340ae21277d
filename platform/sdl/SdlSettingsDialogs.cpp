// The settings dialogs of the menu (environment, font, version) and the script's text input, drawn
// by ImGuiDialog. Keyboard: Tab and Shift+Tab (and the arrows, outside the font list) move the
// focus, Space ticks the focused box or presses the focused button, Enter is OK, Escape cancel.

#include <algorithm>
#include <cstring>

#include "common/Encoding.h"
#include "imgui.h"
#include "platform/sdl/SdlDialogs.h"
#include "text/FontList.h"

namespace orb {
namespace {

constexpr const char* kOk = "OK";
constexpr const char* kCancel = "ｷｬﾝｾﾙ";
constexpr float kButtonWidth = 96.0f;
// Room for 254 bytes of Shift-JIS as UTF-8 (a half-width kana is one byte there, three here).
constexpr size_t kEditBytes = 254 * 3 + 1;
// The font list: rows shown, and its least width.
constexpr float kFaceRows = 10.0f;
constexpr float kFaceListMinWidth = 220.0f;

std::string Utf8Of(const std::string& sjis) {
  std::string utf8 = Cp932ToUtf8Lossy(sjis);
  utf8.erase(std::remove(utf8.begin(), utf8.end(), '\r'), utf8.end());
  return utf8;
}

// A button that may be greyed; true when clicked.
bool Button(const char* label, bool enabled = true) {
  ImGui::BeginDisabled(!enabled);
  bool clicked = ImGui::Button(label, ImVec2(kButtonWidth, 0.0f));
  ImGui::EndDisabled();
  return clicked;
}

// The edit box's filter: a character Shift-JIS cannot hold is refused, and the dialog says so.
int RefuseNonShiftJis(ImGuiInputTextCallbackData* data) {
  bool* refused = static_cast<bool*>(data->UserData);
  u32 c = data->EventChar;
  std::string utf8;
  if (c < 0x80) {
    utf8 += static_cast<char>(c);
  } else if (c < 0x800) {
    utf8 += static_cast<char>(0xC0 | (c >> 6));
    utf8 += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    utf8 += static_cast<char>(0xE0 | (c >> 12));
    utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (c & 0x3F));
  }
  if (!TypedTextSjis(utf8)) {
    *refused = true;
    return 1;
  }
  *refused = false;
  return 0;
}

}  // namespace

void ImGuiDialog::InitSettingsDialog() {
  switch (m_request.kind) {
    case DialogKind::Environment: {
      m_boxes = m_request.environment.boxes;
      // The focus starts on the first box the player may change, else on OK.
      m_focus = kEnvironmentBoxCount;
      for (int box = 0; box < kEnvironmentBoxCount; ++box) {
        if ((m_request.environment.offered >> box) & 1) {
          m_focus = box;
          break;
        }
      }
      break;
    }
    case DialogKind::Font: {
      const FontDialog& font = m_request.font;
      for (const std::string& face : font.facesSjis) m_facesUtf8.push_back(Utf8Of(face));
      if (font.selected >= 0 && static_cast<size_t>(font.selected) < m_facesUtf8.size()) {
        m_face = font.selected;
        m_scrollToFace = true;
      }
      // Without a face OK and the anti-alias box wait for one to be chosen.
      m_okEnabled = m_face >= 0;
      m_antiAliasEnabled = m_face >= 0 && font.antiAliasOffered;
      m_checked = font.antiAliasOffered && font.antiAlias;
      m_focus = 0;
      break;
    }
    case DialogKind::TextInput: {
      const std::string initial = Utf8Of(m_request.textInput.initialSjis);
      m_edit.assign(kEditBytes, '\0');
      std::memcpy(m_edit.data(), initial.data(), std::min(initial.size(), kEditBytes - 1));
      break;
    }
    default:
      break;
  }
}

void ImGuiDialog::StepFocus(int step, int count, const std::function<bool(int)>& enabled) {
  for (int tries = 0; tries < count; ++tries) {
    m_focus = (m_focus + step + count) % count;
    if (enabled(m_focus)) return;
  }
}

void ImGuiDialog::FocusFrame(int control) const {
  if (control != m_focus) return;
  ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x - 2.0f, min.y - 2.0f),
                                      ImVec2(max.x + 2.0f, max.y + 2.0f),
                                      ImGui::GetColorU32(ImGuiCol_NavHighlight), 2.0f, 0, 1.5f);
}

std::optional<DialogAnswer> ImGuiDialog::DrawEnvironment(DialogKey key) {
  const EnvironmentDialog& environment = m_request.environment;
  constexpr int kOkControl = kEnvironmentBoxCount;
  constexpr int kCancelControl = kEnvironmentBoxCount + 1;
  auto enabled = [&environment](int control) {
    return control >= kEnvironmentBoxCount || ((environment.offered >> control) & 1) != 0;
  };
  auto toggle = [this, &environment](int box) {
    m_boxes = static_cast<u16>(m_boxes ^ (1u << box));
    if (environment.changed) environment.changed(m_boxes);
  };
  bool ok = key == DialogKey::Accept;
  bool cancel = key == DialogKey::Cancel;
  if (key == DialogKey::Tab || key == DialogKey::Next) StepFocus(1, kCancelControl + 1, enabled);
  if (key == DialogKey::BackTab || key == DialogKey::Previous) {
    StepFocus(-1, kCancelControl + 1, enabled);
  }
  if (key == DialogKey::Space) {
    if (m_focus < kEnvironmentBoxCount && enabled(m_focus)) toggle(m_focus);
    ok = ok || m_focus == kOkControl;
    cancel = cancel || m_focus == kCancelControl;
  }
  for (int box = 0; box < kEnvironmentBoxCount; ++box) {
    if (box == kFirstSoundBox) {
      ImGui::Spacing();
      ImGui::TextUnformatted(kSoundGroup);
      ImGui::Indent();
    }
    bool checked = ((m_boxes >> box) & 1) != 0;
    // An option the game does not offer keeps its stored value and cannot be changed.
    ImGui::BeginDisabled(!enabled(box));
    if (ImGui::Checkbox(kEnvironmentBoxLabels[box], &checked)) {
      toggle(box);
      m_focus = box;
    }
    ImGui::EndDisabled();
    FocusFrame(box);
  }
  ImGui::Unindent();
  ImGui::Spacing();
  ImGui::Separator();
  const ImGuiStyle& style = ImGui::GetStyle();
  float total = kButtonWidth * 2.0f + style.ItemSpacing.x;
  float available = ImGui::GetContentRegionAvail().x;
  if (available > total) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + available - total);
  if (Button(kOk)) ok = true;
  FocusFrame(kOkControl);
  ImGui::SameLine();
  if (Button(kCancel)) cancel = true;
  FocusFrame(kCancelControl);
  if (ok) {
    DialogAnswer answer;
    answer.accepted = true;
    answer.edited.boxes = m_boxes;
    return answer;
  }
  if (cancel) {
    DialogAnswer answer;
    answer.edited.boxes = m_boxes;
    return answer;
  }
  return std::nullopt;
}

void ImGuiDialog::SelectFace(int face) {
  if (face < 0 || static_cast<size_t>(face) >= m_facesUtf8.size() || face == m_face) return;
  m_face = face;
  m_scrollToFace = true;
  m_okEnabled = true;
  // Picking a face offers anti-aliasing, except on the Windows 95 family.
  if (m_request.font.antiAliasOffered && !m_request.font.windows95) m_antiAliasEnabled = true;
}

std::optional<DialogAnswer> ImGuiDialog::DrawFont(DialogKey key) {
  constexpr int kListControl = 0, kAntiAliasControl = 1, kOkControl = 2, kCancelControl = 3;
  auto enabled = [this](int control) {
    if (control == kAntiAliasControl) return m_antiAliasEnabled;
    if (control == kOkControl) return m_okEnabled;
    return true;
  };
  bool ok = key == DialogKey::Accept && m_okEnabled;
  bool cancel = key == DialogKey::Cancel;
  if (key == DialogKey::Tab) StepFocus(1, kCancelControl + 1, enabled);
  if (key == DialogKey::BackTab) StepFocus(-1, kCancelControl + 1, enabled);
  if (m_focus == kListControl && !m_facesUtf8.empty()) {
    // The arrows move the selection in the list, as a list view's would.
    if (key == DialogKey::Next) SelectFace(m_face < 0 ? 0 : m_face + 1);
    if (key == DialogKey::Previous) SelectFace(m_face < 0 ? 0 : m_face - 1);
  } else if (key == DialogKey::Next || key == DialogKey::Previous) {
    StepFocus(key == DialogKey::Next ? 1 : -1, kCancelControl + 1, enabled);
  }
  if (key == DialogKey::Space) {
    if (m_focus == kAntiAliasControl && m_antiAliasEnabled) m_checked = !m_checked;
    ok = ok || (m_focus == kOkControl && m_okEnabled);
    cancel = cancel || m_focus == kCancelControl;
  }
  ImGui::TextUnformatted(m_text.c_str());
  ImGui::Spacing();
  // One column as wide as the widest name, and at least the list's client width less 16.
  std::vector<s32> widths;
  for (const std::string& face : m_facesUtf8) {
    widths.push_back(static_cast<s32>(ImGui::CalcTextSize(face.c_str()).x));
  }
  float column = static_cast<float>(
      FontListColumnWidth(widths, static_cast<s32>(kFaceListMinWidth) - 16));
  const ImGuiStyle& style = ImGui::GetStyle();
  ImVec2 listSize(column + 16.0f + style.ScrollbarSize + style.FramePadding.x * 2.0f,
                  ImGui::GetTextLineHeightWithSpacing() * kFaceRows + style.FramePadding.y * 2.0f);
  if (ImGui::BeginListBox("##faces", listSize)) {
    for (size_t i = 0; i < m_facesUtf8.size(); ++i) {
      bool selected = static_cast<int>(i) == m_face;
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(m_facesUtf8[i].c_str(), selected)) {
        SelectFace(static_cast<int>(i));
        m_focus = kListControl;
      }
      if (selected && m_scrollToFace) {
        ImGui::SetScrollHereY(0.5f);
        m_scrollToFace = false;
      }
      ImGui::PopID();
    }
    ImGui::EndListBox();
  }
  FocusFrame(kListControl);
  ImGui::BeginDisabled(!m_antiAliasEnabled);
  if (ImGui::Checkbox(kAntiAliasLabel, &m_checked)) m_focus = kAntiAliasControl;
  ImGui::EndDisabled();
  FocusFrame(kAntiAliasControl);
  ImGui::Spacing();
  ImGui::Separator();
  float total = kButtonWidth * 2.0f + style.ItemSpacing.x;
  float available = ImGui::GetContentRegionAvail().x;
  if (available > total) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + available - total);
  if (Button(kOk, m_okEnabled)) ok = true;
  FocusFrame(kOkControl);
  ImGui::SameLine();
  if (Button(kCancel)) cancel = true;
  FocusFrame(kCancelControl);
  if (ok || cancel) {
    DialogAnswer answer;
    answer.accepted = ok;
    answer.checked = m_checked;
    if (m_face >= 0) answer.edited.textSjis = m_request.font.facesSjis[static_cast<size_t>(m_face)];
    return answer;
  }
  return std::nullopt;
}

std::optional<DialogAnswer> ImGuiDialog::DrawVersion(DialogKey key) {
  // Icon 103: the program's mark beside the texts, drawn rather than loaded.
  float size = ImGui::GetFontSize() * 2.0f;
  ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(origin, ImVec2(origin.x + size, origin.y + size),
                      ImGui::GetColorU32(ImGuiCol_ButtonActive), size / 5.0f);
  draw->AddCircle(ImVec2(origin.x + size / 2.0f, origin.y + size / 2.0f), size / 4.0f,
                  IM_COL32(255, 255, 255, 255), 0, 2.0f);
  ImGui::Dummy(ImVec2(size, size));
  ImGui::SameLine();
  ImGui::BeginGroup();
  for (const std::string& line : m_request.version.infoLinesSjis) {
    std::string utf8 = Utf8Of(line);
    ImGui::TextUnformatted(utf8.c_str());
  }
  ImGui::EndGroup();
  ImGui::Spacing();
  float available = ImGui::GetContentRegionAvail().x;
  if (available > kButtonWidth) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (available - kButtonWidth) / 2.0f);
  }
  bool ok = Button(kOk) || key == DialogKey::Accept || key == DialogKey::Cancel ||
            key == DialogKey::Space;
  if (ok) {
    DialogAnswer answer;
    answer.accepted = true;
    return answer;
  }
  return std::nullopt;
}

bool ImGuiDialog::TextInputRect(s32& x, s32& y, s32& width, s32& height) const {
  if (m_request.kind != DialogKind::TextInput || m_editWidth <= 0.0f) return false;
  x = static_cast<s32>(m_editX);
  y = static_cast<s32>(m_editY);
  width = static_cast<s32>(m_editWidth);
  height = static_cast<s32>(m_editHeight);
  return true;
}

std::optional<DialogAnswer> ImGuiDialog::DrawTextInput(DialogKey key) {
  const TextInputDialog& input = m_request.textInput;
  // With a width of its own the prompt and the box leave 8 pixels either side.
  float inner = input.width > 0 ? std::max(16.0f, static_cast<float>(input.width) - 16.0f)
                                : ImGui::GetContentRegionAvail().x;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner);
  ImGui::TextUnformatted(m_text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::SetNextItemWidth(inner);
  if (m_framesShown == 0) ImGui::SetKeyboardFocusHere();
  ImGui::InputText("##text", m_edit.data(), m_edit.size(), ImGuiInputTextFlags_CallbackCharFilter,
                   RefuseNonShiftJis, &m_refused);
  ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  m_editX = min.x;
  m_editY = min.y;
  m_editWidth = max.x - min.x;
  m_editHeight = max.y - min.y;
  // The input method's text being composed, underlined as it is not part of the text yet.
  if (!m_composition.empty()) {
    ImGui::TextUnformatted(m_composition.c_str());
    ImVec2 cMin = ImGui::GetItemRectMin(), cMax = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(cMin.x, cMax.y), cMax,
                                        ImGui::GetColorU32(ImGuiCol_Text));
  }
  if (m_refused) ImGui::TextColored(ImVec4(0.9f, 0.3f, 0.2f, 1.0f), "%s", kNotShiftJisHint);
  ImGui::Spacing();
  float available = ImGui::GetContentRegionAvail().x;
  if (available > kButtonWidth) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (available - kButtonWidth) / 2.0f);
  }
  // OK is the only button; Enter presses it unless the input method is still composing.
  bool ok = Button(kOk) || (key == DialogKey::Accept && m_composition.empty());
  if (!ok) return std::nullopt;
  DialogAnswer answer;
  answer.accepted = true;
  answer.edited.textSjis = TypedTextSjis(m_edit.data()).value_or(std::string());
  return answer;
}

}  // namespace orb
