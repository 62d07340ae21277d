// Dialog 112, the system information: a label and a value per line and an OK button.

#include <algorithm>

#include "imgui.h"
#include "platform/sdl/SdlDialogs.h"

namespace orb {
namespace {

constexpr const char* kOk = "OK";
constexpr float kOkWidth = 96.0f;
// The value texts 1047-1052 (the platform services) stand apart from the machine's figures.
constexpr size_t kFirstServiceLine = 6;

}  // namespace

std::optional<DialogAnswer> ImGuiDialog::DrawSystemInfo(DialogKey key) {
  constexpr ImGuiTableFlags kTableFlags = ImGuiTableFlags_SizingFixedFit;
  if (ImGui::BeginTable("##system-info", 2, kTableFlags)) {
    for (size_t line = 0; line < kSystemInfoLines; ++line) {
      if (line == kFirstServiceLine) {
        // An empty row between the two groups.
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::Dummy(ImVec2(0.0f, ImGui::GetTextLineHeight() * 0.5f));
      }
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      // Labels end flush against their values, as the template's right-aligned statics do.
      const char* label = kSystemInfoLabels[line];
      float labelWidth = ImGui::CalcTextSize(label).x;
      float column = ImGui::GetContentRegionAvail().x;
      if (column > labelWidth) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + column - labelWidth);
      ImGui::TextUnformatted(label);
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(m_request.systemInfo.valuesUtf8[line].c_str());
    }
    ImGui::EndTable();
  }
  ImGui::Spacing();
  ImGui::Separator();
  float width =
      std::max(kOkWidth, ImGui::CalcTextSize(kOk).x + ImGui::GetStyle().FramePadding.x * 2);
  float available = ImGui::GetContentRegionAvail().x;
  if (available > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (available - width) / 2.0f);
  bool clicked = ImGui::Button(kOk, ImVec2(width, 0.0f));
  ImVec2 min = ImGui::GetItemRectMin();
  ImVec2 max = ImGui::GetItemRectMax();
  m_okCentreX = (min.x + max.x) / 2.0f;
  m_okCentreY = (min.y + max.y) / 2.0f;
  // OK (or Enter) closes it; Escape and every other key are taken and ignored.
  if (clicked || key == DialogKey::Accept) {
    DialogAnswer answer;
    answer.accepted = true;
    return answer;
  }
  return std::nullopt;
}

}  // namespace orb
