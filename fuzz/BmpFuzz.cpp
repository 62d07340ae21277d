// Arbitrary bytes as a BMP file: the reader, the conversion into both surface formats and drawing
// into an existing surface at a few places.

#include "graphics/ImageFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orb;
  const std::span<const u8> file(data, size);
  BmpInfo info;
  if (ReadBmp(file, info) != BmpReadResult::Ok) return 0;
  // Large sizes only test the allocator.
  if (static_cast<s64>(info.width) * info.height > (1 << 20) || info.width < -4096 ||
      info.height < -4096)
    return 0;
  Surface wide, eight;
  (void)LoadImage32(wide, file, SurfaceStorage::Memory);
  (void)LoadImage8(eight, file, SurfaceStorage::Section);
  Surface target;
  if (target.Create(37, 23, 8, SurfaceStorage::Memory) == SurfaceCreateResult::Ok) {
    (void)DrawImageFile(target, file, 0, 0, 1);
    (void)DrawImageFile(target, file, -5, 20, 0);
  }
  return 0;
}
