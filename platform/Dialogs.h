#pragma once

#include <string>

#include "common/Types.h"

namespace orb {

// The icon of a message box.
enum class MessageKind : u32 { None = 0, Warning = 1, Information = 2, Question = 3, Error = 4 };

enum class MessageButtons : u8 { Ok, YesNo, OkCancel };

// Message boxes and, later, the modal dialogs. Texts are Shift-JIS as the game wrote them; the host
// converts them for the person at the screen.
class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // True for OK or yes.
  virtual bool ShowMessage(const std::string& captionSjis, const std::string& textSjis,
                           MessageKind kind, MessageButtons buttons) = 0;
};

// Prints every message box as one line "[message] CAPTION: TEXT" (UTF-8, line breaks as \n) on
// standard output and answers OK or yes.
class HeadlessDialogHost final : public DialogHost {
 public:
  bool ShowMessage(const std::string& captionSjis, const std::string& textSjis, MessageKind kind,
                   MessageButtons buttons) override;
};

// The one line a headless message box prints, without its line end.
std::string HeadlessMessageLine(const std::string& captionSjis, const std::string& textSjis);

}  // namespace orb
