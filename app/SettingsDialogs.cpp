#include "app/SettingsDialogs.h"

#include "common/Encoding.h"

namespace orb {
namespace {

std::string ToSjis(const char* utf8) {
  return Utf8ToCp932(utf8).value_or(utf8);
}

// Whether end falls between two characters of sjis.
bool IsWholeCharacterEnd(std::string_view sjis, size_t end) {
  size_t i = 0;
  while (i < end) i += IsSjisLeadByte(static_cast<u8>(sjis[i])) && i + 1 < sjis.size() ? 2 : 1;
  return i == end;
}

}  // namespace

const EnvironmentBox kEnvironmentBoxes[kEnvironmentBoxCount] = {
    {1005, false, 0, false, 9},  {1054, false, 1, false, 10}, {1006, false, 2, false, 11},
    {1007, false, 3, false, 12}, {1008, false, 4, false, 13}, {1009, false, 5, false, 14},
    {1010, false, 6, false, 15}, {1011, false, 7, true, 0},   {1012, true, 0, true, 1},
    {1013, true, 1, true, 2},
};

u16 EnvironmentOffered(const EngineConfig& config) {
  u16 offered = 0;
  for (int i = 0; i < kEnvironmentBoxCount; ++i) {
    const EnvironmentBox& box = kEnvironmentBoxes[i];
    u32 flags = box.soundOption ? config.SoundOptionFlags : config.FeatureFlags;
    if ((flags >> box.offerBit) & 1) offered = static_cast<u16>(offered | (1u << i));
  }
  return offered;
}

u16 EnvironmentBoxes(const GameSettings& settings) {
  u16 boxes = 0;
  for (int i = 0; i < kEnvironmentBoxCount; ++i) {
    const EnvironmentBox& box = kEnvironmentBoxes[i];
    u8 flags = box.secondFlags ? settings.OptionFlags2 : settings.OptionFlags;
    if ((flags >> box.bit) & 1) boxes = static_cast<u16>(boxes | (1u << i));
  }
  return boxes;
}

void ApplyEnvironmentBoxes(GameSettings& settings, u16 boxes, u16 offered) {
  for (int i = 0; i < kEnvironmentBoxCount; ++i) {
    if (((offered >> i) & 1) == 0) continue;
    const EnvironmentBox& box = kEnvironmentBoxes[i];
    u8& flags = box.secondFlags ? settings.OptionFlags2 : settings.OptionFlags;
    u8 mask = static_cast<u8>(1u << box.bit);
    flags = static_cast<u8>(((boxes >> i) & 1) ? (flags | mask) : (flags & ~mask));
  }
}

DialogRequest EnvironmentRequest(const EngineConfig& config, const GameSettings& settings) {
  DialogRequest request;
  request.kind = DialogKind::Environment;
  request.captionSjis = ToSjis(kEnvironmentTitle);
  request.environment.offered = EnvironmentOffered(config);
  request.environment.boxes = EnvironmentBoxes(settings);
  return request;
}

std::string CutOnCharacter(std::string_view sjis, size_t maxBytes) {
  if (sjis.size() <= maxBytes) return std::string(sjis);
  size_t end = maxBytes;
  if (!IsWholeCharacterEnd(sjis, end)) --end;
  return std::string(sjis.substr(0, end));
}

DialogRequest FontRequest(const EngineConfig& config, GameSettings& settings,
                          std::vector<std::string> facesSjis, bool windows95) {
  DialogRequest request;
  request.kind = DialogKind::Font;
  request.captionSjis = ToSjis(kFontTitle);
  request.textSjis = ToSjis(kFontText);
  FontDialog& font = request.font;
  font.facesSjis = std::move(facesSjis);
  if (!settings.FontName.empty()) {
    for (size_t i = 0; i < font.facesSjis.size(); ++i) {
      if (font.facesSjis[i] == settings.FontName) {
        font.selected = static_cast<s32>(i);
        break;
      }
    }
    // A face that is no longer installed is forgotten.
    if (font.selected < 0) settings.FontName.clear();
  }
  font.antiAliasOffered = (config.FeatureFlags & 0x0100) != 0;
  font.antiAlias = (settings.OptionFlags2 & 0x10) != 0;
  font.windows95 = windows95;
  return request;
}

std::optional<std::string> ApplyFontAnswer(GameSettings& settings, const DialogAnswer& answer) {
  if (!answer.accepted) return std::nullopt;
  std::optional<std::string> face;
  if (answer.edited.textSjis && !answer.edited.textSjis->empty()) {
    settings.FontName = StorableFontName(*answer.edited.textSjis);
    face = settings.FontName;
  }
  settings.OptionFlags2 =
      static_cast<u8>(answer.checked ? (settings.OptionFlags2 | 0x10) : (settings.OptionFlags2 & ~0x10));
  return face;
}

DialogRequest VersionRequest(const EngineConfig& config, bool moveCursor) {
  DialogRequest request;
  request.kind = DialogKind::Version;
  request.captionSjis = config.Title.value_or(std::string());
  const std::optional<std::string>* lines[] = {&config.InfoLine1, &config.InfoLine2,
                                               &config.InfoLine3};
  for (size_t i = 0; i < 3; ++i) {
    request.version.infoLinesSjis[i] = lines[i]->value_or(std::string());
    if (i > 0) request.textSjis += '\n';
    request.textSjis += request.version.infoLinesSjis[i];
  }
  request.moveCursor = moveCursor;
  return request;
}

void SetupTextInput(TextInputSettings& settings, std::optional<std::string> titleSjis,
                    std::optional<std::string> promptSjis, u8 doubleByteOnly, u8 maxLength,
                    s32 width, s32 x, s32 y) {
  if (titleSjis) settings.title = std::move(titleSjis);
  if (promptSjis) settings.prompt = std::move(promptSjis);
  settings.doubleByteOnly = doubleByteOnly;
  settings.maxLength = maxLength;
  settings.width = width;
  settings.x = x;
  settings.y = y;
}

DialogRequest TextInputRequest(const TextInputSettings& settings, std::string initialSjis) {
  DialogRequest request;
  request.kind = DialogKind::TextInput;
  request.captionSjis = settings.title.value_or(ToSjis(kTextInputTitle));
  request.textSjis = settings.prompt.value_or(std::string());
  TextInputDialog& input = request.textInput;
  input.promptSjis = request.textSjis;
  input.initialSjis = CutOnCharacter(initialSjis, kTextInputReadBytes);
  input.width = settings.width;
  input.x = settings.x;
  input.y = settings.y;
  input.doubleByteOnly = settings.doubleByteOnly != 0;
  input.maxLength = settings.maxLength;
  return request;
}

std::optional<std::string> FinishTextInput(std::string_view enteredSjis,
                                           const TextInputSettings& settings) {
  std::string text = CutOnCharacter(enteredSjis, kTextInputReadBytes);
  if (settings.doubleByteOnly) {
    for (size_t i = 0; i < text.size(); i += 2) {
      if (!IsSjisLeadByte(static_cast<u8>(text[i])) || i + 1 >= text.size()) {
        text.clear();
        break;
      }
    }
  }
  if (settings.maxLength != 0) text = CutOnCharacter(text, settings.maxLength);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace orb
