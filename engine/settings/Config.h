#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/Types.h"

namespace orb {

class FileAccess;

// The game's own configuration: what the authors wrote into SCRIPT\ORB.CFG. Read once at start-up,
// never written. Strings are Shift-JIS; nullopt is an absent string.
struct EngineConfig {
  u16 FeatureFlags = 0xFFFC;
  u8 SoundOptionFlags = 0x07;
  std::optional<std::string> Title;
  std::optional<std::string> InfoLine1;
  std::optional<std::string> InfoLine2;
  std::optional<std::string> InfoLine3;
  std::optional<std::string> WebAddress;
};

inline constexpr const char* kConfigFileName = "SCRIPT\\ORB.CFG";
// What the player is told when the configuration cannot be used (UTF-8 here, Shift-JIS on screen).
inline constexpr const char* kConfigFailedMessage = "ORB設定ファイルの読み込みに失敗";

// Every refusal gets the same message; the codes tell a log or a tool why.
enum class ConfigResult : u32 {
  Read = 0,
  NotLoaded = 1,     // the file (or its archive member) could not be loaded
  Truncated = 2,     // the file ends inside a field
  Unterminated = 3,  // a string field holds no NUL within its length
};

// The field a refusal concerns, in file order.
enum class ConfigField : u8 {
  None,
  FeatureFlags,
  SoundOptionFlags,
  Title,
  InfoLine1,
  InfoLine2,
  InfoLine3,
  WebAddress,
};

struct ConfigParse {
  ConfigResult result = ConfigResult::Read;
  ConfigField field = ConfigField::None;  // where the parse stopped, for refusals
  EngineConfig config;                    // complete only when result is Read
};

// The file's bytes: u16 FeatureFlags, u8 SoundOptionFlags, then five strings, each a length byte L
// and L bytes that hold a NUL-terminated string (L = 0: absent). Bytes after the last string are
// ignored.
[[nodiscard]] ConfigParse ParseConfig(std::span<const u8> bytes);

// Loads SCRIPT\ORB.CFG (loose, or from SCRIPT.OPK) and parses it. Only a complete parse replaces
// config; a refused file leaves every field as it was.
// failure, when given, says why a file that did not load failed (ResourceBuffer::Failure).
[[nodiscard]] ConfigResult ReadConfig(EngineConfig& config, const FileAccess& files,
                                      std::string* failure = nullptr);

// The inverse of ParseConfig, each present string in a field just long enough for it and its NUL.
// For tools and tests; a string over 254 bytes does not fit a length byte and gives an empty
// result.
[[nodiscard]] std::vector<u8> SerializeConfig(const EngineConfig& config);

const char* ConfigResultName(ConfigResult result);

}  // namespace orb
