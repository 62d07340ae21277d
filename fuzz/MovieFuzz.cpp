// Arbitrary bytes as a movie file, through the FFmpeg movie source: opening (the size limits
// among its checks), then every picture and the sound until the end or a few hundred reads. The
// bytes go through a memory file, since the source opens movies by path.

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/movie/FfmpegMovie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orb;
  static const int fd = memfd_create("movie", 0);
  if (fd < 0) return 0;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  MovieOpenResult opened =
      OpenFfmpegMovie("/proc/self/fd/" + std::to_string(fd), MovieSoundFormat{22050, 2});
  if (!opened.source) return 0;
  MoviePicture picture;
  std::vector<s16> sound;
  bool pictures = true, soundLeft = true;
  for (int i = 0; i < 300 && (pictures || soundLeft); ++i) {
    if (pictures) pictures = opened.source->NextPicture(picture) == MovieRead::Ok;
    if (soundLeft) {
      sound.clear();
      soundLeft = opened.source->NextSound(sound) == MovieRead::Ok;
    }
  }
  return 0;
}
