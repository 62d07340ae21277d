#pragma once

#include <optional>
#include <span>
#include <vector>

#include "common/Types.h"
#include "graphics/Surface.h"

namespace orb {

class FileAccess;
class ScriptEngine;

// Results of LoadImage32 and LoadImage8 (system functions 73 to 76).
enum class ImageLoadResult : u32 {
  Ok = 0,
  NotFound = 1,
  NotReadable = 2,  // neither OLG nor BMP, a BMP the reader refuses, or an OLG that fails to decode
  CreateFailed = 3,   // the surface could not be created
  ConvertFailed = 4,  // the BMP's pixels could not be converted
  BadSlot = 5,
};

// Results of DrawImageFile (system functions 83 and 84).
enum class DrawImageResult : s32 {
  Outside = -1,  // the picture lies wholly outside the clip; nothing drawn
  Ok = 0,
  SurfaceEmpty = 1,
  NotFound = 2,
  NotReadable = 3,
  DecodeFailed = 4,
  BadSlot = 5,
};

// Results of SaveImage (system function 82).
enum class SaveImageResult : u32 {
  Ok = 0,
  CreateFailed = 1,  // the file could not be created or written
  BadMode = 3,
  OutOfMemory = 4,
  SurfaceEmpty = 5,
  BadSlot = 6,
};

// Reader codes of the BMP parser.
enum class BmpReadResult : u32 {
  Ok = 0,
  NoData = 1,
  NotBitmap = 2,  // the type is not "BM"
  BadHeader = 3,  // not a 40-byte information header, unknown compression or layout, bad RLE
  OutOfMemory = 4,
};

// ---- OLG ----

struct OlgHeader {
  u8 bitsPerPixel = 0;
  u16 width = 0;
  u16 height = 0;
};
inline constexpr size_t kOlgHeaderSize = 8;

// The header of an OLG file image; nullopt unless it starts with "OLG" and holds all 8 bytes.
std::optional<OlgHeader> ReadOlgHeader(std::span<const u8> file);
bool IsOlg(std::span<const u8> file);

// Decode one stream of data starting at position, into out[0, count) (for the alpha stream every
// fourth byte, stride 4). On success position is just behind the stream's end byte. A stream that
// decodes fewer items leaves the rest zero; one that would write more, reads past the data or
// copies from before the start fails.
[[nodiscard]] bool DecodeOlgByteStream(std::span<const u8> data, size_t& position, u8* out,
                                       size_t count, size_t stride = 1);
// Colour stream into 32-bit pixels (alpha 0) or, for 8-bit surfaces, grey values.
[[nodiscard]] bool DecodeOlgColourStream(std::span<const u8> data, size_t& position, u32* out,
                                         size_t count, u32 width);
[[nodiscard]] bool DecodeOlgColourStreamGrey(std::span<const u8> data, size_t& position, u8* out,
                                             size_t count, u32 width);

// A decoded picture in its own form: indices with a palette, or 32-bit pixels. Rows top-down.
struct Picture {
  s32 width = 0;
  s32 height = 0;
  bool indexed = false;
  Palette palette{};        // entries with their fourth byte, for indexed pictures
  u32 paletteCount = 0;     // entries the file gave
  std::vector<u8> indices;  // width * height, indexed pictures
  std::vector<u32> pixels;  // width * height, 0xAARRGGBB
};

// Decodes a whole OLG file into a picture (8-bit: indices and palette; else pixels with alpha).
[[nodiscard]] bool DecodeOlg(std::span<const u8> file, Picture& picture);

// ---- BMP ----

enum class BmpCompression : u32 { None = 0, Rle8 = 1, Rle4 = 2, BitFields = 3 };

// What the reader checked; pixels are converted later so that a picture with damaged rows is
// reported after the surface exists, as the loaders' codes expect.
struct BmpInfo {
  s32 width = 0;
  s32 height = 0;  // as stored; negative is a top-down file, which no surface accepts
  u16 bitsPerPixel = 0;
  BmpCompression compression = BmpCompression::None;
  Palette palette{};
  u32 paletteCount = 0;
  u32 masks[3] = {0, 0, 0};       // red, green, blue for bit fields
  std::span<const u8> pixelData;  // from the pixel offset to the end of the file
  std::vector<u8> rleIndices;     // decoded RLE pictures, bottom-up rows of width indices
};

[[nodiscard]] BmpReadResult ReadBmp(std::span<const u8> file, BmpInfo& info);
// Converts the pixels into a top-down picture; false when the pixel data is short or memory runs
// out.
[[nodiscard]] bool ConvertBmp(const BmpInfo& info, Picture& picture);

// ---- Surfaces ----

// Copies the rectangle of picture at (sourceX, sourceY) into destination's rectangle by the
// conversion rules (8-bit surfaces take indices, or grey for colour pictures). The rectangle must
// lie inside both.
void PlacePicture(const Picture& picture, s32 sourceX, s32 sourceY, Surface& destination,
                  const Rect& destinationRect, bool olgPalette);

// The file image comes from a file (through ResourceBuffer::Load) or from memory the caller holds.
[[nodiscard]] ImageLoadResult LoadImage(Surface& surface, std::span<const u8> file,
                                        u32 bitsPerPixel, SurfaceStorage storage);
// Says on standard error that the picture file name (size bytes) did not load.
void ReportPictureProblem(const char* name, size_t size);

[[nodiscard]] ImageLoadResult LoadImageFile(Surface& surface, const FileAccess& files,
                                            const char* name, u32 bitsPerPixel,
                                            SurfaceStorage storage);
inline ImageLoadResult LoadImage32(Surface& surface, std::span<const u8> file,
                                   SurfaceStorage storage) {
  return LoadImage(surface, file, 32, storage);
}
inline ImageLoadResult LoadImage8(Surface& surface, std::span<const u8> file,
                                  SurfaceStorage storage) {
  return LoadImage(surface, file, 8, storage);
}

[[nodiscard]] DrawImageResult DrawImageFile(Surface& surface, std::span<const u8> file, s32 x,
                                            s32 y, u32 replacePalette);

// Builds the BMP file SaveImage writes for mode into out; otherwise the code says why not.
[[nodiscard]] SaveImageResult EncodeBmp(const Surface& surface, u32 mode, std::vector<u8>& out);
[[nodiscard]] SaveImageResult SaveImage(const Surface& surface, const FileAccess& files,
                                        const char* name, u32 mode);


}  // namespace orb
