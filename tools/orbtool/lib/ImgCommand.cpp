// orbtool img: converts pictures between PNG and the formats the engine reads.

#include <png.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "Commands.h"
#include "graphics/ImageFiles.h"
#include "graphics/OlgEncoder.h"
#include "platform/PngFile.h"

namespace orb::tool {

namespace {

// Converts pictures between PNG and the OLG and BMP formats by way of one in-memory Picture.
// RunImg parses the arguments and hands them to Encode, Decode or Info, each of which first has
// ActionOptions refuse options that do not fit the action. The action then loads the whole input
// file, and ReadPicture picks a reader from the leading bytes, not from the file name. WritePng
// serves both Decode's output and the size comparison that Encode prints. Failures with a picture
// travel up as text for Fail, while wrong usage is reported at once and comes back as an exit
// code.
constexpr OptionSpec kImgOptions[] = {
    {"output", 'o', "OUT", "the picture to write (encode and decode)"},
    {"bits", 0, "8|24|32", "the OLG's depth (encode)"},
};
// A new action needs its word here and a branch in RunImg, which treats whatever is neither encode
// nor decode as info.
constexpr OperandSpec kImgOperands[] = {{"action", "encode|decode|info"}, {"picture"}};

}  // namespace

// A const at namespace scope is local to its file by default; extern makes this one reachable from
// other files, while the option and operand tables it refers to stay private.
extern const CommandSyntax kImgSyntax = {
    "encode IN.png|IN.bmp -o OUT.OLG [--bits 8|24|32]\n"
    "decode IN.OLG|IN.BMP -o OUT.png\n"
    "info FILE",
    "encode  writes an OLG picture. --bits defaults to 8 for paletted pictures, 32 for pictures\n"
    "        with transparency and 24 otherwise; 8 needs a paletted picture, 32 keeps the alpha\n"
    "        channel. Prints the OLG's size next to the picture's size as PNG.\n"
    "decode  writes an OLG or BMP picture as PNG (paletted for 8-bit pictures, with alpha for\n"
    "        32-bit OLG).\n"
    "info    prints the format, size and depth of an OLG, BMP or PNG file and checks that it\n"
    "        decodes.\n",
    kImgOptions,
    kImgOperands,
    "The exit code is 2 when a picture cannot be read or written.\n",
};

namespace {

constexpr const char* kName = "img";

// The size is tested first so that memcmp cannot read past the end of a shorter file; an empty
// file is simply not a PNG.
bool IsPng(std::span<const u8> bytes) {
  static const u8 kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

// A PNG read into a picture: paletted PNGs keep their palette and indices. hasAlpha says whether
// the picture carries transparency.
bool ReadPng(std::span<const u8> bytes, Picture& picture, bool& hasAlpha, std::string& error) {
  // libpng's simplified interface wants the struct zeroed and its version set before the first
  // call. A failed call and a completed read both release what libpng holds, so none of the
  // returns below has to free the image.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    error = image.message;
    return false;
  }
  // The reset waits until the header has been read, so a file that libpng refuses at once leaves
  // the caller's picture as it was.
  picture = Picture{};
  picture.width = static_cast<s32>(image.width);
  picture.height = static_cast<s32>(image.height);
  // This has to be read before image.format is overwritten below: both formats requested there
  // include alpha, so afterwards the flag would be set for every picture.
  hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  // The width is widened before multiplying, because 65536 x 65536 would wrap to 0 in 32 bits and
  // the buffers would be sized far too small.
  const size_t count = static_cast<size_t>(image.width) * image.height;
  if ((image.format & PNG_FORMAT_FLAG_COLORMAP) != 0) {
    // Asks for one index byte per pixel, even where the file packs several into a byte, and for
    // colours as blue, green, red, alpha. Read as a little-endian word, the bytes 10 20 30 FF
    // become 0xFF302010, which has red above green above blue.
    image.format = PNG_FORMAT_BGRA_COLORMAP;
    // Sized for 256 colours, the most a PNG palette can have, and zero-filled, so the loop below
    // can copy 256 entries even when the file defines fewer.
    std::vector<u8> colourMap(256 * 4);
    picture.indices.resize(count);
    if (!png_image_finish_read(&image, nullptr, picture.indices.data(), 0, colourMap.data())) {
      error = image.message;
      return false;
    }
    picture.indexed = true;
    picture.paletteCount = image.colormap_entries;
    // The OLG palette has no alpha; a paletted PNG's transparency needs 32 bits.
    for (u32 k = 0; k < 256; ++k) picture.palette[k] = ReadLe32(colourMap.data() + 4 * k);
    return true;
  }
  // Grey and 16-bit PNGs take this path too, since libpng converts them to the requested 8-bit
  // BGRA; pixels without transparency get alpha 255. The row stride of 0 below means rows packed
  // without gaps, which is how the buffer is sized.
  image.format = PNG_FORMAT_BGRA;
  picture.pixels.resize(count);
  if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr)) {
    error = image.message;
    return false;
  }
  return true;
}

