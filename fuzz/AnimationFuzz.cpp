// Arbitrary bytes as an OANM animation. Whatever the reader accepts must have every reference
// inside its table and survive a round trip through the writer and the text form.

#include <cstdlib>

#include "AnimText.h"
#include "graphics/AnimationFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orb;
  AnimationData animation;
  if (ParseAnimation(std::span<const u8>(data, size), animation) != AnimationParseResult::Ok) {
    return 0;
  }
  for (const AnimationSequence& sequence : animation.sequences) {
    if (sequence.files.size() > animation.slotsPerHalf) std::abort();
    for (const AnimationEntry& entry : sequence.entries) {
      if (entry.IsCommand() ? entry.value >= sequence.commands.size()
                            : static_cast<size_t>(entry.file) >= sequence.files.size()) {
        std::abort();
      }
    }
  }
  std::vector<u8> again = WriteAnimation(animation);
  // The reader ignores bytes after the last record; the rest comes back as it was.
  if (again.size() > size || !std::equal(again.begin(), again.end(), data)) std::abort();
  std::string error;
  std::optional<AnimationData> fromText =
      tool::AnimationFromText(tool::AnimationToText(animation), error);
  if (!fromText || WriteAnimation(*fromText) != again) std::abort();
  return 0;
}
