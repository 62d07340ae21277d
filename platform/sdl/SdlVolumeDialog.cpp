// Dialog 107, the volume dialog: four vertical sliders on the inverted scale (top = 0 = loudest)
// with a mute box each, the two line lists and the close button. What a control does is
// VolumeDialogModel's; this file only draws and turns clicks and keys into its calls.

#include <algorithm>
#include <string>

#include "common/Encoding.h"
#include "imgui.h"
#include "platform/sdl/SdlDialogs.h"

namespace orb {
namespace {

constexpr VolumeDialogTexts kTexts = {
    {"Main", "WAVE", "MIDI", "CD"}, "Mute", "外部入力", "MIDI", "CD", "標準", "設定終了",
};

// The trackbars' steps: a line for the arrow keys, a page for Page Up and Down and the ticks.
constexpr s64 kLineStep = 255;
constexpr s64 kPageStep = 8191;
constexpr float kSliderWidth = 28.0f;
constexpr float kSliderHeight = 150.0f;
constexpr float kGroupWidth = 72.0f;
constexpr float kListWidth = 150.0f;

// Tab order: each channel's slider and box, the two lists, the button.
constexpr int kMidiListFocus = 8;
constexpr int kCdListFocus = 9;
constexpr int kCloseFocus = 10;
constexpr int kFocusCount = 11;

// A frame around the control that has the keys.
void MarkFocus() {
  ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x - 2, min.y - 2), ImVec2(max.x + 2, max.y + 2),
                                      ImGui::GetColorU32(ImGuiCol_NavHighlight), 2.0f, 0, 1.5f);
}

// Tick marks every page beside the last slider, as the trackbar draws them.
void DrawTicks() {
  ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImU32 colour = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  for (s64 at = 0; at <= 65535; at += kPageStep) {
    float y = min.y + (max.y - min.y) * static_cast<float>(at) / 65535.0f;
    draw->AddLine(ImVec2(max.x + 2, y), ImVec2(max.x + 6, y), colour);
  }
}

std::string ItemName(const MixerDialogView& view, u32 item) {
  if (item == 0 || item > view.listNames.size()) return kTexts.standardItem;
  return Cp932ToUtf8Lossy(view.listNames[item - 1]);
}

}  // namespace

const VolumeDialogTexts& VolumeTexts() {
  return kTexts;
}

std::vector<const char*> VolumeDialogLabels() {
  return {kTexts.channels[0], kTexts.channels[1], kTexts.channels[2], kTexts.channels[3],
          kTexts.mute,        kTexts.inputGroup,  kTexts.midiList,    kTexts.cdList,
          kTexts.standardItem, kTexts.close};
}

