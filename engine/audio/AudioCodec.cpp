#include "audio/AudioCodec.h"

#include <atomic>

namespace orb {
namespace {

// Process-wide by nature: the decoder libraries are the platform's, like the output.
std::atomic<const AudioCodecs*> g_codecs{nullptr};

}  // namespace

void SetAudioCodecs(const AudioCodecs* codecs) {
  g_codecs.store(codecs, std::memory_order_release);
}

const AudioCodecs* RegisteredAudioCodecs() {
  return g_codecs.load(std::memory_order_acquire);
}

}  // namespace orb
