#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Commands.h"
#include "common/Encoding.h"
#include "settings/Config.h"

namespace orb::tool {

namespace {

constexpr OptionSpec kConfigOptions[] = {
    {"output", 'o', "FILE", "the file to write; for --print, default: standard output"},
    {"print", 0, nullptr, "read IN.CFG and print its description"},
};
constexpr OperandSpec kConfigOperands[] = {{"input file"}};

}  // namespace

extern const CommandSyntax kConfigSyntax = {
    "IN.txt -o OUT.CFG\n"
    "--print IN.CFG [-o OUT.txt]",
    "Writes a game's configuration file (SCRIPT\\ORB.CFG) from a text description, or prints an\n"
    "existing one in that form, so that printing and writing back gives the same file.\n"
    "\n"
    "The description has one 'KEY = VALUE' line per field; '#' starts a comment line:\n"
    "  FeatureFlags = 0xFFFC       16-bit number (decimal or 0x hex)\n"
    "  SoundOptionFlags = 0x07     8-bit number\n"
    "  Title = My Game             the window title and the messages' caption\n"
    "  InfoLine1 = ...             the version dialog's three lines\n"
    "  InfoLine2 = ...\n"
    "  InfoLine3 = ...\n"
    "  WebAddress = https://...    the web command's address\n"
    "Strings are UTF-8 in the text and Shift-JIS in the file, at most 254 bytes. A string left\n"
    "out or with nothing after '=' is absent; \"\" is a present empty string; a value in double\n"
    "quotes keeps its leading and trailing spaces.\n",
    kConfigOptions,
    kConfigOperands,
};

namespace {

// The result is dereferenced untested, so the name here must match the row in the command table.
const Command& ConfigCommand() {
  return *FindCommand("config");
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // A carriage return is removed at the end only, which makes files with CRLF line ends read like
  // the others.
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Points into config, so the caller can set or reset the field in place; nullptr means an unknown
// key. Keys are case-sensitive.
std::optional<std::string>* StringField(EngineConfig& config, std::string_view key) {
  if (key == "Title") return &config.Title;
  if (key == "InfoLine1") return &config.InfoLine1;
  if (key == "InfoLine2") return &config.InfoLine2;
  if (key == "InfoLine3") return &config.InfoLine3;
  if (key == "WebAddress") return &config.WebAddress;
  return nullptr;
}

std::optional<unsigned long> ParseNumber(std::string_view text, unsigned long max) {
  std::string value(text);
  if (value.empty()) return std::nullopt;
  char* end = nullptr;
  // Base 0 picks the base from the prefix: "0x10" is 16, "10" is 10, and a leading zero means
  // octal, so "010" is 8.
  unsigned long number = std::strtoul(value.c_str(), &end, 0);
  // Text after the digits is an error. strtoul accepts a minus sign and wraps the number round, so
  // the sign is refused separately; on overflow it returns the largest unsigned long, which is
  // above max.
  if (*end != '\0' || value[0] == '-' || number > max) return std::nullopt;
  return number;
}

// Parses the description; on failure error holds "LINE: message".
std::optional<EngineConfig> ParseDescription(std::string_view text, std::string& error) {
  EngineConfig config;
  u32 lineNumber = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++lineNumber;
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    auto fail = [&](const std::string& message) {
      error = std::to_string(lineNumber) + ": " + message;
      return std::nullopt;
    };
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return fail("expected KEY = VALUE");
    std::string_view key = Trim(line.substr(0, equals));
    std::string_view value = Trim(line.substr(equals + 1));
    if (key == "FeatureFlags" || key == "SoundOptionFlags") {
      bool wide = key == "FeatureFlags";
      std::optional<unsigned long> number = ParseNumber(value, wide ? 0xFFFF : 0xFF);
      if (!number)
        return fail(std::string(1, '\'').append(value) + "' is not a " + (wide ? "16" : "8") +
                    "-bit number");
      if (wide) {
        config.FeatureFlags = static_cast<u16>(*number);
      } else {
        config.SoundOptionFlags = static_cast<u8>(*number);
      }
      continue;
    }
    std::optional<std::string>* field = StringField(config, key);
    if (!field) return fail("unknown key '" + std::string(key) + "'");
    if (value.empty()) {
      field->reset();
      continue;
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    std::optional<std::string> sjis = Utf8ToCp932(value);
    if (!sjis) return fail("the text of " + std::string(key) + " has no Shift-JIS form");
    if (sjis->find('\0') != std::string::npos) return fail("a string cannot hold NUL");
    if (sjis->size() > 254) return fail(std::string(key) + " is longer than 254 bytes");
    *field = std::move(*sjis);
  }
  return config;
}

std::string Describe(const EngineConfig& config) {
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "FeatureFlags = 0x%04X\nSoundOptionFlags = 0x%02X\n",
                config.FeatureFlags, config.SoundOptionFlags);
  std::string text = numbers;
  const std::pair<const char*, const std::optional<std::string>*> strings[] = {
      {"Title", &config.Title},
      {"InfoLine1", &config.InfoLine1},
      {"InfoLine2", &config.InfoLine2},
      {"InfoLine3", &config.InfoLine3},
      {"WebAddress", &config.WebAddress}};
  for (const auto& [key, value] : strings) {
    text += key;
    text += " =";
    // An absent string leaves the bare "KEY =", which ParseDescription reads as absent again.
    if (value->has_value()) {
      std::string utf8 = Cp932ToUtf8Lossy(**value);
      // Quotes keep what trimming would take away, and an empty string apart from an absent one.
      bool quote = utf8.empty() || utf8.front() == ' ' || utf8.front() == '\t' ||
                   utf8.back() == ' ' || utf8.back() == '\t' ||
                   (utf8.size() >= 2 && utf8.front() == '"' && utf8.back() == '"');
      text += ' ';
      // A string that itself begins and ends with quotes gets a second pair, because the parser
      // strips exactly one.
      text += quote ? '"' + utf8 + '"' : utf8;
    }
    text += '\n';
  }
  return text;
}

}  // namespace

int RunConfig(const std::vector<std::string>& arguments) {
  int exit = kExitOk;
  const std::optional<ParsedArguments> args = ParseArguments(ConfigCommand(), arguments, exit);
  if (!args) return exit;
  // ParseArguments has already insisted on exactly one operand, so index 0 exists.
  const std::string& input = args->Operands()[0];
  const std::string output = args->Value("output");
  const bool print = args->Has("print");
  // The option table cannot say that -o is needed in one direction only, so it is checked here,
  // before the input is read.
  if (!print && output.empty()) return UsageError(ConfigCommand(), "no output file given (-o)");

  std::string error;
  std::optional<std::vector<u8>> bytes = ReadWholeFile(input, &error);
  if (!bytes) return Fail("config", error, kExitFailure);

  if (print) {
    ConfigParse parse = ParseConfig(*bytes);
    if (parse.result != ConfigResult::Read) {
      return Fail("config", input + ": " + ConfigResultName(parse.result), kExitFailure);
    }
    std::string text = Describe(parse.config);
    if (output.empty()) {
      std::fputs(text.c_str(), stdout);
      return kExitOk;
    }
    std::vector<u8> textBytes(text.begin(), text.end());
    if (!WriteWholeFile(output, textBytes, &error)) return Fail("config", error, kExitFailure);
    return kExitOk;
  }

  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  std::optional<EngineConfig> config = ParseDescription(text, error);
  // error begins with the line number, so the message reads "FILE:3: unknown key ...".
  if (!config) return Fail("config", input + ":" + error, kExitFailure);
  std::vector<u8> file = SerializeConfig(*config);
  // An empty result stands for failure. Stopping here leaves an existing output file untouched.
  if (file.empty()) return Fail("config", "the configuration cannot be encoded", kExitFailure);
  if (!WriteWholeFile(output, file, &error)) return Fail("config", error, kExitFailure);
  return kExitOk;
}

}  // namespace orb::tool
