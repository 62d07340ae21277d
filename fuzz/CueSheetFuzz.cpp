// Arbitrary bytes as a cue sheet: the parse, the lies it must refuse, and the track table built
// against files whose facts come from the input too, so missing, short and odd files are reached.

#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/cd/DiscImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orb;
  if (size < 1) return 0;
  // The first byte says what the sheet's files are: sizes from it, BINs or sound files, missing
  // ones for names starting with 'm'.
  const u8 facts = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  CueFileProbe probe = [facts](std::string_view name) {
    CueFileFacts file;
    file.path = std::string(name);
    file.raw = (facts & 1) != 0;
    if (!name.empty() && name[0] == 'm') return file;
    file.size = static_cast<u64>(facts >> 1) * (file.raw ? 2352 * 75 : 588 * 75) + (facts & 6);
    return file;
  };
  std::string error;
  std::vector<std::string> warnings;
  std::optional<DiscImage> disc = ReadCueSheet(text, probe, error, warnings);
  if (disc) {
    // The table must be one the player can address.
    u32 at = kFirstTrackFrame;
    for (const DiscTrack& track : disc->tracks) {
      if (track.startFrame != at || track.frames == 0 ||
          track.samples > static_cast<u64>(track.frames) * kSamplesPerCdFrame) {
        __builtin_trap();
      }
      at += track.frames;
    }
    if (at > kMaxDiscFrames) __builtin_trap();
  }
  return 0;
}
