/*
 * Prints a headless run's message as a single line on standard output, converting caption and text
 * from CP932 to UTF-8 and then escaping their line breaks.
 */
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
      // A CR LF pair is one break, so it yields one escape, not two.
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

}  // namespace

std::string HeadlessMessageLine(const std::string& captionSjis, const std::string& textSjis) {
  return "[message] " + EscapeLineBreaks(Cp932ToUtf8Lossy(captionSjis)) + ": " +
         EscapeLineBreaks(Cp932ToUtf8Lossy(textSjis));
}

bool HeadlessDialogHost::ShowMessage(const std::string& captionSjis, const std::string& textSjis,
                                     MessageKind, MessageButtons) {
  std::string line = HeadlessMessageLine(captionSjis, textSjis);
  std::fprintf(stdout, "%s\n", line.c_str());
  // Makes the line appear at once even when stdout is a pipe.
  std::fflush(stdout);
  return true;
}

}  // namespace orb
