// Arbitrary bytes as LZSS data: the first three bytes give the unpacked size (little-endian), the
// rest is decoded to it. Whatever decodes must survive a round trip through the encoder.

#include <cstdlib>

#include "resource/Lzss.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const orb::u32 unpackedSize = data[0] | (data[1] << 8) | (data[2] << 16);
  std::optional<std::vector<orb::u8>> decoded =
      orb::LzssCodec::Decode(std::span<const orb::u8>(data + 3, size - 3), unpackedSize);
  if (!decoded) return 0;
  if (decoded->size() != unpackedSize) std::abort();
  orb::LzssCodec codec;
  if (std::optional<std::vector<orb::u8>> packed = codec.Encode(*decoded)) {
    if (packed->size() + 9 > decoded->size()) std::abort();
    if (orb::LzssCodec::Decode(*packed, unpackedSize) != decoded) std::abort();
  }
  return 0;
}
