#pragma once

// The decoder that turns compressed sound data (non-PCM RIFF WAVE formats, MPEG-1 audio) into
// PCM for AcmSource. The engine defines the interface; a platform library implements it on decoder
// libraries (platform/audio/codecs) and the program registers it once at start with
// SetAudioCodecs. Without a registered decoder every compressed sound is refused and PCM WAVE files
// still play.

#include <memory>
#include <optional>
#include <span>

#include "audio/AudioDevice.h"
#include "common/Types.h"

namespace orb {

// Wave format tags the sound code names.
namespace wave_tag {
inline constexpr u16 kPcm = 0x0001;
inline constexpr u16 kMsAdpcm = 0x0002;
inline constexpr u16 kALaw = 0x0006;
inline constexpr u16 kMuLaw = 0x0007;
inline constexpr u16 kImaAdpcm = 0x0011;
inline constexpr u16 kMpeg = 0x0050;
inline constexpr u16 kMpegLayer3 = 0x0055;
}  // namespace wave_tag

// One open conversion of one sound's compressed data into PCM. Decodes in order from where the
// last Restart put it; used by one thread at a time.
class AudioDecoder {
 public:
  virtual ~AudioDecoder() = default;

  // Size estimates in both directions; they decide DataBytes and LengthMs and need not be exact.
  // nullopt when the format gives no way to estimate (no byte rate) or the result does not fit.
  virtual std::optional<u32> PcmBytesFor(u32 sourceBytes) const = 0;
  virtual std::optional<u32> SourceBytesFor(u32 pcmBytes) const = 0;

  struct Decoded {
    u32 pcmBytes = 0;  // written into the destination, whole sample frames
    bool end = false;  // nothing more will come: the data is used up or does not decode further
  };
  // Decodes up to destination.size() bytes (rounded down to whole sample frames).
  virtual Decoded Decode(std::span<u8> destination) = 0;
  // Compressed bytes used so far, from the start of the data.
  virtual u32 SourcePosition() const = 0;
  // Starts decoding afresh at sourceOffset (a seek); false when refused.
  [[nodiscard]] virtual bool Restart(u32 sourceOffset) = 0;
};

class AudioCodecs {
 public:
  virtual ~AudioCodecs() = default;

  // The PCM format sourceFormat (a wave format as stored in a "fmt " chunk: tag, channels, rate,
  // byte rate, block alignment, bits, extra size and extra bytes) decodes to; nullopt when no
  // decoder takes it.
  virtual std::optional<PcmFormat> SuggestPcm(std::span<const u8> sourceFormat) const = 0;
  // A conversion of data (which must outlive it) from sourceFormat to pcm, positioned at its start;
  // null when it cannot be opened.
  virtual std::unique_ptr<AudioDecoder> Open(std::span<const u8> sourceFormat, const PcmFormat& pcm,
                                             std::span<const u8> data) const = 0;
};

// The process's decoder, registered once by the program at start (app/Main.cpp) before any sound
// is opened; it must outlive every source. Null unregisters. Safe from any thread.
void SetAudioCodecs(const AudioCodecs* codecs);
const AudioCodecs* RegisteredAudioCodecs();

}  // namespace orb