// The picture as PNG bytes; withAlpha keeps the alpha bytes of a colour picture. Pixels are
// 0xAARRGGBB and palette entries 0x00RRGGBB; the writer takes red first, so rows are turned round
// one at a time.
bool WritePng(const Picture& picture, bool withAlpha, std::vector<u8>& out, std::string& error) {
  // The pixel source is set only when the buffer's size agrees with the picture's width and
  // height, so no row is ever taken from beyond the end of a buffer that is too small.
  PngPicture png;
  png.width = picture.width;
  png.height = picture.height;
  // A negative width becomes 0 here, since casting it straight to size_t would give an enormous
  // number.
  const size_t width = static_cast<size_t>(picture.width > 0 ? picture.width : 0);
  std::array<PngColour, 256> palette;
  // Declared out here and not in the branch that fills it, because the row function still writes
  // to it when EncodePng runs at the end.
  std::vector<u8> row;
  if (picture.indexed) {
    for (size_t k = 0; k < palette.size(); ++k) {
      const u32 entry = picture.palette[k];
      // The casts keep the low byte of each shift, so the entry 0x00302010 becomes red 0x30, green
      // 0x20, blue 0x10.
      palette[k] = {static_cast<u8>(entry >> 16), static_cast<u8>(entry >> 8),
                    static_cast<u8>(entry)};
    }
    png.format = PngPixelFormat::Indexed;
    png.palette = palette;
    if (picture.indices.size() == width * static_cast<size_t>(png.height)) {
      png.pixels = picture.indices.data();
      png.stride = width;
    }
  } else if (picture.pixels.size() == width * static_cast<size_t>(picture.height)) {
    png.format = withAlpha ? PngPixelFormat::Rgba : PngPixelFormat::Rgb;
    const size_t channels = withAlpha ? 4 : 3;
    // One buffer serves every row: the pointer the row function returns is good only until its
    // next call, which overwrites the bytes.
    row.resize(width * channels);
    // channels ends with this block; the row function runs later, inside EncodePng.
    png.row = [&, channels](s32 y) {
      const u32* in = picture.pixels.data() + static_cast<size_t>(y) * width;
      for (size_t x = 0; x < width; ++x) {
        u8* pixel = row.data() + x * channels;
        // With alpha, the pixel 0x80302010 is written as the bytes 30 20 10 80; without it the
        // last byte is dropped and the next pixel starts three bytes on.
        pixel[0] = static_cast<u8>(in[x] >> 16);
        pixel[1] = static_cast<u8>(in[x] >> 8);
        pixel[2] = static_cast<u8>(in[x]);
        if (withAlpha) pixel[3] = static_cast<u8>(in[x] >> 24);
      }
      return static_cast<const u8*>(row.data());
    };
  }
  return EncodePng(png, out, &error);
}

