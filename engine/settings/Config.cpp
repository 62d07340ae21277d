#include "settings/Config.h"

#include <cstring>

#include "resource/FileAccess.h"

namespace orb {
namespace {

struct StringField {
  ConfigField field;
  std::optional<std::string> EngineConfig::*member;
};

constexpr StringField kStringFields[] = {
    {ConfigField::Title, &EngineConfig::Title},
    {ConfigField::InfoLine1, &EngineConfig::InfoLine1},
    {ConfigField::InfoLine2, &EngineConfig::InfoLine2},
    {ConfigField::InfoLine3, &EngineConfig::InfoLine3},
    {ConfigField::WebAddress, &EngineConfig::WebAddress},
};

ConfigParse Refuse(ConfigResult result, ConfigField field) {
  ConfigParse parse;
  parse.result = result;
  parse.field = field;
  return parse;
}

}  // namespace

ConfigParse ParseConfig(std::span<const u8> bytes) {
  if (bytes.size() < 2) return Refuse(ConfigResult::Truncated, ConfigField::FeatureFlags);
  if (bytes.size() < 3) return Refuse(ConfigResult::Truncated, ConfigField::SoundOptionFlags);
  ConfigParse parse;
  parse.config.FeatureFlags = ReadLe16(bytes.data());
  parse.config.SoundOptionFlags = bytes[2];
  size_t at = 3;
  for (const StringField& string : kStringFields) {
    if (at >= bytes.size()) return Refuse(ConfigResult::Truncated, string.field);
    size_t length = bytes[at++];
    if (length == 0) {
      parse.config.*string.member = std::nullopt;
      continue;
    }
    if (bytes.size() - at < length) return Refuse(ConfigResult::Truncated, string.field);
    const u8* text = bytes.data() + at;
    const void* end = std::memchr(text, 0, length);
    if (!end) return Refuse(ConfigResult::Unterminated, string.field);
    parse.config.*string.member =
        std::string(reinterpret_cast<const char*>(text), static_cast<const u8*>(end) - text);
    at += length;
  }
  return parse;
}

ConfigResult ReadConfig(EngineConfig& config, const FileAccess& files, std::string* failure) {
  ResourceBuffer buffer;
  if (buffer.Load(files, kConfigFileName) != LoadResult::Loaded) {
    if (failure) *failure = buffer.Failure();
    return ConfigResult::NotLoaded;
  }
  ConfigParse parse = ParseConfig({buffer.Data(), buffer.Size()});
  if (parse.result == ConfigResult::Read) config = std::move(parse.config);
  return parse.result;
}

std::vector<u8> SerializeConfig(const EngineConfig& config) {
  std::vector<u8> bytes(3);
  WriteLe16(bytes.data(), config.FeatureFlags);
  bytes[2] = config.SoundOptionFlags;
  for (const StringField& string : kStringFields) {
    const std::optional<std::string>& text = config.*string.member;
    if (!text) {
      bytes.push_back(0);
      continue;
    }
    if (text->size() > 254 || text->find('\0') != std::string::npos) return {};
    bytes.push_back(static_cast<u8>(text->size() + 1));
    bytes.insert(bytes.end(), text->begin(), text->end());
    bytes.push_back(0);
  }
  return bytes;
}

const char* ConfigResultName(ConfigResult result) {
  switch (result) {
    case ConfigResult::Read:
      return "read";
    case ConfigResult::NotLoaded:
      return "the file could not be loaded";
    case ConfigResult::Truncated:
      return "the file ends inside a field";
    case ConfigResult::Unterminated:
      return "a string has no terminator within its length";
  }
  return "unknown result";
}

}  // namespace orb
