#include "platform/Dialogs.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "common/Encoding.h"

namespace orb {
namespace {

// One message is one line, whatever its text holds.
std::string EscapeLineBreaks(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A CR LF pair counts as one break because the index skips the LF; a lone CR or a lone LF gets
    // an escape of its own.
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\\n";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

const char* ChoiceName(ScreenChoice choice) {
  switch (choice) {
    case ScreenChoice::HighColor16:
      return "HighColor(16bit)";
    case ScreenChoice::TrueColor24:
      return "TrueColor(24bit)";
    case ScreenChoice::TrueColor32:
      return "TrueColor(32bit)";
    case ScreenChoice::Window:
      break;
  }
  return "window";
}

constexpr const char* kChannelLabels[kMixerChannelCount] = {"Main", "WAVE", "MIDI", "CD"};
constexpr const char* kStandardItem = "標準";

std::string ListItemName(const MixerDialogView& view, u8 item) {
  if (item == 0) return kStandardItem;
  if (item > view.listNames.size()) return "?";
  return Cp932ToUtf8Lossy(view.listNames[item - 1]);
}

// "Main 0, WAVE 1200 mute, MIDI -, CD 0; MIDI 標準, CD 標準": each channel's level (0 loudest) and
// mute, "-" for a channel without a line; then the two lists' choices.
std::string VolumeText(const MixerDialogView& view) {
  std::string text;
  for (u32 channel = 0; channel < kMixerChannelCount; ++channel) {
    if (channel > 0) text += ", ";
    text += kChannelLabels[channel];
    if (!view.shown[channel]) {
      text += " -";
      continue;
    }
    text += ' ';
    text += std::to_string(view.levels[channel]);
    if (view.mutes[channel]) text += " mute";
  }
  text += "; MIDI " + ListItemName(view, view.midiItem) + ", CD " + ListItemName(view, view.cdItem);
  return text;
}

// Quoted, with its quote marks escaped and line breaks as \n, as every dialog line shows text.
std::string Quoted(const std::string& sjis) {
  std::string out = "\"";
  for (char c : EscapeLineBreaks(Cp932ToUtf8Lossy(sjis))) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string BoxesText(u16 boxes) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 8; shift >= 0; shift -= 4) text += kHex[(boxes >> shift) & 15];
  return text;
}

}  // namespace

VolumeDialogModel::VolumeDialogModel(VolumeDialogFields fields) : m_fields(std::move(fields)) {}

void VolumeDialogModel::Report(const VolumeChange& change) {
  if (!m_fields.changed) return;
  if (std::optional<MixerDialogView> view = m_fields.changed(change)) m_fields.view = *view;
}

void VolumeDialogModel::SetLevel(u32 channel, s64 level) {
  if (channel >= kMixerChannelCount || !m_fields.view.shown[channel]) return;
  MixerLevel clamped = static_cast<MixerLevel>(std::clamp<s64>(level, 0, kSilentMixerLevel));
  if (clamped == m_fields.view.levels[channel]) return;
  m_fields.view.levels[channel] = clamped;
  Report({VolumeChange::What::Level, static_cast<u8>(channel), clamped});
}

void VolumeDialogModel::SetMute(u32 channel, bool mute) {
  if (channel >= kMixerChannelCount || !m_fields.view.shown[channel]) return;
  m_fields.view.mutes[channel] = mute ? 1 : 0;
  Report({VolumeChange::What::Mute, static_cast<u8>(channel), mute ? 1u : 0u});
}

void VolumeDialogModel::Choose(u8 item, bool midi) {
  if (item >= ItemCount()) return;
  MixerDialogView& view = m_fields.view;
  u8& chosen = midi ? view.midiItem : view.cdItem;
  u8& other = midi ? view.cdItem : view.midiItem;
  chosen = item;
  // Both lists hold the same lines in the same order: the same item is the same line.
  if (item != 0 && other == item) other = 0;
  Report({midi ? VolumeChange::What::MidiChoice : VolumeChange::What::CdChoice, 0, item});
}

std::vector<u32> VolumeAnswerValues(const MixerDialogView& view) {
  std::vector<u32> values;
  u32 mutes = 0;
  for (u32 channel = 0; channel < kMixerChannelCount; ++channel) {
    values.push_back(view.shown[channel] ? view.levels[channel] : 0xFFFFFFFFu);
    if (view.mutes[channel]) mutes |= 1u << channel;
  }
  values.push_back(mutes);
  values.push_back(view.midiItem);
  values.push_back(view.cdItem);
  return values;
}

bool VolumeViewFromAnswerValues(const std::vector<u32>& values, MixerDialogView& view) {
  if (values.size() != kMixerChannelCount + 3) return false;
  MixerDialogView read;
  for (u32 channel = 0; channel < kMixerChannelCount; ++channel) {
    read.shown[channel] = values[channel] <= kSilentMixerLevel;
    read.levels[channel] = read.shown[channel] ? values[channel] : 0;
    read.mutes[channel] = (values[4] >> channel) & 1;
  }
  read.midiItem = static_cast<u8>(std::min<u32>(values[5], 254));
  read.cdItem = static_cast<u8>(std::min<u32>(values[6], 254));
  view = read;
  return true;
}

std::optional<std::string> TypedTextSjis(const std::string& utf8) {
  return Utf8ToCp932(utf8);
}

bool DialogHost::ShowMessage(const std::string& captionSjis, const std::string& textSjis,
                             MessageKind kind, MessageButtons buttons) {
  DialogRequest request;
  request.kind = DialogKind::Message;
  request.captionSjis = captionSjis;
  request.textSjis = textSjis;
  request.icon = kind;
  request.buttons = buttons;
  return Run(request).accepted;
}

std::string HeadlessMessageLine(const std::string& captionSjis, const std::string& textSjis) {
  return "[message] " + EscapeLineBreaks(Cp932ToUtf8Lossy(captionSjis)) + ": " +
         EscapeLineBreaks(Cp932ToUtf8Lossy(textSjis));
}

DialogAnswer HeadlessAnswer(const DialogRequest& request, const HeadlessAnswers& answers) {
  DialogAnswer answer;
  switch (request.kind) {
    case DialogKind::Message:
      answer.accepted = request.buttons == MessageButtons::Ok || answers.yes;
      break;
    case DialogKind::Exit:
      answer.accepted = answers.yes;
      break;
    case DialogKind::ScreenMode:
      answer.accepted = !answers.cancelScreenMode;
      answer.choice = answer.accepted ? answers.screenChoice : request.initialChoice;
      // A greyed choice cannot be picked: the player would have had to take another one.
      if (answer.accepted && (request.disabledChoices >> static_cast<u8>(answer.choice)) & 1) {
        answer.accepted = false;
        for (u8 c = 0; c < 4 && !answer.accepted; ++c) {
          if (((request.disabledChoices >> c) & 1) == 0) {
            answer.choice = static_cast<ScreenChoice>(c);
            answer.accepted = true;
          }
        }
      }
      break;
    case DialogKind::Warning:
      answer.accepted = true;
      answer.checked = answers.suppressWarnings;
      break;
    case DialogKind::SystemInfo:
      answer.accepted = true;  // OK is its only way out
      break;
    case DialogKind::Volume:
      // Closed with "設定終了" at once: nothing changed.
      answer.accepted = true;
      answer.volume = request.volume.view;
      break;
    case DialogKind::Environment:
      answer.accepted = answers.yes;
      answer.edited.boxes = request.environment.boxes;
      break;
    case DialogKind::Font: {
      const FontDialog& font = request.font;
      bool chosen =
          font.selected >= 0 && static_cast<size_t>(font.selected) < font.facesSjis.size();
      // OK stays disabled until a face is chosen.
      answer.accepted = answers.yes && chosen;
      if (chosen) answer.edited.textSjis = font.facesSjis[static_cast<size_t>(font.selected)];
      answer.checked = font.antiAliasOffered && font.antiAlias;
      break;
    }
    case DialogKind::Version:
      answer.accepted = true;
      break;
    case DialogKind::TextInput:
      // OK is its only button.
      answer.accepted = true;
      answer.edited.textSjis = answers.textInputSjis.value_or(request.textInput.initialSjis);
      break;
  }
  return answer;
}

std::string HeadlessDialogLine(const DialogRequest& request, const DialogAnswer& answer) {
  // Message boxes keep their plain line: it is what scripts and their tests have always seen.
  if (request.kind == DialogKind::Message) {
    return HeadlessMessageLine(request.captionSjis, request.textSjis);
  }
  if (request.kind == DialogKind::SystemInfo) {
    // Every label with its value, one "\n" between lines.
    std::string text;
    for (size_t i = 0; i < kSystemInfoLines; ++i) {
      if (i > 0) text += '\n';
      text += kSystemInfoLabels[i] + request.systemInfo.valuesUtf8[i];
    }
    return "[dialog] " + std::string(kSystemInfoCaption) + ": " + EscapeLineBreaks(text) + " -> OK";
  }
  std::string caption = EscapeLineBreaks(Cp932ToUtf8Lossy(request.captionSjis));
  if (request.kind == DialogKind::Volume) {
    // The state the dialog closed with, which is what the answer carries.
    return "[dialog] " + caption + ": " + VolumeText(answer.volume) + " -> 設定終了";
  }
  std::string line =
      "[dialog] " + caption + ": " + EscapeLineBreaks(Cp932ToUtf8Lossy(request.textSjis));
  std::string said;
  switch (request.kind) {
    case DialogKind::Message:
    case DialogKind::Exit:
      said = answer.accepted ? "yes" : "no";
      break;
    case DialogKind::ScreenMode:
      said = answer.accepted ? ChoiceName(answer.choice) : "cancel";
      break;
    case DialogKind::Warning:
      said = answer.checked ? "OK, not again" : "OK";
      break;
    case DialogKind::SystemInfo:
      said = "OK";
      break;
    case DialogKind::Volume:
      break;
    case DialogKind::Environment:
      said = answer.accepted
                 ? "OK boxes " + BoxesText(answer.edited.boxes.value_or(request.environment.boxes))
                 : "cancel";
      break;
    case DialogKind::Font:
      if (!answer.accepted) {
        said = "cancel";
      } else {
        said = "OK";
        if (answer.edited.textSjis) {
          said += ' ';
          said += Quoted(*answer.edited.textSjis);
        }
        if (answer.checked) said += " anti-alias";
      }
      break;
    case DialogKind::Version:
      said = "OK";
      break;
    case DialogKind::TextInput:
      said = Quoted(answer.edited.textSjis.value_or(request.textInput.initialSjis));
      break;
  }
  return line + " -> " + said;
}

void PrintHeadlessDialog(const DialogRequest& request, const DialogAnswer& answer) {
  std::string line = HeadlessDialogLine(request, answer);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

DialogAnswer HeadlessDialogHost::Run(const DialogRequest& request) {
  DialogAnswer answer = HeadlessAnswer(request, m_answers);
  PrintHeadlessDialog(request, answer);
  return answer;
}

}  // namespace orb
