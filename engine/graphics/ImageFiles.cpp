#include "graphics/ImageFiles.h"

#include <bit>
#include <cstring>
#include <string>

#include "graphics/SurfaceTable.h"
#include "common/Diagnostics.h"
#include "common/Encoding.h"
#include "resource/FileAccess.h"

namespace orb {

namespace {

// Pictures larger than this are refused before anything is allocated for them; the largest
// dimensions an OLG header can name (65535 x 65535) would otherwise ask for 16 GiB.
constexpr u64 kMaxPicturePixels = u64{1} << 26;

// The weights add up to 256, so the shift keeps the result in a byte: white gives 255 and pure red
// gives 77 * 255 / 256, which is 76.
u8 GreyOf(u32 red, u32 green, u32 blue) {
  return static_cast<u8>((77 * red + 150 * green + 29 * blue) >> 8);
}
u8 GreyOfPixel(u32 pixel) {
  return GreyOf((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}

// ---- OLG streams ----

// Copies length items from distance items back, one at a time, so that a distance below the
// length repeats a pattern.
template <size_t kStride, typename T>
inline void CopyBack(T* out, size_t at, size_t distance, size_t length) {
  // Positions and distances count items, not array elements, so both are scaled by the stride. The
  // caller must have checked that distance is no larger than at, or the source would start before
  // the buffer.
  T* to = out + at * kStride;
  const T* from = to - distance * kStride;
  if constexpr (kStride == 1) {
    // memcpy needs ranges that do not overlap, which holds once the distance reaches the length. A
    // distance of 1 with length 4 has to take the loop, where each copy reads the item just
    // written.
    if (distance >= length) {
      std::memcpy(to, from, length * sizeof(T));
      return;
    }
  }
  for (size_t k = 0; k < length; ++k) to[k * kStride] = from[k * kStride];
}

// Decodes one stream of bytes, writing item n at out[n * kStride]. Success needs the end mark 0xFF
// even when the output is already full; position moves past the mark then and stays untouched on
// failure. Throughout, i never exceeds size and n never exceeds count, so the subtractions in the
// checks cannot wrap.
template <size_t kStride>
bool DecodeByteStream(std::span<const u8> data, size_t& position, u8* out, size_t count) {
  const u8* in = data.data();
  const size_t size = data.size();
  size_t i = position;
  size_t n = 0;
  for (;;) {
    if (i >= size) return false;
    const u32 c = in[i++];
    size_t length = 0;
    size_t distance = 0;
    switch (c >> 5) {
      case 0:  // short literal run
      case 1: {
        // The short form covers 1 to 32 literals and the long form carries on from 33: bytes 0x21
        // 0x10 give 256 + 16 + 33 = 305.
        length = (c & 0x1F) + 1;
        if (c >= 0x20) {
          if (i >= size) return false;
          length = ((c & 0x1F) << 8) + in[i++] + 33;
        }
        // Comparing with what is left, instead of adding to i or n, checks input and output before
        // a byte is copied.
        if (length > size - i || length > count - n) return false;
        if constexpr (kStride == 1) {
          std::memcpy(out + n, in + i, length);
        } else {
          for (size_t k = 0; k < length; ++k) out[(n + k) * kStride] = in[i + k];
        }
        i += length;
        n += length;
        continue;
      }
      case 2:  // run of one value
      case 3: {
        // Runs of 3 to 34 fit in the first byte; the long form starts at 35 and takes one more
        // byte for the length.
        length = (c & 0x1F) + 3;
        if (c >= 0x60) {
          if (i >= size) return false;
          length = ((c & 0x1F) << 8) + in[i++] + 35;
        }
        // This checks the value byte, which follows the optional length byte and so needs a test
        // of its own.
        if (i >= size || length > count - n) return false;
        const u8 value = in[i++];
        if constexpr (kStride == 1) {
          std::memset(out + n, value, length);
        } else {
          for (size_t k = 0; k < length; ++k) out[(n + k) * kStride] = value;
        }
        n += length;
        continue;
      }
      case 4:
        // The near form reaches 2 to 257 items back for 2 to 17 items. The far form spends a
        // second byte to reach 3 to 4098 back for 4 to 259: 0x91 0x05 0x02 means distance 264,
        // length 6.
        if (c < 0x90) {
          if (i >= size) return false;
          length = (c & 0x0F) + 2;
          distance = in[i++] + 2;
        } else {
          if (size - i < 2) return false;
          distance = ((c & 0x0F) << 8) + in[i] + 3;
          length = in[i + 1] + 4;
          i += 2;
        }
        break;
      case 5:
        if (i >= size) return false;
        // Bit 4 picks the length, 3 or 4, which leaves twelve bits for a distance of 3 to 4098.
        length = c < 0xB0 ? 3 : 4;
        distance = ((c & 0x0F) << 8) + in[i++] + 3;
        break;
      case 6:
        // One byte repeats a single item from 1 to 32 back.
        length = 1;
        distance = (c & 0x1F) + 1;
        break;
      default:
        if (c == 0xFF) {
          // The mark may come before the output is full; the remainder becomes zero, so the caller
          // never sees stale bytes.
          for (size_t k = n; k < count; ++k) out[k * kStride] = 0;
          position = i;
          return true;
        }
        // A pair from 2 to 32 items back. The value that would mean 33 is taken by the end mark,
        // which is why that is tested first.
        length = 2;
        distance = (c & 0x1F) + 2;
        break;
    }
    // A copy may not reach before the first item, so a stream that opens with one fails here. The
    // copies above all leave a distance of at least 1.
    if (distance > n || length > count - n) return false;
    CopyBack<kStride>(out, n, distance, length);
    n += length;
  }
}

// Pixels of the colour stream as the output wants them.
struct ColourOut {
  using Item = u32;
  // Bytes arrive as blue, green, red and the top byte stays zero. For 32-bit files the alpha
  // stream fills it afterwards.
  static u32 Make(const u8* bgr) {
    return bgr[0] | (bgr[1] << 8) | (static_cast<u32>(bgr[2]) << 16);
  }
};
// Converts while decoding, so back references copy finished greys. The result matches decoding in
// colour first, because each grey depends on its own pixel alone.
struct GreyOut {
  using Item = u8;
  static u8 Make(const u8* bgr) { return GreyOf(bgr[2], bgr[1], bgr[0]); }
};

// Like DecodeByteStream, this needs the 0xFF mark to succeed and moves position only then. Lengths
// and distances count pixels, and width turns references to earlier rows into distances. Codes
// that set no length copy one pixel.
template <typename Out>
bool DecodeColourStream(std::span<const u8> data, size_t& position, typename Out::Item* out,
                        size_t count, u32 width) {
  using Item = typename Out::Item;
  const u8* in = data.data();
  const size_t size = data.size();
  const size_t w = width;
  size_t i = position;
  size_t n = 0;
  for (;;) {
    if (i >= size) return false;
    const u32 c = in[i++];
    size_t length = 1;
    size_t distance = 0;
    if (c < 0x40) {  // literal pixels
      length = (c & 0x1F) + 1;
      if (c >= 0x20) {
        if (i >= size) return false;
        length = ((c & 0x1F) << 8) + in[i++] + 33;
      }
      // Dividing the remaining bytes by three makes sure whole pixels are there, without
      // multiplying a length taken from the file.
      if (length > count - n || length > (size - i) / 3) return false;
      for (size_t k = 0; k < length; ++k) out[n + k] = Out::Make(in + i + 3 * k);
      i += 3 * length;
      n += length;
      continue;
    }
    if (c < 0x80) {  // run of one pixel
      // Short runs cover 2 to 33 pixels and the long form continues at 34. The pixel is converted
      // once and then stored repeatedly.
      length = (c & 0x1F) + 2;
      if (c >= 0x60) {
        if (i >= size) return false;
        length = ((c & 0x1F) << 8) + in[i++] + 34;
      }
      if (size - i < 3 || length > count - n) return false;
      const Item value = Out::Make(in + i);
      i += 3;
      for (size_t k = 0; k < length; ++k) out[n + k] = value;
      n += length;
      continue;
    }
    if (c < 0x90) {
      if (i >= size) return false;
      // The three sized copies differ in reach: this one goes 2 to 257 pixels back, the next 2 to
      // 4097, and the last begins at 4098, where the second ends.
      length = (c & 0x0F) + 1;
      distance = in[i++] + 2;
    } else if (c < 0xA0) {
      if (size - i < 2) return false;
      distance = ((c & 0x0F) << 8) + in[i] + 2;
      length = in[i + 1] + 1;
      i += 2;
    } else if (c < 0xB0) {
      if (size - i < 3) return false;
      distance = ((c & 0x0F) << 16) + (in[i] << 8) + in[i + 1] + 4098;
      length = in[i + 2] + 1;
      i += 3;
    } else if (c < 0xB8) {
      // Single pixels by plain distance: 2 to 9 in this one byte, 10 to 2057 with a second byte,
      // and 2058 to 3081 through the default case of the switch below.
      distance = (c & 0x07) + 2;
    } else if (c < 0xC0) {
      if (i >= size) return false;
      distance = ((c & 0x07) << 8) + in[i++] + 10;
    } else if (c < 0xD0) {
      if (i >= size) return false;
      // k is a ten-bit number, 0 to 1023, and bits 2 and 3 choose its meaning. The first three
      // cases look 16 to 1039 rows up: straight above, one pixel left of that (+ 1), or one pixel
      // right (- 1).
      const size_t k = ((c & 0x03) << 8) + in[i++];
      switch ((c >> 2) & 0x03) {
        case 0:
          distance = (k + 16) * w;
          break;
        case 1:
          distance = (k + 16) * w + 1;
          break;
        case 2:
          distance = (k + 16) * w - 1;
          break;
        default:
          distance = k + 2058;
          break;
      }
    } else if (c == 0xFF) {
      for (size_t k = n; k < count; ++k) out[k] = 0;
      position = i;
      return true;
    } else {
      // One byte for a neighbour 1 to 16 rows up. The up-right group stops at 15 because its last
      // code is the end mark; 16 rows up and right is written 0xC8 0x00 instead.
      const size_t k = (c & 0x0F) + 1;
      if (c < 0xE0)
        distance = k * w;
      else if (c < 0xF0)
        distance = k * w + 1;
      else
        distance = k * w - 1;
    }
    // Zero is possible here: with a width of 1, one row up and one right gives 1 * 1 - 1 = 0,
    // which would copy an unwritten pixel onto itself.
    if (distance == 0 || distance > n || length > count - n) return false;
    CopyBack<1>(out, n, distance, length);
    n += length;
  }
}

// Moves rows decoded back to back to their places at the pitch; bottom rows first, so that no row
// is overwritten before it has moved.
void SpreadRows(u8* pixels, size_t rowBytes, size_t pitch, size_t rows) {
  // Expects a pitch no smaller than rowBytes. Row 0 is already in place, so the loop stops at row
  // 1. With 10-byte rows and a pitch of 12, row 2 moves from byte 20 to 24 and overlaps itself,
  // hence memmove.
  if (rowBytes == pitch) return;
  for (size_t y = rows; y-- > 1;) std::memmove(pixels + y * pitch, pixels + y * rowBytes, rowBytes);
}

// Reads four bytes per entry, so the caller must supply 4 * entries of them; entries beyond that
// count stay zero.
Palette PaletteFromBytes(const u8* bytes, u32 entries) {
  Palette palette{};
  for (u32 k = 0; k < entries; ++k) palette[k] = ReadLe32(bytes + 4 * k);
  return palette;
}

// Decodes the OLG file's rows 0 to header.height - 1 straight into surface (same width). 8-bit
// surfaces take the file's palette. False when the stream is damaged or the depth unknown.
bool DecodeOlgInto(std::span<const u8> file, const OlgHeader& header, Surface& surface) {
  // The caller has matched the surface's width and made sure it has at least header.height rows.
  // On failure the surface may already hold part of the picture.
  const size_t width = header.width;
  const size_t height = header.height;
  const size_t count = width * height;
  size_t position = kOlgHeaderSize;
  u8* pixels = surface.pixels;
  if (header.bitsPerPixel == 8) {
    // 256 entries of four bytes. The table is a compressed stream of its own and must be decoded
    // first, since that is what moves position to the indices.
    u8 table[1024];
    if (!DecodeOlgByteStream(file, position, table, sizeof table)) return false;
    if (surface.bitsPerPixel == 8) {
      if (!DecodeOlgByteStream(file, position, pixels, count)) return false;
      SpreadRows(pixels, width, surface.pitch, height);
      surface.SetPalette(PaletteFromBytes(table, 256));
      return true;
    }
    // Indices cannot be widened in place, so they go through a buffer. The 32-bit branches write
    // pixels back to back and thus take a pitch of exactly width * 4 for granted.
    std::vector<u8> indices(count);
    if (!DecodeOlgByteStream(file, position, indices.data(), count)) return false;
    const Palette palette = PaletteFromBytes(table, 256);
    u32* out = reinterpret_cast<u32*>(pixels);
    // The palette's fourth byte is masked off so that it does not end up as alpha.
    for (size_t k = 0; k < count; ++k) out[k] = palette[indices[k]] & 0x00FFFFFF;
    return true;
  }
  if (header.bitsPerPixel != 24 && header.bitsPerPixel != 32) return false;
  // An 8-bit surface gets greys and keeps its palette. The alpha stream of a 32-bit file is not
  // read in this case.
  if (surface.bitsPerPixel == 8) {
    if (!DecodeOlgColourStreamGrey(file, position, pixels, count, header.width)) return false;
    SpreadRows(pixels, width, surface.pitch, height);
    return true;
  }
  if (!DecodeOlgColourStream(file, position, reinterpret_cast<u32*>(pixels), count, header.width))
    return false;
  // Alpha goes to byte 3 of each pixel, stepping by 4. It has to follow the colours, because
  // storing a colour writes the whole pixel and would wipe it.
  if (header.bitsPerPixel == 32) return DecodeOlgByteStream(file, position, pixels + 3, count, 4);
  return true;
}

// Callers rely on this before casting sizes to size_t and before subtracting 1 from the height, so
// zero and negative sizes fail too. 8192 x 8192 is exactly the limit and passes.
bool PictureFits(s64 width, s64 height) {
  return width > 0 && height > 0 &&
         static_cast<u64>(width) * static_cast<u64>(height) <= kMaxPicturePixels;
}

// ---- BMP ----

constexpr size_t kBmpFileHeaderSize = 14;
constexpr size_t kBmpInfoHeaderSize = 40;

// ConvertBmp divides by the depth and builds shifts from it, so depths such as 0 or 3 must be
// turned away here.
bool LayoutAccepted(u16 bits, BmpCompression compression) {
  switch (compression) {
    case BmpCompression::None:
      return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case BmpCompression::Rle8:
      return bits == 8;
    case BmpCompression::Rle4:
      return bits == 4;
    case BmpCompression::BitFields:
      return bits == 16 || bits == 32;
  }
  return false;
}

// Run-length pictures as published: (count, value) pairs, or 0 followed by 0 end of line, 1 end of
// picture, 2 a move by (dx, dy), or n >= 3 literal values padded to an even number of bytes. Values
// that would fall outside the picture are dropped; running out of data is damage.
bool DecodeRle(std::span<const u8> data, bool fourBit, s32 width, s32 height,
               std::vector<u8>& out) {
  // Rows stay in file order, bottom row first; ConvertBmp turns them over. Pixels that moves or
  // early line ends skip keep index 0.
  out.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  const u8* in = data.data();
  const size_t size = data.size();
  size_t i = 0;
  s64 x = 0;
  s64 y = 0;
  // x advances even when the value is dropped, so an overlong run does not spill into the next row
  // and later moves still count from the right place.
  auto put = [&](u8 value) {
    if (x < width && y < height) out[static_cast<size_t>(y * width + x)] = value;
    ++x;
  };
  for (;;) {
    if (size - i < 2) return false;
    const u32 first = in[i];
    const u32 second = in[i + 1];
    i += 2;
    if (first > 0) {
      // In 4-bit data the two halves of the byte alternate, high half first: 0x05 0x12 draws 1, 2,
      // 1, 2, 1.
      for (u32 k = 0; k < first; ++k)
        put(fourBit ? static_cast<u8>((k & 1) ? second & 0x0F : second >> 4)
                    : static_cast<u8>(second));
      continue;
    }
    if (second == 0) {
      x = 0;
      ++y;
    } else if (second == 1) {
      return true;
    } else if (second == 2) {
      if (size - i < 2) return false;
      x += in[i];
      y += in[i + 1];
      i += 2;
    } else {
      // Five 4-bit literals take 3 bytes, padded to 4; five 8-bit ones take 5, padded to 6.
      const size_t bytes = fourBit ? (second + 1) / 2 : second;
      const size_t padded = (bytes + 1) & ~size_t{1};
      // Only the bytes holding values are demanded. Padding may be absent at the very end, and the
      // min below then keeps i within size so that later subtractions do not wrap.
      if (size - i < bytes) return false;
      for (u32 k = 0; k < second; ++k) {
        const u8 byte = in[i + (fourBit ? k / 2 : k)];
        put(fourBit ? static_cast<u8>((k & 1) ? byte & 0x0F : byte >> 4) : byte);
      }
      i += std::min(padded, size - i);
    }
    // A picture that keeps going past its top has nothing left to draw.
    if (y >= height) return true;
  }
}

u32 MaskChannel(u32 pixel, u32 mask) {
  // An empty mask has 32 trailing zeros, and shifting a 32-bit value by 32 is undefined.
  if (mask == 0) return 0;
  u32 value = (pixel & mask) >> std::countr_zero(mask);
  const int ones = std::popcount(mask);
  // Scales the channel to eight bits by shifting. A six-bit mask turns its full value 63 into 63
  // << 2 = 252, and a ten-bit mask loses its two lowest bits.
  return (ones <= 8 ? value << (8 - ones) : value >> (ones - 8)) & 0xFF;
}

void WriteHeaders(std::vector<u8>& out, s32 width, s32 height, u16 bits, u32 paletteEntries,
                  u32 rowSize) {
  const u32 offset = static_cast<u32>(kBmpFileHeaderSize + kBmpInfoHeaderSize) + 4 * paletteEntries;
  const u32 imageSize = rowSize * static_cast<u32>(height);
  // Sizes the whole file, pixels included, and zeroes it. Fields not written below therefore read
  // as zero, among them the compression (none) and the colours used (the full palette), and so
  // does the row padding.
  out.assign(offset + static_cast<size_t>(imageSize), 0);
  u8* p = out.data();
  p[0] = 'B';
  p[1] = 'M';
  // For 10 x 2 pixels at 24 bits, rowSize is 32, so the pixels start at 54 and the file is 54 + 64
  // = 118 bytes. A palette of 256 moves the start to 1078.
  WriteLe32(p + 2, offset + imageSize);
  WriteLe32(p + 10, offset);
  WriteLe32(p + 14, kBmpInfoHeaderSize);
  WriteLe32(p + 18, static_cast<u32>(width));
  // A positive height declares the rows bottom-up, which is the order EncodeBmp stores them in.
  WriteLe32(p + 22, static_cast<u32>(height));
  WriteLe16(p + 26, 1);
  WriteLe16(p + 28, bits);
  WriteLe32(p + 34, imageSize);
}

}  // namespace

// ---- OLG ----

std::optional<OlgHeader> ReadOlgHeader(std::span<const u8> file) {
  // Checks the tag and the length alone. Depth and dimensions are passed on as found, so callers
  // must test them before decoding.
  if (file.size() < kOlgHeaderSize || !IsOlg(file)) return std::nullopt;
  OlgHeader header;
  header.bitsPerPixel = file[3];
  header.width = ReadLe16(file.data() + 4);
  header.height = ReadLe16(file.data() + 6);
  return header;
}

// Looks at the tag only, so a file cut off inside its header still counts as OLG and then fails in
// ReadOlgHeader instead of being tried as a BMP.
bool IsOlg(std::span<const u8> file) {
  return file.size() >= 3 && file[0] == 'O' && file[1] == 'L' && file[2] == 'G';
}

bool DecodeOlgByteStream(std::span<const u8> data, size_t& position, u8* out, size_t count,
                         size_t stride) {
  // Any stride other than 4 is handled as 1. The stride is a template argument, so the dense
  // version can use memcpy and memset.
  return stride == 4 ? DecodeByteStream<4>(data, position, out, count)
                     : DecodeByteStream<1>(data, position, out, count);
}

bool DecodeOlgColourStream(std::span<const u8> data, size_t& position, u32* out, size_t count,
                           u32 width) {
  return DecodeColourStream<ColourOut>(data, position, out, count, width);
}

bool DecodeOlgColourStreamGrey(std::span<const u8> data, size_t& position, u8* out, size_t count,
                               u32 width) {
  return DecodeColourStream<GreyOut>(data, position, out, count, width);
}

// picture is cleared once the header passes and then filled step by step, so after a false return
// it may be partly filled.
bool DecodeOlg(std::span<const u8> file, Picture& picture) {
  std::optional<OlgHeader> header = ReadOlgHeader(file);
  // The size test comes before the resizes below, since the header alone decides how much they
  // allocate.
  if (!header || !PictureFits(header->width, header->height)) return false;
  picture = Picture{};
  picture.width = header->width;
  picture.height = header->height;
  const size_t count = static_cast<size_t>(header->width) * header->height;
  size_t position = kOlgHeaderSize;
  if (header->bitsPerPixel == 8) {
    u8 table[1024];
    if (!DecodeOlgByteStream(file, position, table, sizeof table)) return false;
    picture.indexed = true;
    picture.palette = PaletteFromBytes(table, 256);
    picture.paletteCount = 256;
    picture.indices.resize(count);
    return DecodeOlgByteStream(file, position, picture.indices.data(), count);
  }
  if (header->bitsPerPixel != 24 && header->bitsPerPixel != 32) return false;
  picture.pixels.resize(count);
  if (!DecodeOlgColourStream(file, position, picture.pixels.data(), count, header->width))
    return false;
  if (header->bitsPerPixel == 32)
    return DecodeOlgByteStream(file, position, reinterpret_cast<u8*>(picture.pixels.data()) + 3,
                               count, 4);
  return true;
}

// ---- BMP ----

BmpReadResult ReadBmp(std::span<const u8> file, BmpInfo& info) {
  // info.pixelData will point into file, so those bytes must stay alive until ConvertBmp is done
  // with info.
  info = BmpInfo{};
  if (file.empty()) return BmpReadResult::NoData;
  if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') return BmpReadResult::NotBitmap;
  const u8* p = file.data();
  // The second test reads byte 14 onwards and is reached only if both headers are present. Info
  // headers of other sizes are refused.
  if (file.size() < kBmpFileHeaderSize + kBmpInfoHeaderSize ||
      ReadLe32(p + 14) != kBmpInfoHeaderSize)
    return BmpReadResult::BadHeader;
  const u32 offset = ReadLe32(p + 10);
  // The dimensions are signed and not judged here; PictureFits refuses zero or negative ones
  // later.
  info.width = static_cast<s32>(ReadLe32(p + 18));
  info.height = static_cast<s32>(ReadLe32(p + 22));
  info.bitsPerPixel = ReadLe16(p + 28);
  const u32 compression = ReadLe32(p + 30);
  const u32 coloursUsed = ReadLe32(p + 46);
  // Tested before the cast, so that the enum holds one of the four values LayoutAccepted knows.
  if (compression > 3) return BmpReadResult::BadHeader;
  info.compression = static_cast<BmpCompression>(compression);
  if (!LayoutAccepted(info.bitsPerPixel, info.compression)) return BmpReadResult::BadHeader;

  size_t tables = kBmpFileHeaderSize + kBmpInfoHeaderSize;
  if (info.compression == BmpCompression::BitFields) {
    // The three channel masks directly follow the info header. The size check above keeps this
    // subtraction from wrapping.
    if (file.size() - tables < 12) return BmpReadResult::BadHeader;
    for (int k = 0; k < 3; ++k) info.masks[k] = ReadLe32(p + tables + 4 * k);
  } else if (info.bitsPerPixel <= 8) {
    // Zero means a full palette for the depth, 16 entries at 4 bits. The cap of 256 stops a large
    // count in the file from writing past the palette.
    u32 entries = coloursUsed != 0 ? coloursUsed : (1u << info.bitsPerPixel);
    entries = std::min<u32>(entries, 256);
    if ((file.size() - tables) / 4 < entries) return BmpReadResult::BadHeader;
    for (u32 k = 0; k < entries; ++k) info.palette[k] = ReadLe32(p + tables + 4 * k);
    info.paletteCount = entries;
  }
  // An offset past the end gives an empty span, which ConvertBmp or DecodeRle then rejects as too
  // short.
  info.pixelData = offset <= file.size() ? file.subspan(offset) : std::span<const u8>();

  if (info.compression == BmpCompression::Rle4 || info.compression == BmpCompression::Rle8) {
    // Sizes no surface can take are left for Create to refuse.
    if (info.width > 0 && info.height > 0) {
      if (!PictureFits(info.width, info.height)) return BmpReadResult::OutOfMemory;
      // Filling rleIndices is also what tells ConvertBmp that the picture was run-length coded.
      if (!DecodeRle(info.pixelData, info.compression == BmpCompression::Rle4, info.width,
                     info.height, info.rleIndices))
        return BmpReadResult::BadHeader;
    }
  }
  return BmpReadResult::Ok;
}

bool ConvertBmp(const BmpInfo& info, Picture& picture) {
  if (!PictureFits(info.width, info.height)) return false;
  picture = Picture{};
  picture.width = info.width;
  picture.height = info.height;
  const size_t width = static_cast<size_t>(info.width);
  const size_t height = static_cast<size_t>(info.height);
  const size_t count = width * height;
  const u32 bits = info.bitsPerPixel;
  picture.indexed = bits <= 8;
  if (picture.indexed) {
    picture.palette = info.palette;
    picture.paletteCount = info.paletteCount;
    picture.indices.resize(count);
  } else {
    picture.pixels.resize(count);
  }

  // These indices are already one byte per pixel without row padding, so turning the rows over is
  // all that remains.
  if (!info.rleIndices.empty()) {
    for (size_t y = 0; y < height; ++y)
      std::memcpy(picture.indices.data() + (height - 1 - y) * width,
                  info.rleIndices.data() + y * width, width);
    return true;
  }

  // Rows are padded to four bytes: 10 pixels at 24 bits are 240 bits, or 30 bytes, stored in 32.
  const size_t rowSize = (width * bits + 31) / 32 * 4;
  const size_t lastRow = (width * bits + 7) / 8;
  // The final row may lack its padding, so only its 30 bytes in that example are required.
  // PictureFits has ruled out a height of 0, which would make height - 1 wrap.
  if (info.pixelData.size() < rowSize * (height - 1) + lastRow) return false;
  for (size_t fileRow = 0; fileRow < height; ++fileRow) {
    const u8* in = info.pixelData.data() + fileRow * rowSize;
    const size_t y = height - 1 - fileRow;
    if (picture.indexed) {
      u8* out = picture.indices.data() + y * width;
      if (bits == 8) {
        std::memcpy(out, in, width);
      } else {
        const u32 perByte = 8 / bits;
        const u32 mask = (1u << bits) - 1;
        for (size_t x = 0; x < width; ++x) {
          // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
          // 0; at 1 bit, x = 0 shifts by 7.
          const u32 shift = 8 - bits * (static_cast<u32>(x % perByte) + 1);
          out[x] = static_cast<u8>((in[x / perByte] >> shift) & mask);
        }
      }
      continue;
    }
    u32* out = picture.pixels.data() + y * width;
    // Must come before the plain 16-bit branch, which assumes five bits per channel whatever the
    // masks say.
    if (info.compression == BmpCompression::BitFields) {
      for (size_t x = 0; x < width; ++x) {
        const u32 pixel = bits == 16 ? ReadLe16(in + 2 * x) : ReadLe32(in + 4 * x);
        out[x] = PackColour(MaskChannel(pixel, info.masks[0]), MaskChannel(pixel, info.masks[1]),
                            MaskChannel(pixel, info.masks[2]));
      }
    } else if (bits == 16) {
      for (size_t x = 0; x < width; ++x) {
        const u32 pixel = ReadLe16(in + 2 * x);
        // Bit 15 is ignored. The shift by 3 leaves the low bits zero, so a full channel becomes
        // 248.
        out[x] = PackColour(((pixel >> 10) & 0x1F) << 3, ((pixel >> 5) & 0x1F) << 3,
                            (pixel & 0x1F) << 3);
      }
    } else if (bits == 24) {
      for (size_t x = 0; x < width; ++x)
        out[x] = PackColour(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
    } else {
      // All four bytes are kept, so the file's top byte reaches the surface as alpha.
      for (size_t x = 0; x < width; ++x) out[x] = ReadLe32(in + 4 * x);
    }
  }
  return true;
}

// ---- Surfaces ----

void PlacePicture(const Picture& picture, s32 sourceX, s32 sourceY, Surface& destination,
                  const Rect& rect, bool olgPalette) {
  // Nothing is clipped here: rect must lie inside the destination, and the same area starting at
  // sourceX, sourceY inside the picture.
  const size_t columns = static_cast<size_t>(rect.Width());
  // OLG palettes lose their top byte, just as in DecodeOlgInto, while BMP palette entries keep
  // theirs.
  const u32 alphaMask = olgPalette ? 0x00FFFFFF : 0xFFFFFFFF;
  for (s32 row = 0; row < rect.Height(); ++row) {
    const size_t from = static_cast<size_t>(sourceY + row) * static_cast<size_t>(picture.width) +
                        static_cast<size_t>(sourceX);
    u8* out = destination.Row(rect.top + row) +
              static_cast<size_t>(rect.left) * (destination.bitsPerPixel / 8);
    if (destination.bitsPerPixel == 8) {
      if (picture.indexed) {
        // Indices are copied as they are, so their colours depend on the palette the caller has
        // given the surface.
        std::memcpy(out, picture.indices.data() + from, columns);
      } else {
        for (size_t x = 0; x < columns; ++x) out[x] = GreyOfPixel(picture.pixels[from + x]);
      }
    } else if (picture.indexed) {
      for (size_t x = 0; x < columns; ++x) {
        const u32 pixel = picture.palette[picture.indices[from + x]] & alphaMask;
        std::memcpy(out + 4 * x, &pixel, 4);
      }
    } else {
      std::memcpy(out, picture.pixels.data() + from, columns * 4);
    }
  }
}

ImageLoadResult LoadImage(Surface& surface, std::span<const u8> file, u32 bitsPerPixel,
                          SurfaceStorage storage) {
  if (!IsOlg(file)) {
    BmpInfo info;
    // A height of 0 counts as unreadable; other sizes that cannot work are left to Create.
    if (ReadBmp(file, info) != BmpReadResult::Ok || info.height == 0)
      return ImageLoadResult::NotReadable;
    if (surface.Create(info.width, info.height, bitsPerPixel, storage) != SurfaceCreateResult::Ok)
      return ImageLoadResult::CreateFailed;
    if (bitsPerPixel == 8 && info.paletteCount > 0) {
      // Starts from the palette the new surface has and replaces just the file's entries, so a
      // 4-bit picture changes the first 16 and leaves the rest.
      Palette palette = *surface.palette;
      std::copy_n(info.palette.begin(), info.paletteCount, palette.begin());
      surface.SetPalette(palette);
    }
    Picture picture;
    if (!ConvertBmp(info, picture)) {
      // The surface exists by now, so a failure has to release it or the caller would keep one
      // without its picture.
      surface.Release();
      return ImageLoadResult::ConvertFailed;
    }
    PlacePicture(picture, 0, 0, surface, surface.Whole(), false);
    surface.MarkChanged(std::nullopt);
    return ImageLoadResult::Ok;
  }
  std::optional<OlgHeader> header = ReadOlgHeader(file);
  if (!header) return ImageLoadResult::NotReadable;
  // The order matters: a size over the limit is refused before Create can allocate for it.
  if (!PictureFits(header->width, header->height) ||
      surface.Create(header->width, header->height, bitsPerPixel, storage) !=
          SurfaceCreateResult::Ok)
    return ImageLoadResult::CreateFailed;
  if (!DecodeOlgInto(file, *header, surface)) {
    surface.Release();
    return ImageLoadResult::NotReadable;
  }
  surface.MarkChanged(std::nullopt);
  return ImageLoadResult::Ok;
}

ImageLoadResult LoadImageFile(Surface& surface, const FileAccess& files, const char* name,
                              u32 bitsPerPixel, SurfaceStorage storage) {
  ResourceBuffer buffer;
  if (LoadResult loaded = buffer.Load(files, name); loaded != LoadResult::Loaded) {
    // Games look for pictures that may not be there; one that is there and does not read is news.
    if (!buffer.Absent()) ReportProblem(buffer.Failure());
    return ImageLoadResult::NotFound;
  }
  ImageLoadResult result = LoadImage(surface, std::span<const u8>(buffer.Data(), buffer.Size()),
                                     bitsPerPixel, storage);
  if (result == ImageLoadResult::NotReadable || result == ImageLoadResult::ConvertFailed) {
    ReportPictureProblem(name, buffer.Size());
  }
  return result;
}

void ReportPictureProblem(const char* name, size_t size) {
  // A null name is treated as an empty one, since a string cannot be built from a null pointer.
  ReportProblem(Cp932ToUtf8Lossy(name ? name : "") + ": not a picture that loads (" +
                std::to_string(size) + " bytes; OLG or BMP, damaged or of a kind not read)");
}

DrawImageResult DrawImageFile(Surface& surface, std::span<const u8> file, s32 x, s32 y,
                              u32 replacePalette) {
  if (surface.IsEmpty()) return DrawImageResult::SurfaceEmpty;
  std::optional<OlgHeader> header = ReadOlgHeader(file);
  // The width must match exactly because decoding writes rows one after another across the full
  // surface; a lower height is fine and leaves the rows below untouched.
  if (header && x == 0 && y == 0 && header->width == surface.width &&
      header->height <= surface.height) {
    // A picture that fills the surface's width from the top decodes straight into it.
    if (header->bitsPerPixel != 8 && header->bitsPerPixel != 24 && header->bitsPerPixel != 32)
      return DrawImageResult::NotReadable;
    if (surface.bitsPerPixel == 8) surface.basePalette.reset();
    // The surface belongs to the caller, so unlike in LoadImage a damaged stream does not release
    // it.
    if (!DecodeOlgInto(file, *header, surface)) return DrawImageResult::DecodeFailed;
    surface.MarkChanged(Rect{0, 0, surface.width, header->height});
    return DrawImageResult::Ok;
  }

  Picture picture;
  const bool olg = IsOlg(file);
  if (olg) {
    // The tag matched but the header is incomplete.
    if (!header) return DrawImageResult::NotReadable;
    if (header->bitsPerPixel != 8 && header->bitsPerPixel != 24 && header->bitsPerPixel != 32)
      return DrawImageResult::NotReadable;
    if (!DecodeOlg(file, picture)) return DrawImageResult::DecodeFailed;
  } else {
    BmpInfo info;
    if (ReadBmp(file, info) != BmpReadResult::Ok || info.width <= 0 || info.height <= 0)
      return DrawImageResult::NotReadable;
    if (!ConvertBmp(info, picture)) return DrawImageResult::DecodeFailed;
  }

  // Unscaled placement: clip the destination, moving the source's edges with it.
  Rect destination{x, y, 0, 0};
  // Summed in 64 bits, because x near the top of the 32-bit range plus the width would overflow.
  // Taking the smaller of this and the clip edge allows the cast back.
  const s64 right = static_cast<s64>(x) + picture.width;
  const s64 bottom = static_cast<s64>(y) + picture.height;
  destination.right = static_cast<s32>(std::min<s64>(right, surface.clip.right));
  destination.bottom = static_cast<s32>(std::min<s64>(bottom, surface.clip.bottom));
  destination.left = std::max(x, surface.clip.left);
  destination.top = std::max(y, surface.clip.top);
  // Clipping can push left past right or top past bottom, which means that no part of the picture
  // is visible.
  if (destination.Empty()) return DrawImageResult::Outside;
  // The source starts as far in as clipping moved the edge: at x = -10 with the clip starting at
  // 0, a 50-pixel picture covers columns 0 to 39 and is read from column 10.
  const s32 sourceX = static_cast<s32>(static_cast<s64>(destination.left) - x);
  const s32 sourceY = static_cast<s32>(static_cast<s64>(destination.top) - y);

  // Indices mean little without their colours, so the caller may ask to bring the palette along.
  // Entries past paletteCount keep the surface's colours, or the grey ones if it had no palette.
  if (surface.bitsPerPixel == 8 && replacePalette != 0 && picture.indexed) {
    surface.basePalette.reset();
    Palette palette = surface.palette ? *surface.palette : GreyPalette();
    std::copy_n(picture.palette.begin(), picture.paletteCount, palette.begin());
    surface.SetPalette(palette);
  }
  PlacePicture(picture, sourceX, sourceY, surface, destination, olg);
  surface.MarkChanged(destination);
  return DrawImageResult::Ok;
}

// Mode 0 writes 8-bit surfaces as they are and others as 24-bit without alpha. Mode 1 writes all
// 32 bits and mode 2 the alpha channel alone as an 8-bit picture; both refuse 8-bit surfaces.
SaveImageResult EncodeBmp(const Surface& surface, u32 mode, std::vector<u8>& out) {
  if (surface.IsEmpty()) return SaveImageResult::SurfaceEmpty;
  const bool eightBit = surface.bitsPerPixel == 8;
  u16 bits;
  if (mode == 0)
    bits = eightBit ? 8 : 24;
  else if (mode == 1 && !eightBit)
    bits = 32;
  else if (mode == 2 && !eightBit)
    bits = 8;
  else
    return SaveImageResult::BadMode;
  const size_t width = static_cast<size_t>(surface.width);
  const u32 rowSize = static_cast<u32>((width * bits + 31) / 32 * 4);
  const u32 paletteEntries = bits == 8 ? 256 : 0;
  WriteHeaders(out, surface.width, surface.height, bits, paletteEntries, rowSize);
  u8* table = out.data() + kBmpFileHeaderSize + kBmpInfoHeaderSize;
  if (paletteEntries != 0) {
    // Mode 2 stores alpha values, not indices, so it takes the grey palette whatever the surface
    // holds.
    const Palette palette = mode == 0 && surface.palette ? *surface.palette : GreyPalette();
    for (u32 k = 0; k < 256; ++k) WriteLe32(table + 4 * k, palette[k]);
  }
  // Without a palette this equals table, and the rows follow the headers directly.
  u8* rows = table + 4 * paletteEntries;
  for (s32 y = 0; y < surface.height; ++y) {
    const u8* in = surface.Row(y);
    // The top surface row goes last in the file, matching the positive height in the header.
    u8* row = rows + static_cast<size_t>(surface.height - 1 - y) * rowSize;
    if (mode == 0 && eightBit) {
      std::memcpy(row, in, width);
    } else if (mode == 0) {
      // The first three bytes of a pixel are blue, green and red, already in the order BMP wants.
      for (size_t x = 0; x < width; ++x) std::memcpy(row + 3 * x, in + 4 * x, 3);
    } else if (mode == 1) {
      std::memcpy(row, in, 4 * width);
    } else {
      for (size_t x = 0; x < width; ++x) row[x] = in[4 * x + 3];
    }
  }
  return SaveImageResult::Ok;
}

SaveImageResult SaveImage(const Surface& surface, const FileAccess& files, const char* name,
                          u32 mode) {
  std::vector<u8> bytes;
  // Encoding comes before the file is opened, so an empty surface or a bad mode leaves an existing
  // file alone.
  SaveImageResult result = EncodeBmp(surface, mode, bytes);
  if (result != SaveImageResult::Ok) return result;
  ResourceBuffer writer;
  if (writer.CreateForWrite(files, name, WriteMode::Replace) != 0)
    return SaveImageResult::CreateFailed;
  const u32 size = static_cast<u32>(bytes.size());
  const bool written = writer.Write(bytes.data(), size) == size;
  // FinishWrite stands first so that it runs even after a short write; with the operands swapped,
  // a failed write would skip it.
  if (writer.FinishWrite() != 0 || !written) return SaveImageResult::CreateFailed;
  return SaveImageResult::Ok;
}

// ---- System functions ----

}  // namespace orb