// Reads a PNG, OLG or BMP file into a picture; hasAlpha is set for pictures with transparency.
bool ReadPicture(const std::string& path, std::span<const u8> bytes, Picture& picture,
                 bool& hasAlpha, std::string& error) {
  // Only the PNG and OLG branches can change this, so a BMP counts as having no alpha even at 32
  // bits: Decode writes it without an alpha channel, and Encode does not choose 32 bits for it by
  // itself.
  hasAlpha = false;
  if (IsPng(bytes)) {
    if (!ReadPng(bytes, picture, hasAlpha, error)) {
      error = path + ": " + error;
      return false;
    }
    return true;
  }
  if (IsOlg(bytes)) {
    // The header is read separately because the decoded picture does not tell its depth in the
    // file, and a depth of 32 is what marks an OLG as having alpha.
    std::optional<OlgHeader> header = ReadOlgHeader(bytes);
    if (!DecodeOlg(bytes, picture)) {
      error = path + ": the OLG picture is damaged or has an unknown depth";
      return false;
    }
    hasAlpha = header && header->bitsPerPixel == 32;
    return true;
  }
  BmpInfo info;
  // BMP is tried last, so its reader also gives the verdict on files that are none of the three
  // formats.
  const BmpReadResult read = ReadBmp(bytes, info);
  if (read != BmpReadResult::Ok) {
    // Indexed by the numeric value of the result, so the order must follow BmpReadResult and a new
    // result needs a text here. The first entry stands for Ok, which never gets this far.
    static const char* const kReasons[] = {"", "the file is empty", "not a PNG, OLG or BMP file",
                                           "an unsupported or damaged BMP", "out of memory"};
    error = path + ": " + kReasons[static_cast<u32>(read)];
    return false;
  }
  // A BMP marks top-down rows with a negative height, so this one test catches those as well as
  // empty pictures, before the size is used for converting.
  if (info.width <= 0 || info.height <= 0) {
    error = path + ": a BMP with no rows or stored top-down, which the engine refuses";
    return false;
  }
  if (!ConvertBmp(info, picture)) {
    error = path + ": the BMP's pixel data is short";
    return false;
  }
  return true;
}

struct Options {
  std::string input;
  std::string output;
  // 0 means that --bits was not given, which leaves the choice of depth to Encode.
  u32 bits = 0;
};

// The options of one action; an empty optional after a usage error was reported.
std::optional<Options> ActionOptions(const Command& self, const ParsedArguments& args,
                                     bool wantOutput, bool allowBits, int& exit) {
  const std::string& action = args.Operands()[0];
  Options options;
  options.input = args.Operands()[1];
  options.output = args.Value("output");
  const std::string bits = args.Value("bits");
  if (!wantOutput && args.Has("output")) {
    exit = UsageError(self, action + " writes no file; -o is for encode and decode");
    return std::nullopt;
  }
  // Options that do not belong to the action are refused before their values are looked at, so
  // decode with --bits 7 is told that --bits is for encode, not which depths exist.
  if (!allowBits && args.Has("bits")) {
    exit = UsageError(self, "--bits is for encode");
    return std::nullopt;
  }
  if (args.Has("bits")) {
    if (bits != "8" && bits != "24" && bits != "32") {
      exit = UsageError(self, "--bits takes 8, 24 or 32");
      return std::nullopt;
    }
    // stoul cannot throw here, since only the three strings tested above get this far.
    options.bits = static_cast<u32>(std::stoul(bits));
  }
  // Testing the value and not its presence also refuses an -o that was given an empty name.
  if (wantOutput && options.output.empty()) {
    exit = UsageError(self, "no output given (-o)");
    return std::nullopt;
  }
  return options;
}

int Encode(const Command& self, const ParsedArguments& args) {
  int exit = kExitOk;
  std::optional<Options> options = ActionOptions(self, args, true, true, exit);
  if (!options) return exit;
  std::string error;
  std::optional<std::vector<u8>> bytes = ReadWholeFile(options->input, &error);
  if (!bytes) return Fail(kName, error, kExitFailure);
  Picture picture;
  bool hasAlpha = false;
  if (!ReadPicture(options->input, *bytes, picture, hasAlpha, error))
    return Fail(kName, error, kExitFailure);
  u32 bits = options->bits;
  // A palette wins over transparency: a paletted PNG with transparent entries becomes 8 bits
  // unless --bits 32 is given. A colour picture gets 32 bits with alpha and 24 without.
  if (bits == 0) bits = picture.indexed ? 8 : hasAlpha ? 32 : 24;
  if (bits == 8 && !picture.indexed)
    return Fail(kName, options->input + ": 8 bits needs a paletted picture", kExitFailure);
  // The depth is known to be 8, 24 or 32 by now, and 8 comes with a palette, so an empty result is
  // put down to the picture's size.
  std::optional<std::vector<u8>> olg = EncodeOlg(picture, bits);
  if (!olg)
    return Fail(kName, options->input + ": an OLG picture holds 1 to 65535 pixels each way",
                kExitFailure);
  if (!WriteWholeFile(options->output, *olg, &error)) return Fail(kName, error, kExitFailure);
  size_t pngSize = bytes->size();
  if (!IsPng(*bytes)) {
    // A BMP or OLG input is encoded as PNG in memory just to be measured. The OLG is already
    // written by then, so a failure here shows as 0 bytes and does not fail the command.
    std::vector<u8> png;
    pngSize = WritePng(picture, bits == 32, png, error) ? png.size() : 0;
  }
  std::printf("%s: %d x %d, %u bits, %zu bytes (PNG: %zu bytes)\n", options->output.c_str(),
              picture.width, picture.height, bits, olg->size(), pngSize);
  return kExitOk;
}