std::optional<DialogAnswer> ImGuiDialog::DrawVolume(DialogKey key) {
  if (!m_volume) return CancelAnswer();
  VolumeDialogModel& model = *m_volume;
  auto channelShown = [&model](int focus) {
    return focus >= kMidiListFocus || model.View().shown[static_cast<u32>(focus / 2)];
  };
  if (key == DialogKey::Tab) {
    // Controls of a channel without a line are greyed and passed over.
    for (int step = 1; step <= kFocusCount; ++step) {
      int next = (m_volumeFocus + step) % kFocusCount;
      if (channelShown(next)) {
        m_volumeFocus = next;
        break;
      }
    }
  }
  // Keys on the focused control.
  if (m_volumeFocus < kMidiListFocus) {
    u32 channel = static_cast<u32>(m_volumeFocus / 2);
    bool slider = m_volumeFocus % 2 == 0;
    if (slider) {
      if (key == DialogKey::Previous) model.StepLevel(channel, -kLineStep);
      if (key == DialogKey::Next) model.StepLevel(channel, kLineStep);
      if (key == DialogKey::PagePrevious) model.StepLevel(channel, -kPageStep);
      if (key == DialogKey::PageNext) model.StepLevel(channel, kPageStep);
    } else if (key == DialogKey::Space) {
      model.SetMute(channel, model.View().mutes[channel] == 0);
    }
  } else if (m_volumeFocus == kMidiListFocus || m_volumeFocus == kCdListFocus) {
    bool midi = m_volumeFocus == kMidiListFocus;
    int item = midi ? model.View().midiItem : model.View().cdItem;
    int next = item;
    if (key == DialogKey::Previous) next = std::max(0, item - 1);
    if (key == DialogKey::Next) next = std::min(static_cast<int>(model.ItemCount()) - 1, item + 1);
    if (next != item) {
      if (midi) {
        model.ChooseMidi(static_cast<u8>(next));
      } else {
        model.ChooseCd(static_cast<u8>(next));
      }
    }
  }
  bool close = key == DialogKey::Accept || key == DialogKey::Cancel ||
               (key == DialogKey::Space && m_volumeFocus == kCloseFocus);

  for (u32 channel = 0; channel < kMixerChannelCount; ++channel) {
    if (channel > 0) ImGui::SameLine();
    ImGui::PushID(static_cast<int>(channel));
    ImGui::BeginGroup();
    ImGui::TextUnformatted(kTexts.channels[channel]);
    const MixerDialogView& view = model.View();
    ImGui::BeginDisabled(!view.shown[channel]);
    // ImGui's vertical slider has its maximum at the top; the trackbar's top is level 0.
    int position = 65535 - static_cast<int>(view.levels[channel]);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (kGroupWidth - kSliderWidth) / 2.0f - 4.0f);
    if (ImGui::VSliderInt("##level", ImVec2(kSliderWidth, kSliderHeight), &position, 0, 65535,
                          "")) {
      model.SetLevel(channel, 65535 - s64{position});
    }
    if (ImGui::IsItemActivated()) m_volumeFocus = static_cast<int>(channel * 2);
    DrawTicks();
    if (m_volumeFocus == static_cast<int>(channel * 2)) MarkFocus();
    bool muted = model.View().mutes[channel] != 0;
    if (ImGui::Checkbox(kTexts.mute, &muted)) {
      model.SetMute(channel, muted);
      m_volumeFocus = static_cast<int>(channel * 2 + 1);
    }
    if (m_volumeFocus == static_cast<int>(channel * 2 + 1)) MarkFocus();
    ImGui::EndDisabled();
    ImGui::Dummy(ImVec2(kGroupWidth, 0.0f));
    ImGui::EndGroup();
    ImGui::PopID();
  }

  ImGui::Spacing();
  ImGui::TextUnformatted(kTexts.inputGroup);
  ImGui::Indent();
  auto list = [&](const char* label, const char* id, bool midi, int focus) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine(60.0f);
    ImGui::SetNextItemWidth(kListWidth);
    const MixerDialogView& view = model.View();
    u32 selected = midi ? view.midiItem : view.cdItem;
    if (ImGui::BeginCombo(id, ItemName(view, selected).c_str())) {
      m_volumeFocus = focus;
      for (u32 item = 0; item < model.ItemCount(); ++item) {
        ImGui::PushID(static_cast<int>(item));
        // The choice is made when the list closes on an item.
        if (ImGui::Selectable(ItemName(model.View(), item).c_str(), item == selected)) {
          if (midi) {
            model.ChooseMidi(static_cast<u8>(item));
          } else {
            model.ChooseCd(static_cast<u8>(item));
          }
        }
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    if (m_volumeFocus == focus) MarkFocus();
  };
  list(kTexts.midiList, "##midi", true, kMidiListFocus);
  list(kTexts.cdList, "##cd", false, kCdListFocus);
  ImGui::Unindent();
  ImGui::Spacing();
  ImGui::Separator();
  if (ButtonRowOf({kTexts.close}) == 0) close = true;
  if (m_volumeFocus == kCloseFocus) MarkFocus();
  if (close) return CancelAnswer();
  return std::nullopt;
}

}  // namespace orb
