#include <cstdio>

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

}  // namespace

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
  std::string line = "[dialog] " + EscapeLineBreaks(Cp932ToUtf8Lossy(request.captionSjis)) + ": " +
                     EscapeLineBreaks(Cp932ToUtf8Lossy(request.textSjis));
  const char* said = "";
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
