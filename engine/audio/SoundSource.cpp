#include "audio/SoundSource.h"

namespace orb {

std::unique_ptr<SoundSource> CreateSoundSource(const FileAccess& /*files*/,
                                               std::string_view /*nameSjis*/) {
  return nullptr;
}

}  // namespace orb
