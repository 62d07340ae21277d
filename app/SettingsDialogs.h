#pragma once

// The settings dialogs' rules apart from their drawing: what each opens with and what its answer
// does to the settings, so that the headless host, a replay and the window all share them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Types.h"
#include "platform/Dialogs.h"
#include "settings/Config.h"
#include "settings/Settings.h"

namespace orb {

// The environment dialog's check boxes in their order: the setting bit each writes and the option
// bit that offers it.
struct EnvironmentBox {
  u16 control;       // the check box's control id
  bool secondFlags;  // its bit is in OptionFlags2 rather than OptionFlags
  u8 bit;            // the bit it writes
  bool soundOption;  // offered by SoundOptionFlags rather than FeatureFlags
  u8 offerBit;       // the bit that offers it
};
extern const EnvironmentBox kEnvironmentBoxes[kEnvironmentBoxCount];

// One bit per box, in the order above.
u16 EnvironmentOffered(const EngineConfig& config);
u16 EnvironmentBoxes(const GameSettings& settings);
// Writes the offered boxes' bits; a box not offered keeps its stored value whatever boxes says.
void ApplyEnvironmentBoxes(GameSettings& settings, u16 boxes, u16 offered);

// Dialog 105 as it opens for these settings (the caller holds the application lock).
DialogRequest EnvironmentRequest(const EngineConfig& config, const GameSettings& settings);

// Cut to at most maxBytes bytes without splitting a two-byte character: a cut that would fall
// inside one goes back to the character's start.
std::string CutOnCharacter(std::string_view sjis, size_t maxBytes);

// Dialog 106 for the installed faces: FontName selected when it is listed, else FontName is
// cleared (the caller holds the application lock).
DialogRequest FontRequest(const EngineConfig& config, GameSettings& settings,
                          std::vector<std::string> facesSjis, bool windows95);
// OK of dialog 106: FontName (cut to 31 bytes on a character) and OptionFlags2 bit 4; the new face
// when one was chosen. Nothing changes on cancel.
std::optional<std::string> ApplyFontAnswer(GameSettings& settings, const DialogAnswer& answer);

// Dialog 108: the title and InfoLine1-3.
DialogRequest VersionRequest(const EngineConfig& config, bool moveCursor);

// What SetupInputText leaves for the text input dialog (Shift-JIS strings).
struct TextInputSettings {
  std::optional<std::string> title;
  std::optional<std::string> prompt;
  std::optional<std::string> result;  // the last text entered; nullopt when none was
  s32 width = 0;                      // 0: the dialog's own width
  s32 x = -1;                         // -1: centred
  s32 y = -1;
  u8 doubleByteOnly = 0;
  u8 maxLength = 0;  // bytes; 0: no limit
};

// The most the edit box is read for.
inline constexpr size_t kTextInputReadBytes = 254;

// SetupInputText: a null title or prompt keeps the one before.
void SetupTextInput(TextInputSettings& settings, std::optional<std::string> titleSjis,
                    std::optional<std::string> promptSjis, u8 doubleByteOnly, u8 maxLength,
                    s32 width, s32 x, s32 y);

// Dialog 122 with the initial text.
DialogRequest TextInputRequest(const TextInputSettings& settings, std::string initialSjis);

// OK of dialog 122 on what the edit box holds: read up to 254 bytes, empty when the double-byte
// rule refuses it, cut to the maximum length; both cuts keep whole characters. nullopt: no text.
std::optional<std::string> FinishTextInput(std::string_view enteredSjis,
                                           const TextInputSettings& settings);

}  // namespace orb
