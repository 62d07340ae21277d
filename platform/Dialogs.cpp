#include <cstdio>
#include <string_view>

#include "common/Encoding.h"
#include "platform/Dialogs.h"

namespace orb {
namespace {

// One message is one line, whatever its text holds.
std::string EscapeLineBreaks(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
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

// Quoted, with the quote and the backslash escaped, as input files write it.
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
  std::string line = "[dialog] " + EscapeLineBreaks(Cp932ToUtf8Lossy(request.captionSjis)) + ": " +
                     EscapeLineBreaks(Cp932ToUtf8Lossy(request.textSjis));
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
        if (answer.edited.textSjis) said += " " + Quoted(*answer.edited.textSjis);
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
