// orbtool anim: prints an OANM animation as text and builds one from that text.

#include <cstdio>

#include "AnimText.h"
#include "Commands.h"

namespace orb::tool {

namespace {

constexpr OptionSpec kAnimOptions[] = {
    {"output", 'o', "OUT",
     "the file to write (build: the OANM file; dump: default standard output)"},
};
constexpr OperandSpec kAnimOperands[] = {{"action", "dump|build"}, {"input file"}};

}  // namespace

extern const CommandSyntax kAnimSyntax = {
    "dump FILE.OANM [-o OUT.txt]\n"
    "build TEXT -o FILE.OANM",
    "dump   prints an animation as text: its header, the track image sets with their files and\n"
    "       frames, and each sequence's files, frames and commands with their parameters named.\n"
    "build  writes the animation a text describes; dumping a file and building the text gives\n"
    "       the file back byte for byte. docs/animation.md describes the text.\n",
    kAnimOptions,
    kAnimOperands,
    "The exit code is 2 when the input cannot be read, is not a valid animation or text, or the\n"
    "output cannot be written.\n",
};

int RunAnim(const std::vector<std::string>& arguments) {
  const Command& self = *FindCommand("anim");
  int exit = kExitOk;
  const std::optional<ParsedArguments> args = ParseArguments(self, arguments, exit);
  if (!args) return exit;
  const std::string& action = args->Operands()[0];
  const std::string& input = args->Operands()[1];
  const std::string output = args->Value("output");
  std::string error;
  std::optional<std::vector<u8>> bytes = ReadWholeFile(input, &error);
  if (!bytes) return Fail("anim", error, kExitFailure);
  if (action == "dump") {
    AnimationData data;
    AnimationParseResult result = ParseAnimation(*bytes, data);
    if (result != AnimationParseResult::Ok) {
      return Fail("anim", input + ": " + AnimationParseResultText(result), kExitFailure);
    }
    std::string text = AnimationToText(data);
    if (output.empty()) {
      std::fputs(text.c_str(), stdout);
      return kExitOk;
    }
    std::vector<u8> textBytes(text.begin(), text.end());
    if (!WriteWholeFile(output, textBytes, &error)) return Fail("anim", error, kExitFailure);
    return kExitOk;
  }
  if (output.empty()) return UsageError(self, "no output file given (-o)");
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  std::optional<AnimationData> data = AnimationFromText(text, error);
  if (!data) return Fail("anim", input + ":" + error, kExitFailure);
  std::vector<u8> file = WriteAnimation(*data);
  // What the player would refuse is refused here, with the reader's reason.
  AnimationData check;
  if (AnimationParseResult result = ParseAnimation(file, check);
      result != AnimationParseResult::Ok) {
    return Fail("anim", input + ": " + AnimationParseResultText(result), kExitFailure);
  }
  if (!WriteWholeFile(output, file, &error)) return Fail("anim", error, kExitFailure);
  return kExitOk;
}

}  // namespace orb::tool
