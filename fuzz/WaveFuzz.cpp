// Arbitrary bytes as a RIFF WAVE file: the in-memory chunk walk, the streamed source's chunk walk,
// and, when the decoder takes the file, decoding it through in odd pieces with a seek.

#include <vector>

#include "audio/AcmSource.h"
#include "audio/WaveFormat.h"
#include "platform/audio/codecs/AudioCodecs.h"

namespace {

// Reads the whole sound; bounded so that a decoder that stops making progress is a finding (a
// timeout) only when it spins inside one call.
void DecodeSome(orb::SoundSource& source) {
  std::vector<orb::u8> buffer(3001);
  for (int i = 0; i < 2000 && !source.IsEnd(); ++i) {
    if (source.Read(buffer) < 0) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orb;
  static const std::unique_ptr<AudioCodecs> codecs = CreatePlatformAudioCodecs();
  const std::span<const u8> file(data, size);

  RiffLayout layout;
  (void)ParseRiffWave(file, layout);
  MemoryChunkReader reader(file);
  StreamedWave wave;
  (void)ScanStreamedWave(reader, wave);

  AcmSource source(codecs.get());
  if (source.OpenMemory(file) != 0) return 0;
  (void)source.TellMs();
  DecodeSome(source);
  if (source.LengthMs() > 0) (void)source.Seek(static_cast<u32>(source.LengthMs()) / 2);
  DecodeSome(source);
  return 0;
}
