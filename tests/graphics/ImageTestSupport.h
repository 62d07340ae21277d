#pragma once

// Pictures and BMP files built in the tests, so every layout is covered without fixture files.

#include <random>
#include <vector>

#include "common/ByteVector.h"
#include "common/Types.h"
#include "graphics/ImageFiles.h"

namespace orb::test {

// A BMP file: headers, a table (palette or masks) and the pixel rows as given (bottom-up).
inline std::vector<u8> MakeBmp(s32 width, s32 height, u16 bits, u32 compression,
                               const std::vector<u8>& table, const std::vector<u8>& rows,
                               u32 headerSize = 40, u32 coloursUsed = 0) {
  std::vector<u8> out(14 + 40);
  const u32 offset = static_cast<u32>(14 + 40 + table.size());
  out[0] = 'B';
  out[1] = 'M';
  WriteLe32(&out[2], offset + static_cast<u32>(rows.size()));
  WriteLe32(&out[10], offset);
  WriteLe32(&out[14], headerSize);
  WriteLe32(&out[18], static_cast<u32>(width));
  WriteLe32(&out[22], static_cast<u32>(height));
  WriteLe16(&out[26], 1);
  WriteLe16(&out[28], bits);
  WriteLe32(&out[30], compression);
  WriteLe32(&out[34], static_cast<u32>(rows.size()));
  WriteLe32(&out[46], coloursUsed);
  AppendBytes(out, table);
  AppendBytes(out, rows);
  return out;
}

// Palette bytes (blue, green, red, reserved) of count entries: entry i = (i * 3, i * 5, i * 7).
inline std::vector<u8> PaletteBytes(u32 count, u8 reserved = 0) {
  std::vector<u8> bytes;
  for (u32 i = 0; i < count; ++i) {
    bytes.push_back(static_cast<u8>(i * 3));
    bytes.push_back(static_cast<u8>(i * 5));
    bytes.push_back(static_cast<u8>(i * 7));
    bytes.push_back(reserved);
  }
  return bytes;
}
inline u32 PaletteColour(u32 i) {
  return PackColour(i * 7, i * 5, i * 3);
}

// A picture with flat areas, gradients and noise, the mix game pictures have.
inline Picture MixedPicture(s32 width, s32 height, bool indexed, u32 seed = 1) {
  std::mt19937 random(seed);
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.indexed = indexed;
  const size_t count = static_cast<size_t>(width) * height;
  if (indexed) {
    picture.paletteCount = 256;
    for (u32 i = 0; i < 256; ++i) picture.palette[i] = PaletteColour(i);
    picture.indices.resize(count);
  } else {
    picture.pixels.resize(count);
  }
  for (s32 y = 0; y < height; ++y) {
    for (s32 x = 0; x < width; ++x) {
      u32 value;
      if (x < width / 3)
        value = 0x00204080;  // flat
      else if (x < 2 * width / 3)
        value = PackColour(x * 2, y * 3, (x + y) & 0xFF);  // gradient
      else
        value = random() & 0x00FFFFFF;  // noise
      const size_t at = static_cast<size_t>(y) * width + x;
      if (indexed)
        picture.indices[at] = static_cast<u8>(value ^ (value >> 8) ^ (value >> 16));
      else
        picture.pixels[at] = value | (static_cast<u32>((x * 255) / std::max(1, width - 1)) << 24);
    }
  }
  return picture;
}

}  // namespace orb::test
