#include "platform/movie/FfmpegModule.h"

#include "platform/movie/FfmpegMovie.h"

namespace {

orb::MovieOpenResult Open(const std::string& hostPath, const orb::MovieSoundFormat& format,
                          bool exactPictures) {
  return orb::OpenFfmpegMovie(hostPath, format, exactPictures);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const orb::FfmpegModule* OrbFfmpegMovieModule() {
  static const orb::FfmpegModule module{orb::kFfmpegModuleVersion, &Open};
  return &module;
}
