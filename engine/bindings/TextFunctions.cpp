#include "bindings/TextFunctions.h"

#include <cstring>
#include <string>

#include "bindings/Arguments.h"
#include "bindings/Formatter.h"
#include "bindings/RunContext.h"
#include "bindings/SurfaceFunctions.h"
#include "common/Encoding.h"
#include "graphics/SurfaceTable.h"
#include "settings/ShellSettings.h"
#include "text/TextSystem.h"

namespace orb {

namespace {

// What DrawStringFormat formats into: 512 bytes with the terminator.
constexpr u32 kDrawFormatLimit = 511;

// The answer of a font change when the run has no fonts: the platform refused.
constexpr u32 kNoFonts = static_cast<u32>(FontResult::CreateFailed);

FontServices* FontsOf(RunContext& run) {
  return run.text ? run.text->fonts : nullptr;
}

Surface* SlotOrScreen(RunContext& run, u32 slot) {
  return run.graphics ? run.graphics->SlotOrScreen(static_cast<s32>(slot)) : nullptr;
}

// The font's flags take only the lowest bit of a script's switch, as its style bits do.
bool LowestBit(u8 value) {
  return (value & 1) != 0;
}

u32 Code(FontResult result) {
  return static_cast<u32>(result);
}

// Writes text and its terminator to a script buffer; false (with the fault raised) when the
// buffer is not script memory.
bool WriteText(Arguments& args, u32 destination, std::string_view text) {
  u8* out = args.Bytes(destination, static_cast<u32>(text.size()) + 1);
  if (!out) return false;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = 0;
  return true;
}

std::string StoredFace(ShellSettings& shell) {
  ScopedLock lock(shell.Lock());
  return shell.settings.FontName;
}

}  // namespace

FontStartupReport StartUpMessageFont(TextSystem& text, ShellSettings& shell) {
  if (!text.fonts) return FontStartupReport{};
  ScopedLock fontHold(text.fontLock);
  ScopedLock lock(shell.Lock());
  return SetUpMessageFont(*text.fonts, text.currentFont, shell.settings.FontName,
                          shell.settings.OptionFlags2, shell.config.FeatureFlags);
}

// a0 slot (u16), a1 text, a2 anti-alias switch, a3 storage kind.
u32 SysDrawTextToImage(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u16 slot = args.Half(0);
  u32 textAddress = args.Word(1);
  u8 antiAlias = args.Byte(2);
  u8 storage = args.Byte(3);
  if (args.Failed()) return 0;
  auto text = args.Text(textAddress);
  if (args.Failed()) return 0;
  Surface* surface = run.graphics ? run.graphics->Slot(slot) : nullptr;
  if (!surface) return 5;
  FontServices* fonts = FontsOf(run);
  if (!fonts) return 4;
  ScopedLock fontHold(run.text->fontLock);
  return CreateTextSurface(*fonts, run.text->currentFont, *surface, text, antiAlias != 0,
                           StorageFromArgument(storage));
}

// a0 size, a1..a4 bold, italic, underline, strikeout, a5 face.
u32 SysSetFont(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 size = args.Signed(0);
  u8 bold = args.Byte(1), italic = args.Byte(2), underline = args.Byte(3), strikeout = args.Byte(4);
  u32 faceAddress = args.Word(5);
  if (args.Failed()) return 0;
  auto face = args.Text(faceAddress);
  if (args.Failed()) return 0;
  FontServices* fonts = FontsOf(run);
  if (!fonts) return kNoFonts;
  ScopedLock fontHold(run.text->fontLock);
  return Code(
      run.text->currentFont.SetFont(*fonts, size, bold, italic, underline, strikeout, face));
}

u32 SysSetFontName(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 faceAddress = args.Word(0);
  if (args.Failed()) return 0;
  auto face = args.Text(faceAddress);
  if (args.Failed()) return 0;
  FontServices* fonts = FontsOf(run);
  if (!fonts) return kNoFonts;
  ScopedLock fontHold(run.text->fontLock);
  return Code(run.text->currentFont.SetFaceName(*fonts, face));
}

u32 SysSetFontSize(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 size = args.Signed(0);
  if (args.Failed()) return 0;
  FontServices* fonts = FontsOf(run);
  if (!fonts) return kNoFonts;
  ScopedLock fontHold(run.text->fontLock);
  return Code(run.text->currentFont.SetSize(*fonts, size));
}

u32 SysSetFontStyle(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u8 bold = args.Byte(0), italic = args.Byte(1), underline = args.Byte(2), strikeout = args.Byte(3);
  if (args.Failed()) return 0;
  FontServices* fonts = FontsOf(run);
  if (!fonts) return kNoFonts;
  ScopedLock fontHold(run.text->fontLock);
  return Code(run.text->currentFont.SetStyle(*fonts, bold, italic, underline, strikeout));
}

// a0..a2 text colour, a3 shadow on/off, a4..a6 shadow colour. Takes effect at the next draw.
u32 SysSetTextColors(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  Rgb text{args.Byte(0), args.Byte(1), args.Byte(2)};
  bool shadow = LowestBit(args.Byte(3));
  Rgb shadowColour{args.Byte(4), args.Byte(5), args.Byte(6)};
  if (args.Failed() || !run.text) return 0;
  ScopedLock fontHold(run.text->fontLock);
  FontDescription& d = run.text->currentFont.description;
  d.textColour = text;
  d.Set(font_flag::kShadow, shadow);
  d.shadowColour = shadowColour;
  return 0;
}

u32 SysSetTextBackground(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  bool transparent = LowestBit(args.Byte(0));
  Rgb background{args.Byte(1), args.Byte(2), args.Byte(3)};
  if (args.Failed() || !run.text) return 0;
  ScopedLock fontHold(run.text->fontLock);
  FontDescription& d = run.text->currentFont.description;
  d.Set(font_flag::kTransparentBackground, transparent);
  d.backgroundColour = background;
  return 0;
}

u32 SysSetTextSpacing(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  bool fixedPitch = LowestBit(args.Byte(0));
  s32 characterSpacing = args.Signed(1);
  s32 lineSpacing = args.Signed(2);
  if (args.Failed() || !run.text) return 0;
  ScopedLock fontHold(run.text->fontLock);
  FontDescription& d = run.text->currentFont.description;
  d.Set(font_flag::kFixedPitch, fixedPitch);
  d.characterSpacing = characterSpacing;
  d.lineSpacing = lineSpacing;
  return 0;
}

u32 SysUseUserFont(RunContext& run, ScriptEngine&, u32) {
  FontServices* fonts = FontsOf(run);
  if (!fonts || !run.settings) return kNoFonts;
  ScopedLock fontHold(run.text->fontLock);
  return Code(run.text->currentFont.SetFaceName(*fonts, StoredFace(*run.settings)));
}

u32 SysGetUserFontName(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 destination = args.Word(0);
  if (args.Failed() || !run.settings) return 0;
  WriteText(args, destination, StoredFace(*run.settings));
  return 0;
}

// a0 text, a1 &width, a2 &height; both cells get 0 when the text cannot be measured.
u32 SysMeasureText(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 textAddress = args.Word(0);
  u32 widthCell = args.Word(1);
  u32 heightCell = args.Word(2);
  if (args.Failed()) return 0;
  auto text = args.Text(textAddress);
  if (args.Failed()) return 0;
  TextSize size;
  if (run.text) {
    ScopedLock fontHold(run.text->fontLock);
    MeasureText(run.text->currentFont, text, size);
  }
  if (args.Store(widthCell, static_cast<u32>(size.width)))
    args.Store(heightCell, static_cast<u32>(size.height));
  return 0;
}

u32 SysCountFonts(RunContext& run, ScriptEngine&, u32) {
  FontServices* fonts = FontsOf(run);
  if (!fonts) return 0;
  ScopedLock fontHold(run.text->fontLock);
  return run.text->fontList.CountFonts(*fonts);
}

u32 SysFindFont(RunContext& run, ScriptEngine& engine, u32 arguments) {
  constexpr u32 kNotFound = static_cast<u32>(-1);
  Arguments args(engine, arguments);
  u32 nameAddress = args.Word(0);
  if (args.Failed()) return 0;
  auto name = args.Text(nameAddress);
  if (args.Failed()) return 0;
  FontServices* fonts = FontsOf(run);
  if (!fonts || !name) return kNotFound;
  ScopedLock fontHold(run.text->fontLock);
  return static_cast<u32>(run.text->fontList.FindFont(*fonts, *name));
}

u32 SysGetFontName(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  s32 position = args.Signed(0);
  u32 destination = args.Word(1);
  if (args.Failed()) return 0;
  FontServices* fonts = FontsOf(run);
  if (!fonts || destination == 0) return 0;
  std::string name;
  ScopedLock fontHold(run.text->fontLock);
  if (!run.text->fontList.FontNameAt(*fonts, position, &name)) return 0;
  return WriteText(args, destination, name) ? 1 : 0;
}

u32 SysSetUserFontName(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 faceAddress = args.Word(0);
  if (args.Failed()) return 0;
  auto face = args.Text(faceAddress);
  if (args.Failed() || !face || !run.settings) return 0;
  std::string stored = StorableFontName(*face);
  ScopedLock lock(run.settings->Lock());
  run.settings->settings.FontName = std::move(stored);
  return 0;
}

// a0 slot, a1 x, a2 y, a3 format, a4.. the values.
u32 SysDrawStringFormat(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  u32 slot = args.Word(0);
  s32 x = args.Signed(1);
  s32 y = args.Signed(2);
  u32 format = args.Word(3);
  if (args.Failed()) return 0;
  std::optional<std::string> text = FormatScriptText(args, format, 4, kDrawFormatLimit);
  if (!text) return 0;
  Surface* surface = SlotOrScreen(run, slot);
  if (!surface || !run.text) return 0;
  ScopedLock fontHold(run.text->fontLock);
  return DrawTextOnSurface(run.text->currentFont, *surface, x, y, *text) ? 1 : 0;
}

namespace {

// The head of the string-drawing functions: a0 surface slot, a1 x, a2 y, a3 text (0: none).
struct StringAt {
  u32 slot = 0;
  s32 x = 0;
  s32 y = 0;
  std::optional<std::string_view> text;
};
// False when the block or the text cannot be read (the script is being stopped).
bool ReadStringAt(Arguments& args, StringAt& at) {
  at.slot = args.Word(0);
  at.x = args.Signed(1);
  at.y = args.Signed(2);
  const u32 textAddress = args.Word(3);
  if (args.Failed()) return false;
  at.text = args.Text(textAddress);
  return !args.Failed();
}

}  // namespace

u32 SysDrawString(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  StringAt at;
  if (!ReadStringAt(args, at)) return 0;
  Surface* surface = SlotOrScreen(run, at.slot);
  if (!surface || !run.text) return 0;
  ScopedLock fontHold(run.text->fontLock);
  return DrawTextOnSurface(run.text->currentFont, *surface, at.x, at.y, at.text) ? 1 : 0;
}

u32 SysDrawStringMasked(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  StringAt at;
  if (!ReadStringAt(args, at)) return 0;
  const u8 supersample = args.Byte(4);
  if (args.Failed()) return 0;
  Surface* surface = SlotOrScreen(run, at.slot);
  if (!surface) return 5;
  FontServices* fonts = FontsOf(run);
  if (!fonts) return 2;
  ScopedLock fontHold(run.text->fontLock);
  return DrawTextMasked(*fonts, run.text->currentFont, *surface, at.x, at.y, at.text,
                        supersample != 0);
}

u32 SysDrawGlyphString(RunContext& run, ScriptEngine& engine, u32 arguments) {
  Arguments args(engine, arguments);
  StringAt at;
  if (!ReadStringAt(args, at)) return 0;
  const u8 level = args.Byte(4);
  if (args.Failed()) return 0;
  Surface* surface = SlotOrScreen(run, at.slot);
  if (!surface) return 3;
  if (!at.text) return 1;
  if (!run.text) return 2;
  ScopedLock fontHold(run.text->fontLock);
  return DrawGlyphText(run.text->currentFont, *surface, at.x, at.y, *at.text, level);
}

}  // namespace orb
