// Arbitrary bytes as an OLG file, loaded into both surface formats and decoded as a picture.
// Whatever decodes must survive a round trip through the encoder.

#include <cstdlib>

#include "graphics/ImageFiles.h"
#include "graphics/OlgEncoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orb;
  const std::span<const u8> file(data, size);
  // The header's size decides every allocation and the time the encoder takes; a few thousand
  // pixels reach every decoder path (row wrap, runs across rows) at thousands of runs a second,
  // where a megapixel ran a few hundred with a third of a gigabyte resident.
  constexpr u32 kMaxPixels = 1u << 14;
  std::optional<OlgHeader> header = ReadOlgHeader(file);
  if (!header || u32{header->width} * header->height > kMaxPixels) return 0;
  Surface wide, eight;
  (void)LoadImage32(wide, file, SurfaceStorage::Memory);
  (void)LoadImage8(eight, file, SurfaceStorage::SectionWithGrid);
  Surface target;
  if (target.Create(header->width ? header->width : 1, 16, 32, SurfaceStorage::Memory) ==
      SurfaceCreateResult::Ok) {
    (void)DrawImageFile(target, file, 0, 0, 1);
    (void)DrawImageFile(target, file, -3, 5, 1);
  }
  Picture picture;
  if (!DecodeOlg(file, picture)) return 0;
  std::optional<std::vector<u8>> again = EncodeOlg(picture, header->bitsPerPixel);
  if (!again) std::abort();
  Picture back;
  if (!DecodeOlg(*again, back)) std::abort();
  if (back.indices != picture.indices || back.pixels != picture.pixels) std::abort();
  return 0;
}
