#include "audio/SoundSource.h"

#include <string>

#include "audio/AcmSource.h"
#include "audio/WaveFileSource.h"
#include "resource/FileAccess.h"

namespace orb {

std::unique_ptr<SoundSource> CreateSoundSource(const FileAccess& files, std::string_view nameSjis) {
  // The whole file first: a compressed sound is decoded from memory. A PCM WAVE file is refused
  // by AcmSource and then streamed from the file, so it is read twice, the second time piecewise.
  auto bytes = std::make_unique<ResourceBuffer>();
  const std::string name(nameSjis);
  if (bytes->Load(files, name.c_str()) != LoadResult::Loaded) return nullptr;
  auto compressed = std::make_unique<AcmSource>();
  if (compressed->OpenBuffer(std::move(bytes)) == 0) return compressed;
  compressed.reset();
  auto streamed = std::make_unique<WaveFileSource>();
  if (streamed->OpenFile(files, nameSjis) == 0) return streamed;
  return nullptr;
}

}  // namespace orb