int Decode(const Command& self, const ParsedArguments& args) {
  int exit = kExitOk;
  std::optional<Options> options = ActionOptions(self, args, true, false, exit);
  if (!options) return exit;
  std::string error;
  std::optional<std::vector<u8>> bytes = ReadWholeFile(options->input, &error);
  if (!bytes) return Fail(kName, error, kExitFailure);
  // ReadPicture would accept a PNG, so it has to be turned away before that call.
  if (IsPng(*bytes))
    return Fail(kName, options->input + ": already a PNG; decode reads OLG and BMP", kExitFailure);
  Picture picture;
  bool hasAlpha = false;
  if (!ReadPicture(options->input, *bytes, picture, hasAlpha, error))
    return Fail(kName, error, kExitFailure);
  std::vector<u8> png;
  // WritePng's message names no file, so the path is added here; ReadPicture has already put the
  // path into its own.
  if (!WritePng(picture, hasAlpha, png, error))
    return Fail(kName, options->output + ": " + error, kExitFailure);
  if (!WriteWholeFile(options->output, png, &error)) return Fail(kName, error, kExitFailure);
  return kExitOk;
}

int Info(const Command& self, const ParsedArguments& args) {
  int exit = kExitOk;
  std::optional<Options> options = ActionOptions(self, args, false, false, exit);
  if (!options) return exit;
  std::string error;
  std::optional<std::vector<u8>> bytes = ReadWholeFile(options->input, &error);
  if (!bytes) return Fail(kName, error, kExitFailure);
  const char* path = options->input.c_str();
  // What the header says is printed before the pixels are decoded, so a damaged picture is still
  // described before the error is reported.
  if (std::optional<OlgHeader> header = ReadOlgHeader(*bytes)) {
    std::printf("%s: OLG, %u x %u, %u bits, %zu bytes\n", path, header->width, header->height,
                header->bitsPerPixel, bytes->size());
  } else if (IsPng(*bytes)) {
    std::printf("%s: PNG, %zu bytes\n", path, bytes->size());
  } else {
    BmpInfo info;
    // When this fails nothing is printed, because ReadPicture below reads the file again and
    // reports the reason.
    if (ReadBmp(*bytes, info) == BmpReadResult::Ok) {
      // The order is that of the BMP compression codes 0 to 3, since the code is used as the
      // index.
      static const char* const kCompression[] = {"uncompressed", "RLE8", "RLE4", "bit fields"};
      std::printf("%s: BMP, %d x %d, %u bits, %s", path, info.width, info.height, info.bitsPerPixel,
                  kCompression[static_cast<u32>(info.compression)]);
      if (info.paletteCount != 0) std::printf(", %u colours", info.paletteCount);
      std::printf(", %zu bytes\n", bytes->size());
    }
  }
  Picture picture;
  bool hasAlpha = false;
  if (!ReadPicture(options->input, *bytes, picture, hasAlpha, error))
    return Fail(kName, error, kExitFailure);
  std::printf("%s: decodes to %d x %d %s\n", path, picture.width, picture.height,
              picture.indexed ? "indexed pixels"
              : hasAlpha      ? "pixels with alpha"
                              : "pixels");
  return kExitOk;
}

}  // namespace

int RunImg(const std::vector<std::string>& arguments) {
  // The result is used without a test, so this name must be one that FindCommand knows.
  const Command& self = *FindCommand("img");
  int exit = kExitOk;
  const std::optional<ParsedArguments> args = ParseArguments(self, arguments, exit);
  if (!args) return exit;
  const std::string& action = args->Operands()[0];
  if (action == "encode") return Encode(self, *args);
  if (action == "decode") return Decode(self, *args);
  return Info(self, *args);  // the parser let through only the three actions
}

}  // namespace orb::tool
