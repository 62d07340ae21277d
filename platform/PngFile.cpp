/*
 * Turns a described picture into an 8-bit PNG, held in a byte vector or in a file that is
 * committed only once encoding has succeeded. EncodePng and WritePngFile run CheckPicture first,
 * then give EncodeRows a PngSink that says where the bytes go. WriteFramePng joins the same path
 * by supplying rows converted from 32-bit pixels. An error raised in libpng goes to OnPngError,
 * which leaves its text in the sink and jumps back into EncodeRows, so the caller sees false and
 * finds the reason in the sink.
 */
#include "platform/PngFile.h"

#include <png.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/AtomicFile.h"

namespace orb {
namespace {

// Where the encoded bytes go: the temporary file of an AtomicFile, or memory.
struct PngSink {
  // The callers set either file or bytes; OnPngWrite tests file first and otherwise uses bytes
  // without a check.
  AtomicFile* file = nullptr;
  std::vector<u8>* bytes = nullptr;
  // Stays empty when a failure left no text, which the callers report as "out of memory".
  char message[200] = {};
};

// libpng requires that its error handler does not return, hence the jump to the setjmp in
// EncodeRows. The text is copied first and cut to 199 characters.
void OnPngError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message);
  png_longjmp(png, 1);
}

// Replaces libpng's default handler, which prints to stderr; a warning does not fail the write.
void OnPngWarning(png_structp, png_const_charp) {}

void OnPngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (sink->file) {
    // png_error does not return; OnPngError copies the errno text before jumping.
    if (!sink->file->Write(data, length)) png_error(png, std::strerror(errno));
    return;
  }
  // No exception may unwind through libpng, and no longjmp may leave a catch block.
  bool grown = true;
  try {
    sink->bytes->insert(sink->bytes->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  if (!grown) png_error(png, "out of memory");
}

// The temporary file flushes once, at Commit.
void OnPngFlush(png_structp) {}

size_t BytesPerPixel(PngPixelFormat format) {
  switch (format) {
    case PngPixelFormat::Rgb:
      return 3;
    case PngPixelFormat::Rgba:
      return 4;
    case PngPixelFormat::Indexed:
      return 1;
  }
  // Reached only by a value outside the enum, which CheckPicture turns into an error.
  return 0;
}

int ColourType(PngPixelFormat format) {
  switch (format) {
    case PngPixelFormat::Rgb:
      return PNG_COLOR_TYPE_RGB;
    case PngPixelFormat::Rgba:
      return PNG_COLOR_TYPE_RGB_ALPHA;
    case PngPixelFormat::Indexed:
      return PNG_COLOR_TYPE_PALETTE;
  }
  return PNG_COLOR_TYPE_RGB;
}

// What is wrong with the picture before libpng sees it, or null when nothing is.
const char* CheckPicture(const PngPicture& picture) {
  // libpng's own limit is 2^31 - 1 a side; anything near it is a caller's mistake, not a picture.
  constexpr s32 kMaxSide = 1 << 20;
  if (picture.width <= 0 || picture.height <= 0 || picture.width > kMaxSide ||
      picture.height > kMaxSide)
    return "the picture is empty";
  // Must precede the stride test: with 0 bytes per pixel any stride would pass it.
  if (BytesPerPixel(picture.format) == 0) return "the pixel format is unknown";
  if (!picture.row) {
    if (!picture.pixels) return "the picture is empty";
    // Padding is allowed: an Rgb row 10 pixels wide needs 30 bytes, so a stride of 32 passes.
    if (picture.stride < static_cast<size_t>(picture.width) * BytesPerPixel(picture.format))
      return "the rows are shorter than the picture is wide";
  }
  if (picture.format == PngPixelFormat::Indexed &&
      (picture.palette.empty() || picture.palette.size() > 256))
    return "an indexed picture needs 1 to 256 palette colours";
  return nullptr;
}

// The libpng part on its own: nothing here needs a destructor between setjmp and a longjmp back.
bool EncodeRows(PngSink& sink, const PngPicture& picture) {
  std::array<png_color, 256> palette{};
  for (size_t k = 0; k < picture.palette.size(); ++k)
    palette[k] = {picture.palette[k].red, picture.palette[k].green, picture.palette[k].blue};
  const size_t colours = picture.palette.size();
  // With 256 colours any byte is a valid index, so the scan of each row can be skipped.
  const bool checkIndices = picture.format == PngPixelFormat::Indexed && colours < 256;

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // A later error returns here with setjmp nonzero. png and info were assigned before it and are
  // not changed before the cleanup, so both still hold after the jump. The destroy call also
  // accepts a null info.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, OnPngWrite, OnPngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
               static_cast<png_uint_32>(picture.height), 8, ColourType(picture.format),
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (picture.format == PngPixelFormat::Indexed)
    png_set_PLTE(png, info, palette.data(), static_cast<int>(colours));
  // Writes out the header and palette, so both must be set by now.
  png_write_info(png, info);
  for (s32 y = 0; y < picture.height; ++y) {
    const u8* bytes =
        picture.row ? picture.row(y) : picture.pixels + static_cast<size_t>(y) * picture.stride;
    if (!bytes) png_error(png, "a row of the picture is missing");
    // A decoder would reject the file, so it is never written.
    if (checkIndices) {
      for (s32 x = 0; x < picture.width; ++x) {
        // With 16 colours, index 15 passes and 16 ends the write.
        if (bytes[x] < colours) continue;
        std::snprintf(sink.message, sizeof sink.message,
                      "pixel %d,%d has index %u but the palette has %zu colours", x, y, bytes[x],
                      colours);
        // Jumps directly because the message is already in the sink; png_error would overwrite it.
        png_longjmp(png, 1);
      }
    }
    png_write_row(png, bytes);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool EncodePng(const PngPicture& picture, std::vector<u8>& out, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  // Cleared before the check, so a refused picture also leaves out empty.
  out.clear();
  if (const char* problem = CheckPicture(picture)) {
    *error = problem;
    return false;
  }
  PngSink sink;
  sink.bytes = &out;
  if (!EncodeRows(sink, picture)) {
    *error = sink.message[0] ? sink.message : "out of memory";
    // Drops whatever libpng had written before it failed.
    out.clear();
    return false;
  }
  return true;
}

bool WritePngFile(const std::string& path, const PngPicture& picture, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (const char* problem = CheckPicture(picture)) {
    *error = problem;
    return false;
  }
  AtomicFile file;
  if (!file.Begin(path)) {
    *error = std::string("cannot create a file beside it: ") + std::strerror(errno);
    return false;
  }
  PngSink sink;
  sink.file = &file;
  if (!EncodeRows(sink, picture)) {
    *error = sink.message[0] ? sink.message : "out of memory";
    return false;  // the writer's destructor removes the temporary file
  }
  if (!file.Commit()) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

bool WriteFramePng(const u32* pixels, s32 pitch, s32 width, s32 height, const std::string& path,
                   std::string* error) {
  // Width is tested here because it sizes the row buffer below; a bad height is left to
  // CheckPicture.
  if (!pixels || width <= 0 || pitch < width) {
    if (error) *error = "the picture is empty";
    return false;
  }
  // One buffer serves all rows, since png_write_row is done with a row before the next is asked
  // for.
  std::vector<u8> rgb(static_cast<size_t>(width) * 3);
  PngPicture picture;
  picture.width = width;
  picture.height = height;
  picture.format = PngPixelFormat::Rgb;
  picture.row = [&](s32 y) {
    const u32* in = pixels + static_cast<size_t>(y) * static_cast<size_t>(pitch);
    for (s32 x = 0; x < width; ++x) {
      // 0x00112233 becomes the bytes 0x11, 0x22, 0x33; the casts drop the higher bits.
      rgb[3 * x + 0] = static_cast<u8>(in[x] >> 16);
      rgb[3 * x + 1] = static_cast<u8>(in[x] >> 8);
      rgb[3 * x + 2] = static_cast<u8>(in[x]);
    }
    return static_cast<const u8*>(rgb.data());
  };
  return WritePngFile(path, picture, error);
}

}  // namespace orb
