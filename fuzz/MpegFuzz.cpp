// Arbitrary bytes as a bare MPEG audio file: the tag and first-frame-header scan, and, when it
// opens, decoding it through libmpg123 in odd pieces with a seek.

#include <vector>

#include "audio/AcmSource.h"
#include "audio/WaveFormat.h"
#include "platform/audio/codecs/AudioCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orb;
  static const std::unique_ptr<AudioCodecs> codecs = CreatePlatformAudioCodecs();
  const std::span<const u8> file(data, size);
  MpegLayout layout;
  if (!ParseMpegAudio(file, layout)) return 0;

  AcmSource source(codecs.get());
  if (source.OpenMemory(file) != 0) return 0;
  std::vector<u8> buffer(2309);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 2000 && !source.IsEnd(); ++i) {
      if (source.Read(buffer) < 0) break;
    }
    if (source.LengthMs() > 0) (void)source.Seek(static_cast<u32>(source.LengthMs()) / 3);
  }
  return 0;
}
